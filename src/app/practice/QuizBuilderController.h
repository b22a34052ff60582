#pragma once

#include "ScreenController.h"

#include "AppContext.h"
#include "practice/QuizEngine.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <memory>

class ActiveQuizController;
class PracticeCloud;
class QuizAssembly;
struct AssembledQuiz;
class StudyStore;

// The "Practice" screen: a plain-language request and a question count; "Build my
// quiz" runs the quiz assembly and opens the active quiz over the screen. The screen's
// state (building, the notice, the open quiz) lives here; the assembly only answers.
class QuizBuilderController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString request READ request WRITE setRequest NOTIFY requestChanged)
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY countChanged)
    Q_PROPERTY(int minimumCount READ minimumCount CONSTANT)
    Q_PROPERTY(int maximumCount READ maximumCount CONSTANT)
    Q_PROPERTY(bool building READ building NOTIFY buildingChanged)
    Q_PROPERTY(bool canBuild READ canBuild NOTIFY canBuildChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool showingQuiz READ showingQuiz NOTIFY activeQuizChanged)
    Q_PROPERTY(ActiveQuizController *activeQuiz READ activeQuiz NOTIFY activeQuizChanged)
    Q_PROPERTY(QStringList quickIdeas READ quickIdeas CONSTANT)
    Q_PROPERTY(int storedQuestionCount READ storedQuestionCount NOTIFY storedQuestionCountChanged)
    Q_PROPERTY(QString footerText READ footerText NOTIFY storedQuestionCountChanged)

public:
    static const QString defaultRequest;

    // For QML: the services come with `app`.
    explicit QuizBuilderController(QObject *parent = nullptr);
    // The monotonic clock drives the active quiz's stopwatch; the wall clock ranks and stamps attempts.
    QuizBuilderController(StudyStore *store, PracticeCloud *cloud, Clocks clocks = {}, QObject *parent = nullptr);
    ~QuizBuilderController() override;
    QString request() const { return m_request; }
    void setRequest(const QString &request);
    int count() const { return m_count; }
    // The stepper: clamped to 1...20.
    void setCount(int count);
    QString countText() const;
    int minimumCount() const;
    int maximumCount() const;
    bool building() const { return m_building; }
    bool canBuild() const;
    // The last build's notice or error; cleared when the next starts.
    QString errorMessage() const { return m_errorMessage; }
    bool showingQuiz() const { return m_activeQuiz != nullptr; }
    ActiveQuizController *activeQuiz() const { return m_activeQuiz; }
    QStringList quickIdeas() const;
    int storedQuestionCount() const;
    QString footerText() const;

    static QString footerText(int storedQuestions);

    // "Build my quiz": starts one assembly and returns at once; does nothing while disabled,
    // building or showing a quiz.
    Q_INVOKABLE void build();
    // A quick idea replaces the request; it builds nothing.
    Q_INVOKABLE void useQuickIdea(const QString &idea);
    // The active quiz closed (finished or closed early): the builder is idle again.
    Q_INVOKABLE void closeQuiz();

signals:
    void requestChanged();
    void countChanged();
    void buildingChanged();
    void canBuildChanged();
    void errorMessageChanged();
    void activeQuizChanged();
    void storedQuestionCountChanged();

protected:
    void attach(AppContext &app) override;

private:
    void init(StudyStore *store, PracticeCloud *cloud, Clocks clocks);
    static QCoro::Task<> runBuild(QPointer<QuizBuilderController> self, const QuizAssembly *assembly, QString request,
                                  int count);
    void finishBuild(AssembledQuiz result);
    void setBuilding(bool building);
    void setErrorMessage(const QString &message);
    void openQuiz(const QList<QuizCandidate> &quiz);
    QPointer<StudyStore> m_store;
    PracticeCloud *m_cloud = nullptr;
    Clocks m_clocks;
    // Destroyed with the screen: a build still running stops there.
    std::unique_ptr<QuizAssembly> m_assembly;
    bool m_building = false;
    QString m_errorMessage;
    QPointer<ActiveQuizController> m_activeQuiz;
    QString m_request = defaultRequest;
    int m_count = 8;
    int m_storedQuestions = 0;
};
