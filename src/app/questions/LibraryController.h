#pragma once

#include "ScreenController.h"

#include "AppContext.h"
#include "QuestionListModel.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

class QuestionAnalysis;
class QuestionRecord;
class RelativeTime;
class StudyStore;

// The question library: every question as a tile, narrowed by the search text and
// "Trouble only", with Re-analyse and Delete on each. The current tile is kept here.
class LibraryController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QuestionListModel *questions READ questions NOTIFY appChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(bool troubleOnly READ troubleOnly WRITE setTroubleOnly NOTIFY troubleOnlyChanged)
    Q_PROPERTY(bool storeEmpty READ storeEmpty NOTIFY storeEmptyChanged)
    Q_PROPERTY(int currentIndex READ currentIndex WRITE setCurrentIndex NOTIFY currentIndexChanged)

public:
    // From QML: the services arrive with `app`.
    explicit LibraryController(QObject *parent = nullptr);
    LibraryController(StudyStore *store, QuestionAnalysis *analysis, RelativeTime *relativeTime,
                      QObject *parent = nullptr);
    ~LibraryController() override;

    QuestionListModel *questions() const { return m_questions; }
    QString search() const;
    void setSearch(const QString &v);
    bool troubleOnly() const;
    void setTroubleOnly(bool v);
    // The empty-state panel: only when the store holds no question at all.
    bool storeEmpty() const;

    // The row of `questions` the keyboard is on, -1 for none. It stays with its tile while
    // rows come and go above it; when its question leaves, the tile taking its row (or the
    // new last one) becomes current. A change the rows bring is announced on the next turn
    // of the event loop, once every view of `questions` has taken the rows' change.
    int currentIndex() const;
    // Clamped to the rows; -1 for none.
    void setCurrentIndex(int row);

    // Starts a new analysis of the question and returns at once; the tile spins until it ends.
    Q_INVOKABLE void reanalyse(const QString &questionId);
    // Removes the question from the store at once; its practice attempts stay.
    Q_INVOKABLE void remove(const QString &questionId);
    // The same for a row of `questions`, as the grid's keys and menu know it.
    Q_INVOKABLE void reanalyseAt(int row);
    Q_INVOKABLE void removeAt(int row);
    // The id of a row of `questions` (empty past the end): a menu keeps it while it is open.
    Q_INVOKABLE QString idAt(int row) const;

signals:
    void searchChanged();
    void troubleOnlyChanged();
    void storeEmptyChanged();
    void currentIndexChanged();
    // One re-analysis has ended (also when its question was deleted meanwhile).
    void reanalysisFinished(const QString &questionId);

protected:
    void attach(AppContext &app) override;
    void init(StudyStore *store, QuestionAnalysis *analysis, RelativeTime *relativeTime);

private:
    static QCoro::Task<> runReanalysis(QPointer<LibraryController> self, QPointer<StudyStore> store,
                                       QuestionAnalysis *analysis, QuestionRecord *question);
    QuestionRecord *find(const QString &questionId) const;
    void followRows();
    void announceCurrentLater();
    void announceCurrent();

    QPointer<StudyStore> m_store;
    QuestionAnalysis *m_analysis = nullptr;
    QuestionListModel *m_questions = nullptr;
    bool m_storeEmpty = true;
    // While the rows are empty, 0 means the first tile becomes current when rows come.
    int m_currentIndex = -1;
    int m_announcedIndex = -1;
    bool m_announcePending = false;
};
