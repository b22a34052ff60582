#include "ActiveQuizController.h"

#include "core/Error.h"
#include "store/PracticeAttempt.h"
#include "practice/PracticeCloud.h"
#include "store/QuestionRecord.h"
#include "core/Percent.h"
#include "core/StudyDuration.h"
#include "core/TroubleLevel.h"
#include "store/StudyStore.h"

#include <QDateTime>
#include <QEasingCurve>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

ActiveQuizController::ActiveQuizController(QList<QuizCandidate> candidates, StudyStore *store, PracticeCloud *cloud,
                                           Clocks clocks, QObject *parent) :
    QObject(parent),
    m_candidates(std::move(candidates)), m_store(store), m_cloud(cloud), m_clocks(std::move(clocks))
{
    m_stopwatch.setClocks(m_clocks);
    connect(&m_stopwatch, &Stopwatch::elapsedChanged, this, &ActiveQuizController::elapsedChanged);
    connect(&m_stopwatch, &Stopwatch::runningChanged, this, &ActiveQuizController::timerRunningChanged);
    m_stopwatch.restart();

    QEasingCurve spring;
    spring.setCustomType(&ActiveQuizController::springProgress);
    m_revealAnimation.setEasingCurve(spring);
    m_revealAnimation.setDuration(springDurationMs);
    connect(&m_revealAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_revealProgress = value.toDouble();
        emit revealProgressChanged();
    });
}

ActiveQuizController::~ActiveQuizController() = default;

QuestionRecord *ActiveQuizController::current() const
{
    if (m_index < 0 || m_index >= m_candidates.size())
        return nullptr;
    QuestionRecord *q = m_candidates.at(m_index).question.data();
    // A question deleted elsewhere during the quiz is no longer the store's.
    if (!q || !m_store || m_store->question(q->id()) != q)
        return nullptr;
    return q;
}

QString ActiveQuizController::progressText() const
{
    // Once the last one is recorded the sheet shows the result, not a question.
    if (m_finished)
        return QStringLiteral("Results");
    return QStringLiteral("Question %1 of %2").arg(m_index + 1).arg(count());
}

QString ActiveQuizController::matchText(double match)
{
    // A share of the request, so never below nothing nor above all of it; a question that
    // was not matched against the request says nothing rather than a made-up figure.
    if (std::isnan(match))
        return QString();
    return QStringLiteral("Match %1%").arg(shownPercent(std::clamp(match, 0.0, 1.0)));
}

QString ActiveQuizController::matchText() const
{
    if (m_candidates.isEmpty() || m_finished)
        return QString();
    return matchText(m_candidates.at(m_index).match);
}

QUrl ActiveQuizController::imageSource() const
{
    QuestionRecord *q = current();
    if (!q)
        return QUrl();
    // A stored image is read from its file by the image loader's own thread.
    const QString path = q->imageFilePath();
    if (!path.isEmpty())
        return QUrl::fromLocalFile(path);
    const std::optional<QByteArray> bytes = q->imageData();
    if (!bytes || bytes->isEmpty())
        return QUrl();
    return QUrl(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes->toBase64()));
}

QString ActiveQuizController::topic() const
{
    QuestionRecord *q = current();
    return q ? q->topic() : QString();
}

QString ActiveQuizController::subtopic() const
{
    QuestionRecord *q = current();
    return q ? q->subtopic() : QString();
}

QString ActiveQuizController::noteText() const
{
    QuestionRecord *q = current();
    if (!q || q->note().isEmpty())
        return QString();
    return QStringLiteral("Your note: ") + q->note();
}

void ActiveQuizController::setAnswer(const QString &answer)
{
    // Locked once checked: the grade belongs to the answer that was sent.
    if (answer == m_answer || m_answerChecked)
        return;
    m_answer = answer;
    emit stateChanged();
}

void ActiveQuizController::setSelectedTrouble(int level)
{
    level = std::clamp(level, 0, 3);
    if (level == m_selectedTrouble)
        return;
    m_selectedTrouble = level;
    emit stateChanged();
}

bool ActiveQuizController::bankLinked() const
{
    QuestionRecord *q = current();
    return q && !q->globalQuestionID().isEmpty();
}

bool ActiveQuizController::canCheck() const
{
    return showsCheck() && !m_checking && !m_closed && !m_finished && !m_answer.trimmed().isEmpty();
}

QString ActiveQuizController::recordTitle() const
{
    return isLast() ? QStringLiteral("Finish quiz") : QStringLiteral("Record & next");
}

QString ActiveQuizController::resultAnsweredText() const
{
    return m_recordedCount == 1 ? QStringLiteral("1 question answered")
                                : QStringLiteral("%1 questions answered").arg(m_recordedCount);
}

QString ActiveQuizController::resultCorrectText() const
{
    // A success as the counters count it: a correct checked answer, or "Easy" where nothing was checked.
    return QStringLiteral("%1 correct").arg(m_successfulCount);
}

QString ActiveQuizController::resultTimeText() const
{
    return QStringLiteral("%1 this time, %2 on the first tries")
        .arg(studyDuration(m_redoSeconds), studyDuration(m_firstTrySeconds));
}

QString ActiveQuizController::elapsedText() const
{
    return studyDuration(m_stopwatch.elapsed());
}

namespace {

struct Spring {
    double omega = 2 * std::numbers::pi / ActiveQuizController::springResponse;
    double decay = ActiveQuizController::springDamping * omega;
    double omegaD = omega * std::sqrt(1 - ActiveQuizController::springDamping * ActiveQuizController::springDamping);
    double duration = ActiveQuizController::springDurationMs / 1000.0;

    // Unit mass released at rest: x(t) = 1 − e^(−ζωt)·(cos ω_d t + ζω/ω_d · sin ω_d t).
    double position(double t) const
    {
        return 1 - std::exp(-decay * t) * (std::cos(omegaD * t) + decay / omegaD * std::sin(omegaD * t));
    }
};

} // namespace

qreal ActiveQuizController::springProgress(qreal progress)
{
    if (progress <= 0)
        return 0;
    if (progress >= 1)
        return 1;
    const Spring spring;
    return spring.position(progress * spring.duration);
}

void ActiveQuizController::tick()
{
    m_stopwatch.fold();
}

void ActiveQuizController::togglePause()
{
    if (m_closed || m_finished)
        return;
    m_stopwatch.toggle();
}

void ActiveQuizController::toggleReveal()
{
    m_revealed = !m_revealed;
    emit stateChanged();
    // From wherever the card is now, so a quick second press turns it round smoothly.
    m_revealAnimation.stop();
    m_revealAnimation.setStartValue(m_revealProgress);
    m_revealAnimation.setEndValue(m_revealed ? 1.0 : 0.0);
    m_revealAnimation.start();
}

void ActiveQuizController::check()
{
    if (!canCheck())
        return;
    // Stays paused after the check until the student resumes it.
    m_stopwatch.setRunning(false);
    m_checking = true;
    emit stateChanged();
    QuestionRecord *q = current();
    runCheck(this, m_cloud, q->globalQuestionID(), m_answer, m_stopwatch.elapsed(), m_selectedTrouble, m_index);
}

QCoro::Task<> ActiveQuizController::runCheck(QPointer<ActiveQuizController> self, PracticeCloud *cloud,
                                             QString questionID, QString answer, double durationSeconds, int trouble,
                                             int index)
{
    AnswerGrade grade;
    try {
        if (!cloud)
            throw lernox::Error(QStringLiteral("Lernox Cloud is not available."));
        grade = co_await cloud->gradeAnswer(questionID, answer, durationSeconds, trouble);
    } catch (...) {
        // A failed grading counts as checked and incorrect, so the redo can still be recorded.
        grade = AnswerGrade{false, errorDescription(std::current_exception())};
    }
    if (!self || self->m_closed || self->m_index != index)
        co_return;
    self->m_answerCorrect = grade.correct;
    self->m_feedback = grade.feedback;
    self->m_answerChecked = true;
    self->m_checking = false;
    emit self->stateChanged();
}

void ActiveQuizController::record()
{
    if (!canRecord() || m_candidates.isEmpty())
        return;
    m_stopwatch.fold();
    const double elapsed = m_stopwatch.elapsed();
    const QDateTime now = m_clocks.now();
    const int trouble = m_selectedTrouble;
    const bool success =
        TroubleLevel::isSuccess(trouble, m_answerChecked ? std::optional<bool>(m_answerCorrect) : std::nullopt);
    if (m_store) {
        m_store->insert(new PracticeAttempt(m_candidates.at(m_index).id(), elapsed, trouble, now));
        // The first-try figures stay; only the counters and dates move.
        if (QuestionRecord *q = current()) {
            m_firstTrySeconds += q->durationSeconds();
            q->setAttemptCount(q->attemptCount() + 1);
            if (success)
                q->setSuccessCount(q->successCount() + 1);
            q->setLastReviewedAt(now);
            q->setUpdatedAt(now);
        }
        try {
            m_store->save();
        } catch (...) {
            // Ignored: the attempt and the counters stay pending, and the automatic save tries again.
        }
    }
    ++m_recordedCount;
    if (success)
        ++m_successfulCount;
    m_redoSeconds += elapsed;
    emit recorded();

    if (isLast()) {
        // The result stays on the sheet until the student closes it.
        m_finished = true;
        m_stopwatch.stop();
        emit stateChanged();
        return;
    }
    ++m_index;
    m_revealed = false;
    m_revealAnimation.stop();
    if (m_revealProgress != 0) {
        m_revealProgress = 0;
        emit revealProgressChanged();
    }
    m_selectedTrouble = 0;
    m_answer.clear();
    m_checking = false;
    m_answerChecked = false;
    m_answerCorrect = false;
    m_feedback.clear();
    m_stopwatch.restart();
    emit stateChanged();
    emit advanced();
}

void ActiveQuizController::submit()
{
    if (m_finished)
        close();
    else if (showsCheck())
        check();
    else
        record();
}

void ActiveQuizController::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_stopwatch.stop();
    emit stateChanged();
    emit closeRequested();
}
