/*
 * Loads the admin overview from the cloud and shows it as metric rows and three entry lists:
 * moderation, safety and users. load() sets loading and starts runLoad with a new generation. When
 * the answer comes, runLoad replaces the overview, the error message and the loading flag, unless
 * a newer load began first. Changes to the overview or the error re-emit as stateChanged.
 */
#include "AdminController.h"

#include "AdminCloud.h"
#include "core/Error.h"

#include <QVariantMap>

// No cloud until attach supplies one; a load before then ends in an error message.
AdminController::AdminController(QObject *parent) : AdminController(nullptr, parent)
{}

// The three list models are members parented to this controller.
AdminController::AdminController(AdminCloud *cloud, QObject *parent) :
    ScreenController(parent), m_cloud(cloud), m_moderation(this), m_safety(this), m_users(this)
{
    connect(this, &AdminController::overviewChanged, this, &AdminController::stateChanged);
    connect(this, &AdminController::errorMessageChanged, this, &AdminController::stateChanged);
}

void AdminController::attach(AppContext &app)
{
    m_cloud = app.adminCloud();
}

QVariantList AdminController::metrics() const
{
    return m_overview ? metricsOf(*m_overview) : QVariantList();
}

// Four label and value rows. MRR shows whole dollars (1234.6 gives "$1235"), the balance two
// decimals (12.3 gives "$12.30"), and neither has thousands separators.
QVariantList AdminController::metricsOf(const AdminOverview &o)
{
    auto metric = [](const QString &label, const QString &value) {
        return QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
    };
    return {
        metric(QStringLiteral("Users"), QString::number(o.userCount)),
        metric(QStringLiteral("Active plans"), QString::number(o.activeSubscriptions)),
        metric(QStringLiteral("Estimated MRR"), QString::asprintf("$%.0f", o.estimatedMonthlyRevenue)),
        metric(QStringLiteral("Stripe available"), QString::asprintf("$%.2f", o.availableBalance)),
    };
}

// Each load bumps the generation, so only the latest request's answer is applied.
void AdminController::load()
{
    // Nothing is cleared: the last overview or error stays until the answer.
    setLoading(true);
    runLoad(this, m_cloud, ++m_generation);
}

QCoro::Task<> AdminController::runLoad(QPointer<AdminController> self, AdminCloud *cloud, quint64 generation)
{
    std::optional<AdminOverview> overview;
    QString failure;
    try {
        // A missing cloud is reported through the same path as a failed request.
        if (!cloud)
            throw lernox::Error(QStringLiteral("Lernox Cloud is not available."));
        overview = co_await cloud->adminOverview();
    } catch (...) {
        failure = errorDescription(std::current_exception());
        // An empty description is replaced so the screen never shows a blank error.
        if (failure.isEmpty())
            failure = QStringLiteral("Lernox Cloud could not load the admin overview.");
    }
    // Dropped if the controller is gone or a newer load has started.
    if (!self || self->m_generation != generation)
        co_return;
    // On failure the overview becomes empty, which empties all three lists, and the error is set;
    // on success the error is cleared.
    self->setOverview(std::move(overview));
    self->setErrorMessage(failure);
    self->setLoading(false);
}

// Emits overviewChanged on every call, even when the value is unchanged.
void AdminController::setOverview(std::optional<AdminOverview> overview)
{
    m_overview = std::move(overview);
    m_moderation.setEntries(m_overview ? AdminEntryListModel::moderationEntries(m_overview->moderation)
                                       : QList<AdminEntryListModel::Entry>());
    m_safety.setEntries(m_overview ? AdminEntryListModel::safetyEntries(m_overview->safety)
                                   : QList<AdminEntryListModel::Entry>());
    m_users.setEntries(m_overview ? AdminEntryListModel::userEntries(m_overview->users)
                                  : QList<AdminEntryListModel::Entry>());
    emit overviewChanged();
}

void AdminController::setErrorMessage(const QString &v)
{
    if (v == m_errorMessage)
        return;
    m_errorMessage = v;
    emit errorMessageChanged();
}

void AdminController::setLoading(bool v)
{
    if (v == m_loading)
        return;
    m_loading = v;
    emit loadingChanged();
}
