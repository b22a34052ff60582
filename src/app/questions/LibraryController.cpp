/*
 * Backs the question library: an unlimited QuestionListModel over the store, the search and
 * trouble filters forwarded to it, and a keyboard current row kept in step with the model's
 * inserts, removals and resets. Row-driven moves of the current row are announced through a queued
 * call, coalesced per event-loop turn, while setCurrentIndex announces at once. Deletion goes
 * straight to the store. Re-analysis marks the record pending and runs a coroutine that submits
 * the image again, writes the reply only if the same record is still stored, saves, and then
 * signals the end if the controller still exists.
 */
#include "LibraryController.h"

#include "AppContext.h"
#include "QuestionAnalysis.h"
#include "core/AiStatus.h"
#include "core/Error.h"
#include "store/QuestionRecord.h"
#include "store/StudyStore.h"
#include "core/TroubleLevel.h"

#include <algorithm>
#include <utility>

LibraryController::LibraryController(QObject *parent) : ScreenController(parent)
{}

LibraryController::LibraryController(StudyStore *store, QuestionAnalysis *analysis, RelativeTime *relativeTime,
                                     QObject *parent) :
    ScreenController(parent)
{
    init(store, analysis, relativeTime);
}

LibraryController::~LibraryController() = default;

void LibraryController::attach(AppContext &app)
{
    init(app.store(), app.analysis(), app.relativeTime());
}

void LibraryController::init(StudyStore *store, QuestionAnalysis *analysis, RelativeTime *relativeTime)
{
    m_store = store;
    m_analysis = analysis;
    // Deletes the previous model, or nothing on the first call, before the new one takes its
    // place.
    delete m_questions;
    // A limit of -1 lets every matching question be a row.
    m_questions = new QuestionListModel(store, relativeTime, -1, this);
    followRows();
    // Counts the whole store, not the filtered rows: a search with no hits still leaves storeEmpty
    // false.
    m_storeEmpty = !store || store->questionCount() == 0;
    if (store) {
        connect(store, &StudyStore::questionsChanged, this, [this] {
            const bool empty = !m_store || m_store->questionCount() == 0;
            if (empty != m_storeEmpty) {
                m_storeEmpty = empty;
                emit storeEmptyChanged();
            }
        });
    }
}

QString LibraryController::search() const
{
    return m_questions ? m_questions->search() : QString();
}

void LibraryController::setSearch(const QString &v)
{
    if (!m_questions || v == m_questions->search())
        return;
    m_questions->setSearch(v);
    emit searchChanged();
}

bool LibraryController::troubleOnly() const
{
    return m_questions && m_questions->troubleOnly();
}

void LibraryController::setTroubleOnly(bool v)
{
    if (!m_questions || v == m_questions->troubleOnly())
        return;
    m_questions->setTroubleOnly(v);
    emit troubleOnlyChanged();
}

bool LibraryController::storeEmpty() const
{
    return m_storeEmpty;
}

int LibraryController::currentIndex() const
{
    // m_currentIndex may hold 0 while there are no rows; that reads as -1 until rows arrive.
    return m_questions && m_currentIndex < m_questions->rowCount() ? m_currentIndex : -1;
}

void LibraryController::setCurrentIndex(int row)
{
    const int rows = m_questions ? m_questions->rowCount() : 0;
    // With 5 rows, 9 becomes 4 and -3 becomes -1; with no rows, anything becomes -1.
    row = rows == 0 ? -1 : std::clamp(row, -1, rows - 1);
    const int before = currentIndex();
    // The stored value changes even when the visible one does not, e.g. a remembered 0 under empty
    // rows set to -1, which stops the first arriving tile becoming current.
    m_currentIndex = row;
    if (row == before)
        return;
    // Recording the announced value keeps a pending queued announcement from repeating it.
    m_announcedIndex = row;
    emit currentIndexChanged();
}

// The same rules a grid view applies to its own current item, so that the grid and this
// agree; the grid hears of the rows only after this does, hence the later announcement.
void LibraryController::followRows()
{
    connect(m_questions, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        // E.g. current 3, rows 2 to 3 inserted giving 8 rows: inserted is 2 and current becomes 5;
        // a current of 1 stays.
        const int inserted = last - first + 1;
        // Into an empty list the remembered position stays: the first tile, or none.
        if (m_questions->rowCount() > inserted && m_currentIndex >= first)
            m_currentIndex += inserted;
        announceCurrentLater();
    });
    connect(m_questions, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
        const int rows = m_questions->rowCount();
        // E.g. current 7, rows 2 to 4 removed: current becomes 4. A current of 3 falls inside and
        // takes row 2, or the last row if fewer remain; with no rows left it becomes the
        // remembered 0.
        if (m_currentIndex > last)
            m_currentIndex -= last - first + 1;
        else if (m_currentIndex >= first)
            m_currentIndex = rows > 0 ? std::min(first, rows - 1) : 0;
        announceCurrentLater();
    });
    connect(m_questions, &QAbstractItemModel::modelReset, this, [this] {
        const int rows = m_questions->rowCount();
        // -1 stays -1; otherwise the row is kept, clamped to the new last row, or 0 when the model
        // is empty.
        if (m_currentIndex >= 0)
            m_currentIndex = rows > 0 ? std::min(m_currentIndex, rows - 1) : 0;
        announceCurrentLater();
    });
}

void LibraryController::announceCurrentLater()
{
    // std::exchange sets the flag and returns the old one, so several row signals in one turn
    // queue a single call.
    if (std::exchange(m_announcePending, true))
        return;
    QMetaObject::invokeMethod(this, &LibraryController::announceCurrent, Qt::QueuedConnection);
}

void LibraryController::announceCurrent()
{
    m_announcePending = false;
    // Compared with the last announced value, not the stored one, because the row handlers change
    // m_currentIndex without signalling.
    const int now = currentIndex();
    if (now == m_announcedIndex)
        return;
    m_announcedIndex = now;
    emit currentIndexChanged();
}

QuestionRecord *LibraryController::find(const QString &questionId) const
{
    // A string that does not parse gives a null id and no lookup.
    const QUuid id = QUuid::fromString(questionId);
    return m_store && !id.isNull() ? m_store->question(id) : nullptr;
}

void LibraryController::remove(const QString &questionId)
{
    // No save of its own: the store's automatic save makes the deletion durable.
    if (QuestionRecord *q = find(questionId))
        m_store->remove(q);
}

void LibraryController::reanalyseAt(int row)
{
    // recordAt checks the row range, so a row past the end does nothing.
    if (QuestionRecord *q = m_questions ? m_questions->recordAt(row) : nullptr)
        reanalyse(q->idString());
}

QString LibraryController::idAt(int row) const
{
    QuestionRecord *q = m_questions ? m_questions->recordAt(row) : nullptr;
    return q ? q->idString() : QString();
}

void LibraryController::removeAt(int row)
{
    if (QuestionRecord *q = m_questions ? m_questions->recordAt(row) : nullptr)
        remove(q->idString());
}

void LibraryController::reanalyse(const QString &questionId)
{
    QuestionRecord *q = find(questionId);
    if (!q)
        return;
    // Pending is set before the coroutine starts so the tile shows its pending state at once.
    q->setAiStatus(AiStatus::pending);
    runReanalysis(this, m_store, m_analysis, q);
}

QCoro::Task<> LibraryController::runReanalysis(QPointer<LibraryController> self, QPointer<StudyStore> store,
                                               QuestionAnalysis *analysis, QuestionRecord *question)
{
    // Everything needed is copied before the first suspension; afterwards the record is only
    // touched through stillThere, which checks that the same object, not just the id, is still
    // stored.
    const QUuid id = question->id();
    const QString idText = question->idString();
    // The record may be deleted while the request is out: then nothing is written or saved.
    auto stillThere = [&] { return store && store->question(id) == question; };
    const std::optional<QByteArray> image = question->imageData();
    const QString note = question->note();
    const QString context = question->sessionContext();
    const QString sourceURL = question->sourceURL();

    std::optional<QuestionSubmission> reply;
    QString failure;
    try {
        // The missing-image and missing-service cases are thrown so they end in the same failed
        // status as a failed request.
        if (!image)
            throw lernox::Error(QStringLiteral("A question image is required."));
        if (!analysis)
            throw lernox::Error(QStringLiteral("Lernox Cloud is not available."));
        // Trouble and time are always 0 here: only the capture sends the first try's.
        reply = co_await analysis->submitQuestion(image, note, context, sourceURL, 0, 0);
    } catch (...) {
        // Any exception, not only lernox::Error, becomes the failure text.
        failure = errorDescription(std::current_exception());
    }

    if (stillThere()) {
        if (reply) {
            question->setExtractedQuestion(reply->question);
            question->setTopic(reply->topic);
            question->setSubtopic(reply->subtopic);
            question->setDifficulty(reply->difficulty);
            question->setTags(reply->tags);
            question->setEmbedding(reply->embedding);
            question->setGlobalQuestionID(reply->globalQuestionID);
            // Complete is set only after every field has been written.
            question->setAiStatus(AiStatus::complete);
        } else {
            question->setAiStatus(AiStatus::failed(failure));
        }
        try {
            store->save();
        } catch (const lernox::Error &) {
            // Ignored: the fields stay changed in memory and the next save writes them.
        }
    }
    // Emitted whether or not the record was still there, as long as the controller exists.
    if (self)
        emit self->reanalysisFinished(idText);
}
