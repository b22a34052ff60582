// Accounts and the kept session: sign-in, restore, sign-out, and where the session lives.
#include "cloud/AppwriteService.h"
#include "support/Async.h"
#include "support/QtPrinters.h"
#include "FakeAppwrite.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using test_support::runTask;
using test_support::waitFor;

namespace {

// Returns the permission and special-mode bits of path, or 0 when stat fails, so a missing file
// never passes a 0600 check.
mode_t fileMode(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Each test has one account whose only label is "beta", and makeService can be called several
// times over the same transport and session file to play successive starts of the app.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        fake.accounts.append({"u1", "ada@example.com", "correct horse", "Ada", {"beta"}});
        transport = std::make_shared<DirectTransport>(fake.handler());
    }

    // Right after construction a restore must be in progress; the helper then waits until it ends,
    // so the returned service has settled whether a user is signed in.
    std::unique_ptr<AppwriteService> makeService()
    {
        auto service = std::make_unique<AppwriteService>(QUrl("http://127.0.0.1:1/v1"), "lernox", "tavil-api",
                                                         transport, std::make_shared<FileSessionStore>(sessionPath()));
        EXPECT_TRUE(service->isRestoringSession());
        EXPECT_TRUE(waitFor([&] { return !service->isRestoringSession(); }));
        return service;
    }
    // The data directory does not exist at first, so saving the session has to create it.
    QString sessionPath() const { return dir.filePath("data/cloud-session"); }
    QByteArray storedFile() const
    {
        QFile file(sessionPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    FakeAppwrite fake;
    std::shared_ptr<DirectTransport> transport;
};

TEST_F(SessionTest, SignInRestoreSignOut)
{
    auto first = makeService();
    EXPECT_FALSE(first->user());
    // The spy is made after the restore has finished, so it counts only the change that signIn
    // causes.
    QSignalSpy userChanged(first.get(), &AppwriteService::userChanged);

    runTask(first->signIn("ada@example.com", "correct horse"));
    ASSERT_TRUE(first->user());
    // isAdmin is false because the account's labels hold only "beta".
    EXPECT_EQ(*first->user(), (LernoxUser{"u1", "ada@example.com", "Ada", false}));
    EXPECT_EQ(userChanged.count(), 1);
    EXPECT_TRUE(first->isSignedIn());

    // Kept in a file only its owner may read, holding the token the server handed out.
    ASSERT_TRUE(QFileInfo::exists(sessionPath()));
    EXPECT_EQ(fileMode(sessionPath()), mode_t(0600));
    EXPECT_TRUE(storedFile().contains(fake.sessions.firstKey()));

    // A new start restores the session without asking for the password.
    auto second = makeService();
    ASSERT_TRUE(second->user());
    EXPECT_EQ(second->user()->id, "u1");

    runTask(second->signOut());
    EXPECT_FALSE(second->user());
    EXPECT_FALSE(QFileInfo::exists(sessionPath()));
    EXPECT_TRUE(fake.sessions.isEmpty()); // ended on the server too

    auto third = makeService();
    EXPECT_FALSE(third->user());
}

// With the fallback header off, the fake hands out only a cookie; its token contains '+' or '/',
// so the cookie is stored percent-encoded, and a restored service must send that exact text back
// in its Cookie header.
TEST_F(SessionTest, CookieIsReplayedByteForByte)
{
    fake.sendFallbackHeader = false;
    auto service = makeService();
    runTask(service->signIn("ada@example.com", "correct horse"));
    const QByteArray token = fake.sessions.firstKey();
    ASSERT_TRUE(token.contains('+') || token.contains('/'));
    const QByteArray cookie = "a_session_lernox=" + token.toPercentEncoding();
    EXPECT_TRUE(storedFile().contains(cookie));

    auto restored = makeService();
    ASSERT_TRUE(restored->user());
    // The last request is one the restored service made while coming up signed in.
    EXPECT_EQ(fake.requests.last().header("Cookie"), cookie);
}

TEST_F(SessionTest, StartWithoutSessionIsSignedOutQuietly)
{
    auto service = makeService();
    EXPECT_FALSE(service->user());
    EXPECT_TRUE(fake.requests.isEmpty()); // nothing stored, nothing to ask
}

// Clearing the fake's sessions makes the stored token invalid; the next start must come up signed
// out and delete the file rather than keep a dead session.
TEST_F(SessionTest, ExpiredSessionIsForgotten)
{
    auto service = makeService();
    runTask(service->signIn("ada@example.com", "correct horse"));
    fake.sessions.clear(); // expired or deleted elsewhere
    auto next = makeService();
    EXPECT_FALSE(next->user());
    EXPECT_FALSE(QFileInfo::exists(sessionPath()));
}

// A network failure during restore leaves the user signed out but keeps the file, so the session
// can be tried again once the network is back.
TEST_F(SessionTest, OfflineStartKeepsTheSessionForLater)
{
    auto service = makeService();
    runTask(service->signIn("ada@example.com", "correct horse"));
    transport->failure = net::HttpError(net::HttpError::Kind::ConnectionRefused, "refused");
    auto offline = makeService();
    EXPECT_FALSE(offline->user());
    EXPECT_TRUE(QFileInfo::exists(sessionPath()));

    // Signing in again while that old session is still held must not be refused as "already signed in".
    transport->failure.reset();
    runTask(offline->signIn("ada@example.com", "correct horse"));
    EXPECT_TRUE(offline->user());
}

// A timeout while ending the server session still clears the local user and the file.
TEST_F(SessionTest, SignOutOfflineStillSignsOut)
{
    auto service = makeService();
    runTask(service->signIn("ada@example.com", "correct horse"));
    transport->failure = net::HttpError(net::HttpError::Kind::TimedOut, "timed out");
    runTask(service->signOut());
    EXPECT_FALSE(service->user());
    EXPECT_FALSE(QFileInfo::exists(sessionPath()));
}

// A refused login keeps the server's status, type and text, and writes no session file.
TEST_F(SessionTest, WrongPasswordShowsTheServerMessage)
{
    auto service = makeService();
    try {
        runTask(service->signIn("ada@example.com", "wrong password"));
        FAIL();
    } catch (const AppwriteError &error) {
        EXPECT_EQ(error.status(), 401);
        EXPECT_EQ(error.type(), "user_invalid_credentials");
        EXPECT_EQ(error.description(), "Invalid credentials. Please check the email and password.");
    }
    EXPECT_FALSE(service->user());
    EXPECT_FALSE(QFileInfo::exists(sessionPath()));
}

TEST_F(SessionTest, EmailAndPasswordPassUnchanged)
{
    auto service = makeService();
    // The leading space is not trimmed, so no account matches and sign-in throws; the body shows
    // both values exactly as given.
    EXPECT_THROW(runTask(service->signIn(" ada@example.com", "correct horse")), AppwriteError);
    const QJsonObject body = QJsonDocument::fromJson(fake.requests.last().body).object();
    EXPECT_EQ(body, (QJsonObject{{"email", " ada@example.com"}, {"password", "correct horse"}}));
}

// createAccount also signs in. Its first request carries a userId of 20 lowercase hex digits, the
// format appwriteUniqueId produces; it is the first request because the empty store made the
// restore send nothing.
TEST_F(SessionTest, CreateAccountThenSignIn)
{
    auto service = makeService();
    runTask(service->createAccount("Grace", "grace@example.com", "hopper1906"));
    ASSERT_TRUE(service->user());
    EXPECT_EQ(service->user()->email, "grace@example.com");
    EXPECT_EQ(service->user()->name, "Grace");
    const QJsonObject created = QJsonDocument::fromJson(fake.requests.at(0).body).object();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{20}$").match(created.value("userId").toString()).hasMatch())
        << created.value("userId").toString().toStdString();
}

// A second account with Ada's email is refused with 409 and leaves nobody signed in.
TEST_F(SessionTest, DuplicateEmailIsRefused)
{
    auto service = makeService();
    try {
        runTask(service->createAccount("Ada", "ada@example.com", "another one"));
        FAIL();
    } catch (const AppwriteError &error) {
        EXPECT_EQ(error.status(), 409);
        EXPECT_EQ(error.description(), "A user with the same id, email, or phone already exists in this project.");
    }
    EXPECT_FALSE(service->user());
}

TEST_F(SessionTest, CreatedAccountStaysWhenSignInFails)
{
    auto service = makeService();
    // The server loses the login: creation works, the session request fails.
    auto inner = fake.handler();
    // The wrapper answers the email-login path with 429 and forwards every other request to the
    // fake, so account creation still reaches the server.
    auto failingLogin =
        std::make_shared<DirectTransport>([inner](net::ServerRequest request) -> QCoro::Task<net::HttpResponse> {
            if (request.path == "/v1/account/sessions/email")
                co_return FakeAppwrite::error(429, "general_rate_limit_exceeded",
                                              "Rate limit for the current endpoint has been exceeded.");
            co_return co_await inner(std::move(request));
        });
    // This service shares the session file but uses the wrapping transport.
    AppwriteService other(QUrl("http://127.0.0.1:1/v1"), "lernox", "tavil-api", failingLogin,
                          std::make_shared<FileSessionStore>(sessionPath()));
    ASSERT_TRUE(waitFor([&] { return !other.isRestoringSession(); }));
    try {
        runTask(other.createAccount("Lin", "lin@example.com", "password1"));
        FAIL();
    } catch (const AppwriteError &error) {
        EXPECT_EQ(error.status(), 429);
    }
    EXPECT_FALSE(other.user());
    // The account remains on the server even though the sign-in after it failed.
    EXPECT_EQ(fake.accounts.last().email, "lin@example.com");
}

// Every request carries the project, response format and JSON content type, an SDK name and
// version, and no Origin or Referer.
TEST_F(SessionTest, HeadersOfANativeClient)
{
    auto service = makeService();
    runTask(service->signIn("ada@example.com", "correct horse"));
    for (const net::HttpRequest &request : transport->sent) {
        EXPECT_EQ(request.header("X-Appwrite-Project"), "lernox");
        EXPECT_EQ(request.header("X-Appwrite-Response-Format"), "1.6.0");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("x-sdk-name"), "Lernox");
        EXPECT_FALSE(request.header("x-sdk-version").isEmpty());
        EXPECT_TRUE(request.header("Origin").isEmpty());
        EXPECT_TRUE(request.header("Referer").isEmpty());
    }
    EXPECT_EQ(transport->sent.at(0).url, QUrl("http://127.0.0.1:1/v1/account/sessions/email"));
    // Login goes out without any session; the account request carries the new one.
    EXPECT_TRUE(transport->sent.at(0).header("X-Fallback-Cookies").isEmpty());
    EXPECT_FALSE(transport->sent.at(1).header("X-Fallback-Cookies").isEmpty());
}

struct LabelCase {
    QStringList labels;
    bool isAdmin;
};

class AdminLabel : public SessionTest, public ::testing::WithParamInterface<LabelCase> {};

// Admin means a label exactly equal to "admin": case matters, a longer label containing it does
// not count, and its position in the list does not matter.
TEST_P(AdminLabel, ExactElementMatch)
{
    fake.accounts[0].labels = GetParam().labels;
    auto service = makeService();
    runTask(service->signIn("ada@example.com", "correct horse"));
    ASSERT_TRUE(service->user());
    EXPECT_EQ(service->user()->isAdmin, GetParam().isAdmin) << GetParam().labels.join(',').toStdString();
    // The same flag must be visible through the Qt property "user", read back as a LernoxUser from
    // the QVariant.
    EXPECT_EQ(service->property("user").value<LernoxUser>().isAdmin, GetParam().isAdmin);
}

INSTANTIATE_TEST_SUITE_P(Labels, AdminLabel,
                         ::testing::Values(LabelCase{{"admin"}, true}, LabelCase{{"beta", "admin"}, true},
                                           LabelCase{{"Admin"}, false}, LabelCase{{"administrator"}, false},
                                           LabelCase{{}, false}));

// The id is 8 hex digits of whole seconds, 5 of microseconds and 7 of the random part:
// 1727086500123456 splits into 1727086500, which is 66f13fa4, and 123456, which is 1e240, followed
// by abcdef1; in the second case 1 microsecond pads to 00001 and random 0 to 0000000.
TEST(AppwriteUniqueId, HexSecondsMicrosecondsRandom)
{
    EXPECT_EQ(appwriteUniqueId(1727086500123456LL, 0xabcdef1), "66f13fa41e240abcdef1");
    EXPECT_EQ(appwriteUniqueId(1727086500000001LL, 0), "66f13fa4000010000000");
    // Two ids made with the defaults must differ.
    EXPECT_NE(appwriteUniqueId(), appwriteUniqueId());
}

// A missing file loads as nothing, saving creates the nested a/b directories, a second save
// replaces the first, the file ends at 0600 with no ".tmp" left behind, and removing succeeds even
// when the file is already gone.
TEST(SessionFile, ReplacesAtomicallyAndStaysPrivate)
{
    QTemporaryDir dir;
    FileSessionStore store(dir.filePath("a/b/session"));
    EXPECT_FALSE(runTask(store.load()));
    // The values contain '+', '/', '=' and '%', so the stored form must keep them byte for byte.
    const SessionCredential first{SessionCredential::Kind::FallbackToken, "tok+en/=="};
    const SessionCredential second{SessionCredential::Kind::Cookie, "a_session_p=x%2By"};
    EXPECT_TRUE(runTask(store.save(first)));
    EXPECT_EQ(runTask(store.load()), first);
    EXPECT_TRUE(runTask(store.save(second)));
    EXPECT_EQ(runTask(store.load()), second);
    EXPECT_EQ(fileMode(store.path()), mode_t(0600));
    EXPECT_FALSE(QFileInfo::exists(store.path() + ".tmp"));
    EXPECT_TRUE(runTask(store.remove()));
    EXPECT_FALSE(runTask(store.load()));
    EXPECT_TRUE(runTask(store.remove()));
}

// None of these, including one whose value spans a CR LF line break, may deserialize to a
// credential.
TEST(SessionFile, RefusesWhatIsNotASession)
{
    for (const QByteArray &content :
         {QByteArray("garbage"), QByteArray("token\n"), QByteArray("token\nab\r\nX-Evil: 1")}) {
        EXPECT_FALSE(SessionCredential::deserialize(content)) << content.toStdString();
    }
}

// With a 2-second limit on the keyring, the store must still save and load through the file; the
// 0600 check runs only when the file was written, and remove must clear whichever place held the
// credential.
TEST(KeychainSessionStore, FallsBackToThePrivateFileWithoutAKeyring)
{
    // No session bus here (as in CI): the keyring cannot answer, the file takes over.
    QTemporaryDir dir;
    KeychainSessionStore store("LernoxTests", "cloud-session-test", dir.filePath("session"), std::chrono::seconds(2));
    const SessionCredential credential{SessionCredential::Kind::FallbackToken, "secret-token"};
    EXPECT_TRUE(runTask(store.save(credential)));
    EXPECT_EQ(runTask(store.load()), credential);
    if (QFileInfo::exists(dir.filePath("session"))) {
        EXPECT_EQ(fileMode(dir.filePath("session")), mode_t(0600));
    }
    EXPECT_TRUE(runTask(store.remove()));
    EXPECT_FALSE(runTask(store.load()));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("session")));
}

// The operations question analysis and the connection test go through.
TEST_F(SessionTest, PingEmbeddingAndSubmissionReachTheFunction)
{
    auto service = makeService();
    // The function is swapped after the start to answer ping with ok and anything else with a
    // one-element embedding; the submission fails on its missing image.
    fake.function = [](const QJsonObject &input) {
        if (input.value("action") == "ping")
            return std::pair<int, QByteArray>(200, R"({"ok":true})");
        return std::pair<int, QByteArray>(200, R"({"embedding":[1]})");
    };
    runTask(service->ping());
    EXPECT_EQ(runTask(service->embedding("t", "search_query")), QList<double>{1});
    try {
        runTask(service->submitQuestion(std::nullopt, "", "", "", 0, 1));
        FAIL();
    } catch (const LernoxCloudError &error) {
        EXPECT_EQ(error.description(), "A question image is required.");
    }
}

} // namespace
