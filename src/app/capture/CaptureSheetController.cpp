/*
 * Runs the capture sheet: it holds the image, note and trouble level, drives a Stopwatch, and
 * saves through the asynchronous runSave. save snapshots the form and the session; runSave asks
 * the analysis service for the question's analysis, builds a QuestionRecord from the reply and the
 * form as it then stands, inserts it into the store and saves the store. When only the store save
 * fails, the record stays pending and the next save retries the store alone. Services come from
 * the full constructor or later through attach.
 */
#include "CaptureSheetController.h"

#include "cloud/AppwriteClient.h"
#include "core/Error.h"
#include "QuestionAnalysis.h"
#include "StudySession.h"
#include "store/QuestionRecord.h"
#include "core/StudyDuration.h"
#include "store/StudyStore.h"
#include "core/AiStatus.h"
#include "core/TroubleLevel.h"

#include <QDateTime>
#include <QImage>
#include <algorithm>

CaptureSheetController::CaptureSheetController(QObject *parent) : ScreenController(parent)
{
    // Forwarded so QML bindings on elapsed, elapsedText and timerRunning follow the stopwatch.
    connect(&m_stopwatch, &Stopwatch::elapsedChanged, this, &CaptureSheetController::elapsedChanged);
    connect(&m_stopwatch, &Stopwatch::runningChanged, this, &CaptureSheetController::timerRunningChanged);
}

CaptureSheetController::CaptureSheetController(std::optional<QByteArray> imageData, QuestionAnalysis *analysis,
                                               StudyStore *store, Clocks clocks, QString settingsFile, QObject *parent,
                                               StudySession *session) :
    CaptureSheetController(parent)
{
    init(analysis, store, std::move(clocks), settingsFile, session);
    if (imageData)
        setImageBytes(*imageData);
}

void CaptureSheetController::attach(AppContext &app)
{
    init(app.analysis(), app.store(), app.clocks(), app.settingsFile(), app.session());
}

void CaptureSheetController::init(QuestionAnalysis *analysis, StudyStore *store, Clocks clocks,
                                  const QString &settingsFile, StudySession *session)
{
    m_analysis = analysis;
    m_store = store;
    m_clocks = std::move(clocks);
    m_stopwatch.setClocks(m_clocks);
    m_settingsFile = settingsFile;
    m_session = session;
    if (session) // the header follows a session started or ended elsewhere
        connect(session, &StudySession::changed, this, &CaptureSheetController::sessionChanged);
    // The stopwatch is restarted whenever the services arrive, from the constructor or from
    // attach.
    m_stopwatch.restart();
}

CaptureSheetController::~CaptureSheetController() = default;

SessionPreferences CaptureSheetController::currentSession() const
{
    // Without a session object the settings file is read on every call, so each property read
    // shows its current content.
    return m_session ? m_session->values() : SessionPreferences::read(m_settingsFile);
}

void CaptureSheetController::setImageBytes(const QByteArray &bytes)
{
    m_imageData = bytes;
    QImage probe;
    // Bytes that fail to decode still stay in m_imageData and are sent on save; only the preview
    // is cleared.
    if (!bytes.isEmpty() && probe.loadFromData(bytes))
        m_imageUrl = QUrl(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64()));
    else
        m_imageUrl = QUrl();
    emit imageChanged();
}

void CaptureSheetController::setNote(const QString &v)
{
    if (v == m_note)
        return;
    m_note = v;
    emit noteChanged();
}

void CaptureSheetController::setTrouble(int v)
{
    // Clamped before the change check: 5 becomes 3 and -1 becomes 0, and a clamped value equal to
    // the current one emits nothing.
    v = std::clamp(v, 0, 3);
    if (v == m_trouble)
        return;
    m_trouble = v;
    emit troubleChanged();
}

void CaptureSheetController::setElapsed(double v)
{
    // No signal here: the stopwatch's elapsedChanged reaches QML through the constructor's
    // connection.
    m_stopwatch.setElapsed(std::clamp(v, 0.0, double(maxElapsedSeconds)));
}

QString CaptureSheetController::elapsedText() const
{
    return studyDuration(m_stopwatch.elapsed());
}

void CaptureSheetController::updateElapsed()
{
    // Folding is unclamped: only the stepper keeps to its range.
    m_stopwatch.fold();
}

void CaptureSheetController::togglePause()
{
    m_stopwatch.toggle();
}

void CaptureSheetController::step(int direction)
{
    // Zero does nothing; any positive direction is one step up, any negative one down: 90 s down
    // gives 30 s, and 30 s down clamps to 0.
    if (direction == 0)
        return;
    setElapsed(m_stopwatch.elapsed() + (direction > 0 ? stepSeconds : -stepSeconds));
}

void CaptureSheetController::setSaving(bool v)
{
    if (v == m_saving)
        return;
    m_saving = v;
    emit savingChanged();
}

void CaptureSheetController::setErrorMessage(const QString &v)
{
    if (v == m_errorMessage)
        return;
    m_errorMessage = v;
    emit errorMessageChanged();
}

void CaptureSheetController::save()
{
    if (m_saving)
        return;
    setSaving(true);
    m_stopwatch.setRunning(false); // stopped for good unless the student presses Resume
    setErrorMessage(QString());

    // The session as it is now, not as it was when the sheet opened.
    const SessionPreferences session = currentSession();
    SaveInputs in;
    in.imageData = m_imageData;
    in.note = m_note;
    // Context and URL go along only while a session is active, else both are empty.
    in.context = session.sessionActive ? session.sessionContext : QString();
    in.url = session.sessionActive ? session.sessionURL : QString();
    in.trouble = m_trouble;
    in.elapsed = m_stopwatch.elapsed();
    // A pending record from a failed store save makes runSave skip the analysis.
    in.pending = m_pendingRecord;
    in.clocks = m_clocks;
    // Not awaited: the task runs on its own while the form stays editable.
    runSave(this, m_analysis, m_store, std::move(in));
}

void CaptureSheetController::cancel()
{
    m_stopwatch.stop();
    emit closeRequested();
}

QCoro::Task<> CaptureSheetController::runSave(QPointer<CaptureSheetController> self, QuestionAnalysis *analysis,
                                              QPointer<StudyStore> store, SaveInputs in)
{
    // Without a store nothing could be kept: fail before the analysis, not after it.
    if (!store) {
        // self is a QPointer: after cancel closes the sheet the save goes on, and then no sheet
        // state is touched.
        if (self) {
            self->setErrorMessage(QStringLiteral("The local question store is not available."));
            self->setSaving(false);
        }
        co_return;
    }
    // pending is a QPointer too: if that record was deleted meanwhile, it is null here and the
    // question is analysed afresh.
    QuestionRecord *record = in.pending.data();
    if (!record) {
        QuestionSubmission reply;
        try {
            // Thrown into the catch below, so a missing service is reported like any other
            // failure.
            if (!analysis)
                throw lernox::Error(QStringLiteral("Lernox Cloud is not available."));
            reply =
                co_await analysis->submitQuestion(in.imageData, in.note, in.context, in.url, in.trouble, in.elapsed);
        } catch (const net::HttpError &e) {
            // The sheet stays open with everything in it: say so.
            const QString message = isUnreachable(e.kind())
                ? QStringLiteral("Lernox Cloud is not reachable. Your question is kept; try again when you are online.")
                : e.description();
            if (self) {
                self->setErrorMessage(message);
                self->setSaving(false);
            }
            co_return; // nothing stored
        } catch (...) {
            // Any other exception becomes text through errorDescription; nothing has been stored
            // yet.
            const QString message = errorDescription(std::current_exception());
            if (self) {
                self->setErrorMessage(message);
                self->setSaving(false);
            }
            co_return; // nothing stored
        }
        // Checked again because the store may have been destroyed while the analysis was awaited.
        if (!store) {
            if (self) {
                self->setErrorMessage(QStringLiteral("The local question store is not available."));
                self->setSaving(false);
            }
            co_return;
        }
        // The form stays editable during the request: read it again as it is now.
        if (self) {
            in.note = self->m_note;
            in.trouble = self->m_trouble;
            in.elapsed = self->m_stopwatch.elapsed();
        }
        // The form values and the reply's global question id go into the constructor; the analysis
        // fields are set after it.
        record = new QuestionRecord(in.imageData, in.note, in.trouble, in.elapsed, in.url, in.context,
                                    reply.globalQuestionID);
        record->setExtractedQuestion(reply.question);
        record->setTopic(reply.topic);
        record->setSubtopic(reply.subtopic);
        record->setDifficulty(reply.difficulty);
        record->setTags(reply.tags);
        record->setEmbedding(reply.embedding);
        // Marked complete because the analysis finished before the record was made.
        record->setAiStatus(AiStatus::complete);
        record->setUpdatedAt(in.clocks.now());
        store->insert(record);
    } else if (self) {
        // Retrying a failed store save of an already analysed question.
        record->setNote(self->m_note);
        // The pending record takes the form's current values; the success count is set to 1 or 0
        // from the trouble level rather than added to.
        record->setTrouble(self->m_trouble);
        record->setSuccessCount(TroubleLevel::isSuccess(self->m_trouble) ? 1 : 0);
        record->setDurationSeconds(self->m_stopwatch.elapsed());
    }
    try {
        // Reached for a new record and for a pending one; if the sheet is gone, a pending record
        // is saved with its earlier values.
        store->save();
    } catch (...) {
        const QString message = errorDescription(std::current_exception());
        if (self) {
            // Keeping the record makes the next save retry only the store instead of inserting a
            // second copy.
            self->m_pendingRecord = record;
            self->setErrorMessage(message);
            self->setSaving(false);
        }
        co_return;
    }
    if (self) {
        // Success: the pending record is forgotten and the stopwatch stops.
        self->m_pendingRecord.clear();
        self->m_stopwatch.stop();
        emit self->saved();
        emit self->closeRequested(); // saving stays true until the sheet is gone
    }
}
