#pragma once

#include "AppContext.h"
#include "Stopwatch.h"
#include "practice/QuizCandidate.h"
#include "practice/QuizEngine.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>
#include <chrono>

class PracticeCloud;
class StudyStore;

// The active quiz: one question of an assembled test at a time, under a stopwatch;
// bank questions have their typed answer graded; every redo is recorded as a new
// attempt beside the first try.
class ActiveQuizController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The quiz builder opens the active quiz.")
    Q_PROPERTY(int index READ index NOTIFY stateChanged)
    Q_PROPERTY(int count READ count CONSTANT)
    Q_PROPERTY(QString progressText READ progressText NOTIFY stateChanged)
    Q_PROPERTY(QString matchText READ matchText NOTIFY stateChanged)
    Q_PROPERTY(QUrl imageSource READ imageSource NOTIFY stateChanged)
    Q_PROPERTY(QString topic READ topic NOTIFY stateChanged)
    Q_PROPERTY(QString subtopic READ subtopic NOTIFY stateChanged)
    Q_PROPERTY(QString noteText READ noteText NOTIFY stateChanged)
    Q_PROPERTY(bool revealed READ revealed NOTIFY stateChanged)
    Q_PROPERTY(QString answer READ answer WRITE setAnswer NOTIFY stateChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY stateChanged)
    Q_PROPERTY(bool answerChecked READ answerChecked NOTIFY stateChanged)
    Q_PROPERTY(bool answerCorrect READ answerCorrect NOTIFY stateChanged)
    Q_PROPERTY(QString feedback READ feedback NOTIFY stateChanged)
    Q_PROPERTY(int selectedTrouble READ selectedTrouble WRITE setSelectedTrouble NOTIFY stateChanged)
    Q_PROPERTY(bool bankLinked READ bankLinked NOTIFY stateChanged)
    Q_PROPERTY(bool showsCheck READ showsCheck NOTIFY stateChanged)
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY stateChanged)
    Q_PROPERTY(bool canRecord READ canRecord NOTIFY stateChanged)
    Q_PROPERTY(bool isLast READ isLast NOTIFY stateChanged)
    Q_PROPERTY(QString recordTitle READ recordTitle NOTIFY stateChanged)
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY elapsedChanged)
    Q_PROPERTY(bool timerRunning READ timerRunning NOTIFY timerRunningChanged)
    // How far the details card has slid in, 0...1 (a hair over 1 at the spring's peak): a spring
    // with a response of 0.5 s and a damping fraction of 0.85 after every Reveal or Hide.
    Q_PROPERTY(double revealProgress READ revealProgress NOTIFY revealProgressChanged)
    // After the last question is recorded the sheet stays open on a short result until closed.
    Q_PROPERTY(bool finished READ finished NOTIFY stateChanged)
    Q_PROPERTY(QString resultAnsweredText READ resultAnsweredText NOTIFY stateChanged)
    Q_PROPERTY(QString resultCorrectText READ resultCorrectText NOTIFY stateChanged)
    Q_PROPERTY(QString resultTimeText READ resultTimeText NOTIFY stateChanged)
    // Closing now would throw away typed work: an answer typed and not yet recorded.
    Q_PROPERTY(bool closingLosesWork READ closingLosesWork NOTIFY stateChanged)

public:
    static constexpr double springResponse = 0.5;
    static constexpr double springDamping = 0.85;
    static constexpr int springDurationMs = 700; // the spring is within 0.1% of rest by then

    // The monotonic clock drives the stopwatch; the wall clock stamps the attempts.
    ActiveQuizController(QList<QuizCandidate> candidates, StudyStore *store, PracticeCloud *cloud, Clocks clocks = {},
                         QObject *parent = nullptr);
    ~ActiveQuizController() override;

    const QList<QuizCandidate> &candidates() const { return m_candidates; }
    int index() const { return m_index; }
    int count() const { return int(m_candidates.size()); }
    QString progressText() const;
    QString matchText() const;
    QUrl imageSource() const;
    QString topic() const;
    QString subtopic() const;
    QString noteText() const;
    bool revealed() const { return m_revealed; }
    QString answer() const { return m_answer; }
    void setAnswer(const QString &answer);
    bool checking() const { return m_checking; }
    bool answerChecked() const { return m_answerChecked; }
    bool answerCorrect() const { return m_answerCorrect; }
    QString feedback() const { return m_feedback; }
    int selectedTrouble() const { return m_selectedTrouble; }
    void setSelectedTrouble(int level);
    bool bankLinked() const;
    bool showsCheck() const { return bankLinked() && !m_answerChecked; }
    bool canCheck() const;
    bool canRecord() const { return !m_closed && !m_finished && !(bankLinked() && !m_answerChecked); }
    bool isLast() const { return m_index + 1 >= count(); }
    QString recordTitle() const;
    double elapsed() const { return m_stopwatch.elapsed(); }
    QString elapsedText() const;
    bool timerRunning() const { return m_stopwatch.running(); }
    bool closed() const { return m_closed; }
    double revealProgress() const { return m_revealProgress; }
    bool finished() const { return m_finished; }
    int recordedCount() const { return m_recordedCount; }
    int successfulCount() const { return m_successfulCount; }
    QString resultAnsweredText() const;
    QString resultCorrectText() const;
    QString resultTimeText() const;
    bool closingLosesWork() const { return !m_closed && !m_finished && !m_answer.trimmed().isEmpty(); }

    // "Match 87%": how closely the question matches the request, as a shown percentage
    // (core/Percent.h) within 0...100; empty when it was not matched (NaN).
    static QString matchText(double match);
    // Position 0...1 of an under-damped spring released at 0 towards 1, at `progress` of springDurationMs.
    static qreal springProgress(qreal progress);

    // The once-a-second tick: folds the running stretch into elapsed while the stopwatch runs.
    Q_INVOKABLE void tick();
    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void toggleReveal();
    // Sends the typed answer of a bank question for grading; pauses the stopwatch.
    Q_INVOKABLE void check();
    // Records the redo, saves, then moves on, or after the last question shows the result.
    Q_INVOKABLE void record();
    // Ctrl+Return: checks where "Check answer" is offered, otherwise records; on the result, closes.
    Q_INVOKABLE void submit();
    // Closes at once; the open question is not recorded.
    Q_INVOKABLE void close();

signals:
    void stateChanged();
    void elapsedChanged();
    void timerRunningChanged();
    void revealProgressChanged();
    // A new question is on screen (not sent for the first).
    void advanced();
    // One attempt was recorded (and a save tried).
    void recorded();
    void closeRequested();

private:
    static QCoro::Task<> runCheck(QPointer<ActiveQuizController> self, PracticeCloud *cloud, QString questionID,
                                  QString answer, double durationSeconds, int trouble, int index);
    QuestionRecord *current() const;

    QList<QuizCandidate> m_candidates;
    QPointer<StudyStore> m_store;
    PracticeCloud *m_cloud = nullptr;
    Clocks m_clocks;
    Stopwatch m_stopwatch;
    QVariantAnimation m_revealAnimation;
    double m_revealProgress = 0;
    int m_index = 0;
    bool m_revealed = false;
    int m_selectedTrouble = 0;
    QString m_answer;
    bool m_checking = false;
    bool m_answerChecked = false;
    bool m_answerCorrect = false;
    QString m_feedback;
    bool m_closed = false;
    bool m_finished = false;
    int m_recordedCount = 0;
    int m_successfulCount = 0;
    double m_redoSeconds = 0;
    double m_firstTrySeconds = 0;
};
