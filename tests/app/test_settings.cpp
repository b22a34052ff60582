#include "Fakes.h"
#include "app/settings/SettingsController.h"
#include "app/theme/TavilTheme.h"

#include <gtest/gtest.h>

namespace {

struct ColourCase {
    QString status;
    bool mint;
};

class StatusColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(StatusColour, FollowsThePrefixOnly)
{
    EXPECT_EQ(SettingsController::colorForStatus(GetParam().status),
              GetParam().mint ? TavilTheme::mint() : TavilTheme::warm())
        << GetParam().status.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, StatusColour,
                         ::testing::Values(ColourCase{"Connected to Lernox Cloud.", true},
                                           ColourCase{"Connected, but the server said no.", true},
                                           ColourCase{"Lernox Cloud request failed (HTTP 503).", false},
                                           ColourCase{"connected to Lernox Cloud.", false},
                                           ColourCase{" Connected", false},
                                           ColourCase{"Could not connect to 127.0.0.1", false}));

TEST(Settings, TestSucceedsAndKeepsThePreviousStatusWhileRunning)
{
    FakeAccount account;
    FakeAnalysis analysis;
    SettingsController settings(&account, &analysis);
    EXPECT_TRUE(settings.status().isEmpty()); // no status line before a test

    analysis.testFailure = QStringLiteral("Lernox Cloud request failed (HTTP 503).");
    settings.test();
    ASSERT_TRUE(waitFor([&] { return !settings.testing(); }));
    EXPECT_EQ(settings.status(), "Lernox Cloud request failed (HTTP 503).");
    EXPECT_EQ(settings.statusColor(), TavilTheme::warm());

    analysis.testFailure.reset();
    analysis.gate.holding = true;
    settings.test();
    EXPECT_TRUE(settings.testing());
    settings.test(); // the button is disabled meanwhile
    EXPECT_EQ(settings.status(), "Lernox Cloud request failed (HTTP 503).");
    analysis.gate.release();
    ASSERT_TRUE(waitFor([&] { return !settings.testing(); }));
    EXPECT_EQ(analysis.testCalls, 2);
    EXPECT_EQ(settings.status(), "Connected to Lernox Cloud.");
    EXPECT_EQ(settings.statusColor(), TavilTheme::mint());
}

TEST(Settings, AccountRowFollowsSignInAndSignOut)
{
    FakeAccount account;
    FakeAnalysis analysis;
    account.setSignedIn();
    SettingsController settings(&account, &analysis);
    EXPECT_EQ(settings.accountText(), "ann@example.org");
    EXPECT_TRUE(settings.canSignOut());
    settings.signOut();
    ASSERT_TRUE(waitFor([&] { return !account.user(); }));
    EXPECT_EQ(settings.accountText(), "No account");
    EXPECT_FALSE(settings.canSignOut());
    settings.signOut(); // disabled: nothing more is sent
    EXPECT_EQ(account.calls.size(), 1);
}

} // namespace
