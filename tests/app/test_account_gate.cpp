/*
 * Tests AccountGateController against FakeAccount: when submit is enabled, what sign-in and
 * account creation send, how server errors appear, and how the working state, mode switches and
 * repeated presses behave. Each test submits, then polls with waitFor until `working` is false
 * before it reads the fake's recorded calls.
 */
#include "app/account/AccountGateController.h"
#include "Fakes.h"

#include <gtest/gtest.h>

namespace {

// One row of the enablement table; `label` is printed on failure to name the row.
struct EnablementCase {
    const char *label;
    QString email;
    QString password;
    bool enabled;
};

class GateEnablement : public ::testing::TestWithParam<EnablementCase> {};

// By the table's rows, submit is enabled by a non-empty email (spaces count) together with a
// password of at least 8 characters.
TEST_P(GateEnablement, FollowsEmailAndPasswordLength)
{
    FakeAccount account;
    AccountGateController gate(&account);
    gate.setEmail(GetParam().email);
    gate.setPassword(GetParam().password);
    EXPECT_EQ(gate.canSubmit(), GetParam().enabled) << GetParam().label;
}

// Seven of these make 14 UTF-16 units yet stay disabled, while eight enable submit. The minimum is
// therefore counted in characters, not code units.
const QString combiningE = QStringLiteral("e\u0301"); // one character, two UTF-16 units

INSTANTIATE_TEST_SUITE_P(
    Table, GateEnablement,
    ::testing::Values(EnablementCase{"7 characters", "ann@example.org", "1234567", false},
                      EnablementCase{"8 characters", "ann@example.org", "12345678", true},
                      EnablementCase{"empty email", "", "12345678", false},
                      EnablementCase{"email of spaces", "   ", "12345678", true},
                      EnablementCase{"empty password", "ann@example.org", "", false},
                      EnablementCase{"7 characters in 14 units", "a@b.c", combiningE.repeated(7), false},
                      EnablementCase{"8 characters in 16 units", "a@b.c", combiningE.repeated(8), true},
                      EnablementCase{"spaces count", "a@b.c", "  123456", true}));

// Mode 1 is the create form, as its title shows. Whitespace around the name and email, including
// tabs and line breaks, is trimmed, while the password goes out exactly as typed, spaces included.
TEST(AccountGate, CreateAccountTrimsNameAndEmailButNotPassword)
{
    FakeAccount account;
    AccountGateController gate(&account);
    gate.setMode(1);
    EXPECT_EQ(gate.submitTitle(), "Create account");
    gate.setName(" \tAnn Lee\n ");
    gate.setEmail("\n ann@example.org  ");
    gate.setPassword(" secret pw ");
    gate.submit();
    ASSERT_TRUE(waitFor([&] { return !gate.working(); }));
    ASSERT_EQ(account.calls.size(), 1);
    EXPECT_EQ(account.calls[0].op, "createAccount");
    EXPECT_EQ(account.calls[0].name, "Ann Lee");
    EXPECT_EQ(account.calls[0].email, "ann@example.org");
    EXPECT_EQ(account.calls[0].password, " secret pw ");
    EXPECT_TRUE(gate.message().isEmpty());
}

// An email of only spaces passes the enablement rule but is trimmed to empty before it is sent.
// The server's failure text becomes the message word for word.
TEST(AccountGate, SignInSendsBlankEmailAsEmptyAndShowsTheServerMessage)
{
    FakeAccount account;
    account.failure = QStringLiteral("Invalid credentials. Please check the email and password.");
    AccountGateController gate(&account);
    EXPECT_EQ(gate.submitTitle(), "Sign in");
    gate.setName("ignored in sign-in");
    gate.setEmail("   ");
    gate.setPassword("password1 ");
    gate.submit();
    ASSERT_TRUE(waitFor([&] { return !gate.working(); }));
    ASSERT_EQ(account.calls.size(), 1);
    EXPECT_EQ(account.calls[0].op, "signIn");
    EXPECT_EQ(account.calls[0].email, "");
    EXPECT_EQ(account.calls[0].password, "password1 ");
    EXPECT_EQ(gate.message(), *account.failure);
    // The fields stay for a correction.
    EXPECT_EQ(gate.email(), "   ");
    EXPECT_EQ(gate.password(), "password1 ");
    EXPECT_FALSE(account.user().has_value());
}

TEST(AccountGate, EmptyNameIsAllowedInCreateMode)
{
    FakeAccount account;
    AccountGateController gate(&account);
    gate.setMode(1);
    gate.setEmail("a@b.c");
    gate.setPassword("12345678");
    EXPECT_TRUE(gate.canSubmit());
    gate.submit();
    ASSERT_TRUE(waitFor([&] { return !gate.working(); }));
    ASSERT_EQ(account.calls.size(), 1);
    EXPECT_EQ(account.calls[0].name, "");
}

// The fake holds the request at its gate, so the second submit arrives while working. Only one
// call is recorded, and submit is enabled again once the held request completes.
TEST(AccountGate, WorkingDisablesTheButtonSoADoublePressSendsOneRequest)
{
    FakeAccount account;
    account.gate.holding = true;
    AccountGateController gate(&account);
    gate.setEmail("a@b.c");
    gate.setPassword("12345678");
    gate.submit();
    EXPECT_TRUE(gate.working());
    EXPECT_FALSE(gate.canSubmit());
    gate.submit();
    account.gate.release();
    ASSERT_TRUE(waitFor([&] { return !gate.working(); }));
    EXPECT_EQ(account.calls.size(), 1);
    EXPECT_TRUE(account.user().has_value());
    EXPECT_TRUE(gate.canSubmit());
}

// After a failed create, switching to sign-in keeps all three fields but clears the message. The
// later submits show that the message is emptied when a new submit starts and stays empty when the
// request succeeds.
TEST(AccountGate, ModeSwitchKeepsFieldsAndDropsTheOtherFormsMessage)
{
    FakeAccount account;
    account.failure = QStringLiteral("A user with the same email already exists.");
    AccountGateController gate(&account);
    gate.setMode(1);
    gate.setName("Ann");
    gate.setEmail("ann@example.org");
    gate.setPassword("12345678");
    gate.submit();
    ASSERT_TRUE(waitFor([&] { return !gate.working(); }));
    ASSERT_FALSE(gate.message().isEmpty());
    gate.setMode(0);
    EXPECT_EQ(gate.mode(), 0);
    EXPECT_EQ(gate.name(), "Ann");
    EXPECT_EQ(gate.email(), "ann@example.org");
    EXPECT_EQ(gate.password(), "12345678");
    EXPECT_TRUE(gate.message().isEmpty());
    // A new submit clears the message first.
    gate.submit();
    ASSERT_TRUE(waitFor([&] { return !gate.working(); }));
    ASSERT_FALSE(gate.message().isEmpty());
    account.failure.reset();
    gate.submit();
    EXPECT_TRUE(gate.message().isEmpty());
    ASSERT_TRUE(waitFor([&] { return !gate.working(); }));
    EXPECT_EQ(account.calls.last().op, "signIn");
}

} // namespace
