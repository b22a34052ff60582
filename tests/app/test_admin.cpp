// The admin dashboard's controller against a fake cloud.
#include "app/services/AdminCloud.h"
#include "app/admin/AdminController.h"
#include "Fakes.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Three users (one with an empty name and no labels), two moderation entries listed newest first,
// and three safety rows including a zero-strike one; the tests expect every list in exactly this
// order, so the controller must not sort.
AdminOverview sampleOverview()
{
    AdminOverview o;
    o.userCount = 3;
    o.activeSubscriptions = 1;
    o.estimatedMonthlyRevenue = 1234.4;
    o.availableBalance = 12.3;
    o.users = {
        {"u1", "ada@example.org", "Ada", {"admin", "beta"}, true, "2026-12-01T09:00:00.000+00:00"},
        {"u2", "bo@example.org", "", {}, false, "2026-12-02T09:00:00.000+00:00"},
        {"u3", "cy@example.org", "Cy", {"admin"}, true, "2026-12-03T09:00:00.000+00:00"},
    };
    o.moderation = {
        {"m2", "u2", "violence", "The image shows violence.", "2026-12-05T10:00:00.000+00:00"},
        {"m1", "u3", "not-a-question", "No question could be read.", "2026-12-04T10:00:00.000+00:00"},
    };
    // Each safety row reads user id, strike count, status and flag; the flag shows up as the
    // FlaggedRole column.
    o.safety = {{"u2", 2, "blocked", true}, {"u3", 1, "warned", false}, {"u9", 0, "cleared", false}};
    return o;
}

// Answers with `reply` or fails with `failure`; each request can be held.
class FakeAdminCloud : public AdminCloud {
public:
    // Empty makes the call throw `failure` instead of answering.
    std::optional<AdminOverview> reply;
    QString failure = QStringLiteral("Only administrators can open the admin overview.");
    // Read at call time: only requests made while this is true wait for a release.
    bool hold = false;
    int calls = 0;
    int answered = 0;
    // One gate per request in call order, so a test can release an older or newer request by
    // index.
    QList<std::shared_ptr<Gate>> gates;

    QCoro::Task<AdminOverview> adminOverview() override
    {
        ++calls;
        auto gate = std::make_shared<Gate>();
        gate->holding = hold;
        gates.append(gate);
        // Captured before suspending, so changing `reply` afterwards affects only later requests;
        // the first load in AnOlderAnswerNeverReplacesANewerOne still fails after `reply` is set.
        const std::optional<AdminOverview> answer = reply; // as it was when asked
        co_await gate->pass();
        // Counts finished requests, failures included; tests wait on it when `loading()` cannot
        // tell which answer arrived.
        ++answered;
        if (!answer)
            throw lernox::Error(failure);
        co_return *answer;
    }
};

// Reads one role from every row as text; boolean roles come out as "true" or "false" through
// QVariant.
QStringList column(AdminEntryListModel *model, int role)
{
    QStringList out;
    for (int row = 0; row < model->rowCount(); ++row)
        out << model->data(model->index(row), role).toString();
    return out;
}

TEST(Admin, ShowsTheOverviewInTheServersOrder)
{
    FakeAdminCloud cloud;
    cloud.reply = sampleOverview();
    // Holding the request keeps the controller in its loading state long enough to observe it.
    cloud.hold = true;
    AdminController admin(&cloud);
    // Progress shows before the first load, while there is neither an overview nor an error.
    EXPECT_TRUE(admin.showsProgress());
    admin.load();
    EXPECT_TRUE(admin.loading());
    EXPECT_TRUE(admin.showsProgress());
    cloud.gates.last()->release();
    ASSERT_TRUE(waitFor([&] { return !admin.loading(); }));
    ASSERT_TRUE(admin.hasOverview());
    EXPECT_FALSE(admin.showsProgress());
    EXPECT_TRUE(admin.errorMessage().isEmpty());

    QStringList metrics;
    for (const QVariant &m : admin.metrics())
        metrics << m.toMap().value("label").toString() + "=" + m.toMap().value("value").toString();
    // Revenue is rounded to whole dollars (1234.4 gives "$1234"), while the balance keeps two
    // decimals (12.3 gives "$12.30").
    EXPECT_EQ(metrics, QStringList({"Users=3", "Active plans=1", "Estimated MRR=$1234", "Stripe available=$12.30"}));

    using R = AdminEntryListModel::Role;
    EXPECT_EQ(column(admin.moderation(), R::KeyRole), QStringList({"m2", "m1"}));
    EXPECT_EQ(column(admin.moderation(), R::TitleRole), QStringList({"violence", "not-a-question"}));
    EXPECT_EQ(column(admin.moderation(), R::TrailingRole),
              QStringList({"2026-12-05T10:00:00.000+00:00", "2026-12-04T10:00:00.000+00:00"}));
    EXPECT_EQ(column(admin.moderation(), R::DetailRole),
              QStringList({"The image shows violence.", "No question could be read."}));
    EXPECT_EQ(column(admin.moderation(), R::SubtitleRole), QStringList({"User u2", "User u3"}));

    EXPECT_EQ(column(admin.safety(), R::TitleRole), QStringList({"u2", "u3", "u9"}));
    EXPECT_EQ(column(admin.safety(), R::SubtitleRole), QStringList({"blocked", "warned", "cleared"}));
    // A count of 1 takes the singular "strike"; 0 and 2 take the plural.
    EXPECT_EQ(column(admin.safety(), R::TrailingRole), QStringList({"2 strikes", "1 strike", "0 strikes"}));
    EXPECT_EQ(column(admin.safety(), R::FlaggedRole), QStringList({"true", "false", "false"}));

    // An empty name shows the email twice; no labels show an empty text.
    EXPECT_EQ(column(admin.users(), R::KeyRole), QStringList({"u1", "u2", "u3"}));
    EXPECT_EQ(column(admin.users(), R::TitleRole), QStringList({"Ada", "bo@example.org", "Cy"}));
    EXPECT_EQ(column(admin.users(), R::SubtitleRole),
              QStringList({"ada@example.org", "bo@example.org", "cy@example.org"}));
    EXPECT_EQ(column(admin.users(), R::TrailingRole), QStringList({"admin, beta", "", "admin"}));
    // Active users get the checkmark symbol and inactive ones the cross.
    EXPECT_EQ(column(admin.users(), R::SymbolRole),
              QStringList({"checkmark.circle.fill", "xmark.circle.fill", "checkmark.circle.fill"}));
}

TEST(Admin, MetricFormats)
{
    // Rounding cases: 1234.6 gives "$1235", 49.5 gives "$50", 1999.999 gives "$2000.00", 0.005
    // gives "$0.01", and negatives keep their sign after the dollar sign.
    const struct {
        double revenue, balance;
        const char *mrr, *available;
    } cases[] = {
        {1234.4, 12.3, "$1234", "$12.30"}, {1234.6, 0, "$1235", "$0.00"}, {0, 1999.999, "$0", "$2000.00"},
        {49.5, 0.005, "$50", "$0.01"},     {-3.2, -0.5, "$-3", "$-0.50"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mrr);
        AdminOverview o;
        o.userCount = 1200;
        o.activeSubscriptions = 0;
        o.estimatedMonthlyRevenue = c.revenue;
        o.availableBalance = c.balance;
        // metricsOf is static, so formatting is checked without a controller or a cloud.
        const QVariantList m = AdminController::metricsOf(o);
        ASSERT_EQ(m.size(), 4);
        EXPECT_EQ(m[0].toMap().value("value").toString(), "1200");
        EXPECT_EQ(m[1].toMap().value("value").toString(), "0");
        EXPECT_EQ(m[2].toMap().value("value").toString(), c.mrr);
        EXPECT_EQ(m[3].toMap().value("value").toString(), c.available);
    }
}

TEST(Admin, EmptyListsAreEmpty)
{
    FakeAdminCloud cloud;
    // A default overview: zero counts and empty lists, yet still all four metrics.
    cloud.reply = AdminOverview{};
    AdminController admin(&cloud);
    admin.load();
    ASSERT_TRUE(waitFor([&] { return !admin.loading(); }));
    ASSERT_TRUE(admin.hasOverview());
    EXPECT_EQ(admin.moderation()->rowCount(), 0);
    EXPECT_EQ(admin.safety()->rowCount(), 0);
    EXPECT_EQ(admin.users()->rowCount(), 0);
    EXPECT_EQ(admin.metrics().size(), 4);
}

TEST(Admin, ReloadKeepsWhatIsShownUntilItsAnswerArrives)
{
    FakeAdminCloud cloud;
    // `reply` is unset, so the first load fails with the default refusal.
    AdminController admin(&cloud);

    // A refusal: the error alone, no progress.
    admin.load();
    ASSERT_TRUE(waitFor([&] { return !admin.loading(); }));
    EXPECT_FALSE(admin.hasOverview());
    EXPECT_FALSE(admin.showsProgress());
    EXPECT_EQ(admin.errorMessage(), "Only administrators can open the admin overview.");

    // The reload keeps the error while it runs; its success removes it.
    cloud.reply = sampleOverview();
    cloud.hold = true;
    admin.load();
    EXPECT_TRUE(admin.loading());
    EXPECT_EQ(admin.errorMessage(), "Only administrators can open the admin overview.");
    cloud.gates.last()->release();
    ASSERT_TRUE(waitFor([&] { return !admin.loading(); }));
    EXPECT_TRUE(admin.errorMessage().isEmpty());
    ASSERT_TRUE(admin.hasOverview());

    // Another reload keeps the overview while it runs; a failure then replaces it with the error.
    cloud.reply.reset();
    cloud.failure = "The network connection was lost.";
    // Counts list resets so that the running reload can be shown not to touch the shown users.
    QSignalSpy resets(admin.users(), &QAbstractItemModel::modelReset);
    admin.load();
    EXPECT_TRUE(admin.hasOverview());
    EXPECT_EQ(admin.users()->rowCount(), 3);
    EXPECT_EQ(resets.count(), 0);
    cloud.gates.last()->release();
    ASSERT_TRUE(waitFor([&] { return !admin.loading(); }));
    EXPECT_FALSE(admin.hasOverview());
    // A failed load clears the lists along with the overview.
    EXPECT_EQ(admin.users()->rowCount(), 0);
    EXPECT_EQ(admin.errorMessage(), "The network connection was lost.");
}

TEST(Admin, AnOlderAnswerNeverReplacesANewerOne)
{
    FakeAdminCloud cloud;
    cloud.hold = true;
    AdminController admin(&cloud);
    admin.load(); // will fail
    AdminOverview newer = sampleOverview();
    newer.userCount = 7;
    cloud.reply = newer;
    admin.load();
    // The newer request is answered first and must end loading on its own, even with the older one
    // still pending.
    cloud.gates[1]->release();
    ASSERT_TRUE(waitFor([&] { return cloud.answered == 1; }));
    EXPECT_FALSE(admin.loading());
    ASSERT_TRUE(admin.hasOverview());
    // The older request now fails; it must neither clear the overview with 7 users nor set an
    // error.
    cloud.gates[0]->release();
    ASSERT_TRUE(waitFor([&] { return cloud.answered == 2; }));
    ASSERT_TRUE(admin.hasOverview());
    EXPECT_EQ(admin.overview()->userCount, 7);
    EXPECT_TRUE(admin.errorMessage().isEmpty());
}

} // namespace
