#pragma once

#include "core/CloudRecords.h"
#include "PracticeCloud.h"
#include "QuizCandidate.h"
#include "QuizEngine.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>

class StudyStore;

// The work behind the quiz builder's "Build my quiz": ranks the local questions,
// copies a share of shared-bank questions into the store and mixes both into one
// practice test. Falls back to local questions alone when the bank is unavailable.
class QuizAssembly : public QObject {
    Q_OBJECT
    // Each entry: {"question": QuestionRecord, "score": real, "id": text}.
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool building READ building NOTIFY buildingChanged)
    Q_PROPERTY(bool showingQuiz READ showingQuiz WRITE setShowingQuiz NOTIFY showingQuizChanged)

public:
    static constexpr int minimumCount = 1;
    static constexpr int maximumCount = 20;
    static const QString bankUnavailableNotice;

    QuizAssembly(StudyStore *store, PracticeCloud *cloud, QuizEngine::Clock clock = {}, QObject *parent = nullptr);

    const QList<QuizCandidate> &quiz() const { return m_quiz; }
    QString errorMessage() const { return m_errorMessage; }
    bool building() const { return m_building; }
    bool showingQuiz() const { return m_showingQuiz; }
    // The active quiz clears it when it closes.
    void setShowingQuiz(bool showing);

    // Starts one assembly and returns at once; ignored while one is running.
    Q_INVOKABLE void build(const QString &request, int count);

    // The assembly itself; build() starts it without waiting. Never throws.
    QCoro::Task<> assemble(QString request, int count);

    // Copies bank questions into the store, one image request at a time, and
    // saves once after the last. Records inserted before a failure stay stored.
    QCoro::Task<QList<QuizCandidate>> materialise(QList<GlobalBankQuestion> bank);

    // max(1, count / 3), never more than count.
    static int bankShare(int count);

signals:
    void quizChanged();
    void errorMessageChanged();
    void buildingChanged();
    void showingQuizChanged();

private:
    void setBuilding(bool building);
    void setErrorMessage(const QString &message);
    void finish(QList<QuizCandidate> quiz, const QString &message);

    QPointer<StudyStore> m_store;
    PracticeCloud *m_cloud;
    QuizEngine::Clock m_clock;
    QList<QuizCandidate> m_quiz;
    QString m_errorMessage;
    bool m_building = false;
    bool m_showingQuiz = false;
};
