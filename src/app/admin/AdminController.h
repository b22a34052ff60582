#pragma once

#include "ScreenController.h"

#include "AdminEntryListModel.h"
#include "AppContext.h"
#include "core/CloudRecords.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

class AdminCloud;

// The admin dashboard: the overview's four figures and three lists, read-only.
// A reload keeps whatever is shown until its answer arrives.
class AdminController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasOverview READ hasOverview NOTIFY overviewChanged)
    Q_PROPERTY(QVariantList metrics READ metrics NOTIFY overviewChanged)
    Q_PROPERTY(AdminEntryListModel *moderation READ moderation CONSTANT)
    Q_PROPERTY(AdminEntryListModel *safety READ safety CONSTANT)
    Q_PROPERTY(AdminEntryListModel *users READ users CONSTANT)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY stateChanged)

public:
    // From QML: the services arrive with `app`.
    explicit AdminController(QObject *parent = nullptr);
    explicit AdminController(AdminCloud *cloud, QObject *parent = nullptr);

    const std::optional<AdminOverview> &overview() const { return m_overview; }
    bool hasOverview() const { return m_overview.has_value(); }
    // Four maps {label, value}: "Users", "Active plans", "Estimated MRR", "Stripe available".
    QVariantList metrics() const;
    AdminEntryListModel *moderation() { return &m_moderation; }
    AdminEntryListModel *safety() { return &m_safety; }
    AdminEntryListModel *users() { return &m_users; }
    QString errorMessage() const { return m_errorMessage; }
    bool loading() const { return m_loading; }
    // Nothing loaded and no error yet: "Loading protected admin data…".
    bool showsProgress() const { return !m_overview && m_errorMessage.isEmpty(); }

    // On appearing and on refresh; a newer load's answer always wins over an older one's.
    Q_INVOKABLE void load();

    static QVariantList metricsOf(const AdminOverview &overview);

signals:
    void overviewChanged();
    void errorMessageChanged();
    void loadingChanged();
    void stateChanged();

protected:
    void attach(AppContext &app) override;

private:
    static QCoro::Task<> runLoad(QPointer<AdminController> self, AdminCloud *cloud, quint64 generation);
    void setOverview(std::optional<AdminOverview> overview);
    void setErrorMessage(const QString &v);
    void setLoading(bool v);
    AdminCloud *m_cloud = nullptr;
    std::optional<AdminOverview> m_overview;
    AdminEntryListModel m_moderation;
    AdminEntryListModel m_safety;
    AdminEntryListModel m_users;
    QString m_errorMessage;
    bool m_loading = false;
    quint64 m_generation = 0;
};
