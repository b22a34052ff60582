#pragma once

#include "ScreenController.h"

#include "BankQuestionDetailController.h"
#include "BankQuestionListModel.h"
#include "AppContext.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>

class BankCloud;

// The shared question bank screen: search as you type, the result cards and the
// detail sheet of one question. Reads and writes nothing of the local store.
class BankController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(BankQuestionListModel *questions READ questions CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(BankQuestionDetailController *detail READ detail NOTIFY detailChanged)
    Q_PROPERTY(int currentIndex READ currentIndex WRITE setCurrentIndex NOTIFY currentIndexChanged)

public:
    static constexpr int resultCount = 40;
    static constexpr std::chrono::milliseconds searchDelay{350};

    // From QML: the services arrive with `app`.
    explicit BankController(QObject *parent = nullptr);
    BankController(BankCloud *cloud, Clocks clocks, QObject *parent = nullptr);
    ~BankController() override;

    QString search() const { return m_search; }
    // Every change restarts the wait; only text that stays for the whole wait is searched.
    void setSearch(const QString &text);
    BankQuestionListModel *questions() { return &m_questions; }
    const BankQuestionListModel *questions() const { return &m_questions; }
    bool loading() const { return m_loading; }
    QString errorMessage() const { return m_errorMessage; }
    // The open detail sheet, or null.
    BankQuestionDetailController *detail() const { return m_detail; }

    // The screen appeared: the first search, with the text as it is, after the wait.
    Q_INVOKABLE void appear();
    // Opens the detail sheet of the card at `row`; its image is fetched anew.
    Q_INVOKABLE void select(int row);
    // The card the keyboard is on, -1 for none.
    int currentIndex() const { return m_currentIndex; }
    void setCurrentIndex(int row);
    // Arrow keys: moves the keyboard's card by `step` (±1 sideways, ±columns up and down),
    // staying in the grid. False when the move would leave it above the first row (the
    // search field takes over there) or there is nothing to move.
    Q_INVOKABLE bool moveCurrent(int step);
    Q_INVOKABLE void closeDetail();
    // "Try again" after an error: searches the text as it is now, at once.
    Q_INVOKABLE void retry();

    // Runs the waiting search once the clock has passed its deadline, else waits on.
    // The timer calls it; tests call it after moving their clock.
    void checkSearchDue();
    // Whether a search is waiting out its delay.
    bool searchPending() const { return m_pending; }

signals:
    void searchChanged();
    void loadingChanged();
    void errorMessageChanged();
    void detailChanged();
    void currentIndexChanged();

protected:
    void attach(AppContext &app) override;

private:
    void init(BankCloud *cloud, Clocks clocks);
    void restartSearch();
    void load();
    static QCoro::Task<> runLoad(QPointer<BankController> self, BankCloud *cloud, QString query, quint64 generation);
    void setLoading(bool v);
    void setErrorMessage(const QString &v);
    BankCloud *m_cloud = nullptr;
    Clocks m_clocks;
    QString m_search;
    BankQuestionListModel m_questions;
    bool m_loading = false;
    QString m_errorMessage;
    QPointer<BankQuestionDetailController> m_detail;
    QTimer m_searchTimer;
    bool m_pending = false;
    std::chrono::steady_clock::time_point m_deadline;
    // Bumped by every restart: a reply of an earlier search is dropped, so an older
    // request never replaces a newer one's results or error.
    quint64 m_generation = 0;
    int m_currentIndex = -1;
};
