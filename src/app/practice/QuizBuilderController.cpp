/*
 * Backs a practice screen where a free-text request and a clamped question count are turned into a
 * quiz by a QuizAssembly, and the result is opened as a child ActiveQuizController. init wires the
 * services for both the service constructor and attach, and follows the store's question count for
 * the footer. build marks the screen busy and starts runBuild, which awaits the assembly and hands
 * the result to finishBuild only if the controller still exists. closeQuiz drops the open quiz,
 * after which build is accepted again.
 */
#include "QuizBuilderController.h"

#include "ActiveQuizController.h"
#include "store/StudyStore.h"
#include "practice/QuizAssembly.h"

#include <algorithm>

const QString QuizBuilderController::defaultRequest =
    QStringLiteral("Questions I struggled with on advanced trigonometry");

QuizBuilderController::QuizBuilderController(QObject *parent) : ScreenController(parent)
{}

QuizBuilderController::QuizBuilderController(StudyStore *store, PracticeCloud *cloud, Clocks clocks, QObject *parent) :
    ScreenController(parent)
{
    init(store, cloud, std::move(clocks));
}

void QuizBuilderController::attach(AppContext &app)
{
    init(app.store(), app.practiceCloud(), app.clocks());
}

void QuizBuilderController::init(StudyStore *store, PracticeCloud *cloud, Clocks clocks)
{
    m_store = store;
    m_cloud = cloud;
    m_clocks = std::move(clocks);
    // Reassigning the unique_ptr destroys any assembly made by an earlier init; the assembly is
    // given only the wall clock.
    m_assembly = std::make_unique<QuizAssembly>(store, cloud, m_clocks.wall);
    if (m_store) {
        // The count is snapshotted so the handler below emits only on a real change: 5 to 5 stays
        // quiet, 5 to 6 emits, which also refreshes footerText through the same signal.
        m_storedQuestions = m_store->questionCount();
        connect(m_store, &StudyStore::questionsChanged, this, [this] {
            const int n = m_store ? m_store->questionCount() : 0;
            if (n == m_storedQuestions)
                return;
            m_storedQuestions = n;
            emit storedQuestionCountChanged();
        });
    }
}

QuizBuilderController::~QuizBuilderController() = default;

void QuizBuilderController::setRequest(const QString &request)
{
    if (request == m_request)
        return;
    // canBuild depends on the trimmed request, so it is compared before and after: "  " to "sine"
    // flips it from false to true and emits canBuildChanged.
    const bool could = canBuild();
    m_request = request;
    emit requestChanged();
    if (could != canBuild())
        emit canBuildChanged();
}

void QuizBuilderController::setCount(int count)
{
    // Clamping comes before the equality test, so asking for more than the maximum while already
    // at it emits nothing.
    count = std::clamp(count, minimumCount(), maximumCount());
    if (count == m_count)
        return;
    m_count = count;
    emit countChanged();
}

QString QuizBuilderController::countText() const
{
    return m_count == 1 ? QStringLiteral("1 question") : QString::number(m_count) + QStringLiteral(" questions");
}

int QuizBuilderController::minimumCount() const
{
    return QuizAssembly::minimumCount;
}

int QuizBuilderController::maximumCount() const
{
    return QuizAssembly::maximumCount;
}

bool QuizBuilderController::canBuild() const
{
    return m_assembly && m_cloud && !m_building && !m_request.trimmed().isEmpty();
}

void QuizBuilderController::setBuilding(bool building)
{
    if (m_building == building)
        return;
    m_building = building;
    emit buildingChanged();
    // Emitted on every flip of building, even when an empty request keeps canBuild false either
    // way.
    emit canBuildChanged();
}

void QuizBuilderController::setErrorMessage(const QString &message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}

QStringList QuizBuilderController::quickIdeas() const
{
    return {QStringLiteral("Things I couldn't do"), QStringLiteral("Slow algebra questions"),
            QStringLiteral("A mixed hard test"), QStringLiteral("Topics I haven't reviewed lately")};
}

int QuizBuilderController::storedQuestionCount() const
{
    return m_storedQuestions;
}

QString QuizBuilderController::footerText(int storedQuestions)
{
    // Zero or a negative count gives the shared-bank-only sentence; otherwise the count is
    // inserted, with an "s" unless it is 1.
    if (storedQuestions <= 0)
        return QStringLiteral("Lernox will draw from the protected shared question bank.");
    return QStringLiteral("Lernox combines your %1 saved question%2 with the protected shared question bank.")
        .arg(storedQuestions)
        .arg(storedQuestions == 1 ? QString() : QStringLiteral("s"));
}

QString QuizBuilderController::footerText() const
{
    return footerText(m_storedQuestions);
}

void QuizBuilderController::build()
{
    // The sheet covers the button while a quiz is open.
    if (!canBuild() || m_activeQuiz)
        return;
    // Setting building first makes canBuild false, so a second build while the assembly is awaited
    // is refused.
    setBuilding(true);
    setErrorMessage(QString());
    // The returned task is not awaited; the coroutine holds a QPointer so it can tell whether this
    // controller is gone when it resumes.
    runBuild(this, m_assembly.get(), m_request, m_count);
}

QCoro::Task<> QuizBuilderController::runBuild(QPointer<QuizBuilderController> self, const QuizAssembly *assembly,
                                              QString request, int count)
{
    // The assembly dies with the screen; its call then returns at once with nothing.
    AssembledQuiz result = co_await assembly->assemble(std::move(request), count);
    if (self)
        self->finishBuild(std::move(result));
}

void QuizBuilderController::finishBuild(AssembledQuiz result)
{
    // The result's notice replaces the message, so an empty notice leaves it cleared.
    setErrorMessage(result.notice);
    setBuilding(false);
    // An empty quiz opens nothing and leaves only the notice; a quiz already open is not replaced.
    if (!result.quiz.isEmpty() && !m_activeQuiz)
        openQuiz(result.quiz);
}

void QuizBuilderController::useQuickIdea(const QString &idea)
{
    setRequest(idea);
}

void QuizBuilderController::openQuiz(const QList<QuizCandidate> &quiz)
{
    m_activeQuiz = new ActiveQuizController(quiz, m_store, m_cloud, m_clocks, this);
    connect(m_activeQuiz, &ActiveQuizController::closeRequested, this, &QuizBuilderController::closeQuiz);
    emit activeQuizChanged();
}

void QuizBuilderController::closeQuiz()
{
    if (!m_activeQuiz)
        return;
    ActiveQuizController *quiz = m_activeQuiz;
    // The pointer is cleared before the signal so showingQuiz already reads false when listeners
    // react.
    m_activeQuiz = nullptr;
    // The sheet may still be reading it while it goes away.
    quiz->deleteLater();
    emit activeQuizChanged();
}
