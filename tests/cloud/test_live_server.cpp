// The cloud client against the real backend: lernox-cloud started on a free loopback port
// with a fresh data folder.
#include "cloud/AppwriteService.h"
#include "support/Async.h"
#include "support/QtPrinters.h"
#include "net/HttpClient.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using test_support::runTask;
using test_support::waitFor;

namespace {

// Starts the lernox-cloud binary with a fresh data directory on an OS-chosen port and learns its
// URL from stderr. Services share one client and one session file kept in a separate temporary
// directory.
class LiveServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(data.isValid() && home.isValid());
        server.setProgram(QStringLiteral(LERNOX_CLOUD_BINARY));
        server.setArguments({"serve", "--listen", "127.0.0.1:0", "--data", data.path()});
        server.setProcessChannelMode(QProcess::SeparateChannels);
        server.start();
        ASSERT_TRUE(server.waitForStarted(10000)) << server.errorString().toStdString();
        // The server names its address once it listens.
        const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+/v1)"));
        QByteArray log;
        // Polls until the URL appears or the process exits, so a server that dies fails fast
        // instead of waiting out the 20 seconds.
        ASSERT_TRUE(waitFor(
            [&] {
                log += server.readAllStandardError();
                const auto match = listening.match(QString::fromUtf8(log));
                if (match.hasMatch())
                    endpoint = QUrl(match.captured(1));
                return endpoint.isValid() || server.state() == QProcess::NotRunning;
            },
            20000));
        // The collected log is printed if no URL was found.
        ASSERT_TRUE(endpoint.isValid()) << log.toStdString();
        client = std::make_shared<net::HttpClient>();
    }

    void TearDown() override
    {
        // Asks the server to stop and kills it if it has not exited within 10 seconds.
        server.terminate();
        if (!server.waitForFinished(10000))
            server.kill();
    }

    std::unique_ptr<AppwriteService> start()
    {
        auto service = std::make_unique<AppwriteService>(endpoint, "lernox", "tavil-api", client,
                                                         std::make_shared<FileSessionStore>(sessionPath()));
        // A new service must begin by restoring the session, even when no file exists yet, and the
        // wait below lets that finish.
        EXPECT_TRUE(service->isRestoringSession());
        EXPECT_TRUE(waitFor([&] { return !service->isRestoringSession(); }));
        return service;
    }
    QString sessionPath() const { return home.filePath("cloud-session"); }

    QTemporaryDir data;
    QTemporaryDir home;
    QProcess server;
    QUrl endpoint;
    std::shared_ptr<net::HttpClient> client;
};

TEST_F(LiveServerTest, AccountSessionAndExecution)
{
    auto app = start();
    EXPECT_FALSE(app->user());

    runTask(app->createAccount("Ada", "ada@example.com", "correct horse battery"));
    ASSERT_TRUE(app->user());
    EXPECT_EQ(app->user()->email, "ada@example.com");
    EXPECT_EQ(app->user()->name, "Ada");
    EXPECT_FALSE(app->user()->isAdmin);
    ASSERT_TRUE(QFileInfo::exists(sessionPath()));
    // The session file must be readable and writable only by its owner, which is mode 0600.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(sessionPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    runTask(app->ping());
    const QList<GlobalBankQuestion> bank = runTask(app->globalBank("", 5));
    // The data folder is fresh, so the bank may hold fewer than 5 questions and only the upper
    // bound is checked.
    EXPECT_LE(bank.size(), 5);

    // The server decides who sees the admin overview; a refusal is a server message.
    try {
        runTask(app->adminOverview());
        FAIL() << "a non-admin got the admin overview";
    } catch (const LernoxCloudError &error) {
        EXPECT_EQ(error.kind(), LernoxCloudError::Kind::Server);
        EXPECT_FALSE(error.description().isEmpty());
    }

    // A second start finds the session again.
    auto restarted = start();
    ASSERT_TRUE(restarted->user());
    EXPECT_EQ(restarted->user()->id, app->user()->id);

    runTask(restarted->signOut());
    EXPECT_FALSE(restarted->user());
    EXPECT_FALSE(QFileInfo::exists(sessionPath()));
    auto afterSignOut = start();
    EXPECT_FALSE(afterSignOut->user());

    // The server ended the session too: a call without one is refused.
    EXPECT_ANY_THROW(runTask(afterSignOut->ping()));

    try {
        runTask(afterSignOut->signIn("ada@example.com", "wrong password"));
        FAIL();
    } catch (const AppwriteError &error) {
        // A wrong password surfaces as AppwriteError carrying the HTTP status and the server's
        // message text.
        EXPECT_EQ(error.status(), 401);
        EXPECT_EQ(error.description(), "Invalid credentials. Please check the email and password.");
    }
    runTask(afterSignOut->signIn("ada@example.com", "correct horse battery"));
    EXPECT_TRUE(afterSignOut->user());
}

TEST_F(LiveServerTest, AdminLabelGivesTheOverview)
{
    auto app = start();
    runTask(app->createAccount("Root", "root@example.com", "correct horse battery"));
    ASSERT_TRUE(app->user());
    EXPECT_FALSE(app->user()->isAdmin);

    // Labels are given on the server's side; the next start sees them.
    QProcess label;
    // Uses the same data folder as the running server, so the label lands on the live account.
    label.start(QStringLiteral(LERNOX_CLOUD_BINARY),
                {"user", "label", "root@example.com", "admin", "--data", data.path()});
    ASSERT_TRUE(label.waitForFinished(20000));
    ASSERT_EQ(label.exitCode(), 0) << label.readAllStandardError().toStdString();

    auto restarted = start();
    ASSERT_TRUE(restarted->user());
    EXPECT_TRUE(restarted->user()->isAdmin);
    const AdminOverview overview = runTask(restarted->adminOverview());
    EXPECT_GE(overview.userCount, 1);
    bool listed = false;
    // True if any listed user has this email together with the admin label.
    for (const AdminUserItem &user : overview.users)
        listed = listed || (user.email == "root@example.com" && user.labels.contains("admin"));
    EXPECT_TRUE(listed);
}

TEST_F(LiveServerTest, DuplicateEmailShowsTheServerMessage)
{
    auto app = start();
    runTask(app->createAccount("Ada", "dup@example.com", "correct horse battery"));
    runTask(app->signOut());
    try {
        runTask(app->createAccount("Ada again", "dup@example.com", "another password"));
        FAIL();
    } catch (const AppwriteError &error) {
        EXPECT_EQ(error.status(), 409);
        EXPECT_EQ(error.description(), "A user with the same id, email, or phone already exists in this project.");
    }
    // A refused sign-up leaves the service signed out.
    EXPECT_FALSE(app->user());
}

} // namespace
