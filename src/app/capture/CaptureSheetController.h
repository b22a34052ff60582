#pragma once

#include "ScreenController.h"

#include "AppContext.h"
#include "SessionPreferences.h"
#include "Stopwatch.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <optional>

class QuestionAnalysis;
class StudySession;
class QuestionRecord;
class StudyStore;

// The capture sheet: image, note, trouble level and a stopwatch; Save sends the
// image for analysis and only on success stores the analysed question.
class CaptureSheetController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QByteArray imageData READ imageBytes WRITE setImageBytes NOTIFY imageChanged)
    Q_PROPERTY(QUrl imageUrl READ imageUrl NOTIFY imageChanged)
    Q_PROPERTY(QString note READ note WRITE setNote NOTIFY noteChanged)
    Q_PROPERTY(int trouble READ trouble WRITE setTrouble NOTIFY troubleChanged)
    Q_PROPERTY(double elapsed READ elapsed WRITE setElapsed NOTIFY elapsedChanged)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY elapsedChanged)
    Q_PROPERTY(bool timerRunning READ timerRunning NOTIFY timerRunningChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool sessionActive READ sessionActive NOTIFY sessionChanged)
    Q_PROPERTY(QString sessionContext READ sessionContext NOTIFY sessionChanged)
    Q_PROPERTY(int maximumElapsed READ maximumElapsed CONSTANT)
    Q_PROPERTY(int elapsedStep READ elapsedStep CONSTANT)

public:
    static constexpr int maxElapsedSeconds = 28800;
    static constexpr int stepSeconds = 60;

    // From QML: the services arrive with `app`; the stopwatch starts then.
    explicit CaptureSheetController(QObject *parent = nullptr);
    // The session values come from `session` when given, else from the settings file, read
    // whenever they are shown or saved (another window may change them while the sheet is open).
    CaptureSheetController(std::optional<QByteArray> imageData, QuestionAnalysis *analysis, StudyStore *store,
                           Clocks clocks, QString settingsFile = {}, QObject *parent = nullptr,
                           StudySession *session = nullptr);
    ~CaptureSheetController() override;

    std::optional<QByteArray> imageData() const { return m_imageData; }
    QByteArray imageBytes() const { return m_imageData.value_or(QByteArray()); }
    // Only before the sheet is shown: the root view hands the capture's bytes over.
    void setImageBytes(const QByteArray &bytes);
    // A data URL of the image when it decodes, else empty (the pane stays empty).
    QUrl imageUrl() const { return m_imageUrl; }
    QString note() const { return m_note; }
    void setNote(const QString &v);
    int trouble() const { return m_trouble; }
    void setTrouble(int v);
    double elapsed() const { return m_stopwatch.elapsed(); }
    // The stepper's binding: clamped to 0...28800.
    void setElapsed(double v);
    QString elapsedText() const;
    bool timerRunning() const { return m_stopwatch.running(); }
    bool saving() const { return m_saving; }
    QString errorMessage() const { return m_errorMessage; }
    bool sessionActive() const { return currentSession().sessionActive; }
    QString sessionContext() const { return currentSession().sessionContext; }
    int maximumElapsed() const { return maxElapsedSeconds; }
    int elapsedStep() const { return stepSeconds; }

    // Folds the running stretch into elapsed.
    Q_INVOKABLE void updateElapsed();
    Q_INVOKABLE void togglePause();
    // Stepper: one minute up (+1) or down (-1), within 0...28800.
    Q_INVOKABLE void step(int direction);
    // Save button or Return; does nothing while a save is in flight.
    Q_INVOKABLE void save();
    // Cancel or Escape: closes at once; a save in flight goes on.
    Q_INVOKABLE void cancel();

signals:
    void sessionChanged();
    void imageChanged();
    void noteChanged();
    void troubleChanged();
    void elapsedChanged();
    void timerRunningChanged();
    void savingChanged();
    void errorMessageChanged();
    // The sheet asks the root view to close it (saved or cancelled).
    void closeRequested();
    // The analysed question was stored.
    void saved();

protected:
    void attach(AppContext &app) override;

private:
    struct SaveInputs {
        std::optional<QByteArray> imageData;
        QString note;
        QString context;
        QString url;
        int trouble = 0;
        double elapsed = 0;
        QPointer<QuestionRecord> pending;
        Clocks clocks;
    };
    static QCoro::Task<> runSave(QPointer<CaptureSheetController> self, QuestionAnalysis *analysis,
                                 QPointer<StudyStore> store, SaveInputs in);
    void setSaving(bool v);
    void setErrorMessage(const QString &v);
    void init(QuestionAnalysis *analysis, StudyStore *store, Clocks clocks, const QString &settingsFile,
              StudySession *session);
    SessionPreferences currentSession() const;
    QuestionAnalysis *m_analysis = nullptr;
    QPointer<StudyStore> m_store;
    Clocks m_clocks;
    QString m_settingsFile;
    QPointer<StudySession> m_session;
    std::optional<QByteArray> m_imageData;
    QUrl m_imageUrl;
    QString m_note;
    int m_trouble = 0;
    bool m_saving = false;
    QString m_errorMessage;
    Stopwatch m_stopwatch;
    // Inserted after a successful analysis whose store save failed: a retry saves
    // this record again instead of analysing and inserting a second one.
    QPointer<QuestionRecord> m_pendingRecord;
};
