// The question bank and the admin dashboard against a real lernox-cloud on loopback,
// its bank seeded from part of the development questions.
#include "app/AdminController.h"
#include "app/BankController.h"
#include "app/CloudAdapters.h"
#include "core/Error.h"
#include "Fakes.h"
#include "LocalCloud.h"
#include "app/RootController.h"
#include "cloud/AppwriteService.h"
#include "net/HttpClient.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Runs a cloud call to its end; the error's description, or empty on success.
template<typename T>
QString outcome(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task), 60000);
        return QString();
    } catch (const test_support::TaskTimedOut &) {
        return QStringLiteral("timed out");
    } catch (...) {
        return errorDescription(std::current_exception());
    }
}

bool runCloud(const QStringList &arguments, QString *output)
{
    QProcess p;
    p.setProgram(QStringLiteral(LERNOX_CLOUD_BINARY));
    p.setArguments(arguments);
    p.start();
    const bool finished = p.waitForFinished(120000);
    *output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

class BankAdminEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(data.isValid() && home.isValid());
        // Every eighth development question and every one about dice: a few hundred
        // questions of all topics, seeded in seconds rather than the whole file's minute.
        QFile all(QStringLiteral(LERNOX_DEV_QUESTIONS));
        ASSERT_TRUE(all.open(QIODevice::ReadOnly)) << all.errorString().toStdString();
        QFile subset(home.filePath("questions.jsonl"));
        ASSERT_TRUE(subset.open(QIODevice::WriteOnly));
        int line = 0;
        while (!all.atEnd()) {
            const QByteArray text = all.readLine();
            if (++line % 8 == 0 || text.contains("dice"))
                subset.write(text);
        }
        subset.close();
        QString log;
        ASSERT_TRUE(runCloud({"seed", "--data", data.path(), "--from", subset.fileName()}, &log)) << log.toStdString();

        QString serverLog;
        ASSERT_TRUE(server.start(QStringLiteral(LERNOX_CLOUD_BINARY), data.path(), &serverLog))
            << serverLog.toStdString();
    }

    QTemporaryDir data;
    QTemporaryDir home;
    LocalCloud server;
};

TEST_F(BankAdminEndToEnd, SearchTheBankOpenAQuestionAndReadTheAdminOverview)
{
    const auto service = server.service(home.filePath("cloud-session"));
    AppwriteService &cloud = *service;
    AppwriteAccountBackend account(cloud);
    AppwriteBankCloud bankCloud(cloud);
    AppwriteAdminCloud adminCloud(cloud);
    RootController root(
        &account, [] { return std::optional<QByteArray>(); }, nullptr);
    ASSERT_TRUE(waitFor([&] { return !cloud.isRestoringSession(); }, 20000));

    // A student: no admin row, the overview refused, an upload refused by moderation.
    ASSERT_EQ(outcome(cloud.createAccount("Bo Student", "bo@example.org", "correct horse")), "");
    ASSERT_TRUE(cloud.user());
    const QString studentId = cloud.user()->id;
    auto destinationKeys = [&] {
        QStringList keys;
        for (const QVariant &d : root.destinations())
            keys << d.toMap().value("key").toString();
        return keys;
    };
    EXPECT_FALSE(destinationKeys().contains("admin"));
    EXPECT_TRUE(destinationKeys().contains("bank"));
    {
        AdminController admin(&adminCloud);
        admin.load();
        ASSERT_TRUE(waitFor([&] { return !admin.loading(); }, 20000));
        EXPECT_FALSE(admin.hasOverview());
        EXPECT_EQ(admin.errorMessage(), "Only administrators can open the admin overview.");
    }
    const QString refusal = outcome(cloud.submitQuestion(encodedImage(QSize(640, 240), Qt::white), "", "", "", 1, 30));
    EXPECT_FALSE(refusal.isEmpty());

    // The bank: the search as typed, a Probability question among the first five.
    {
        BankController bank(&bankCloud, {});
        bank.appear();
        ASSERT_TRUE(waitFor([&] { return !bank.searchPending() && !bank.loading(); }, 20000));
        EXPECT_TRUE(bank.errorMessage().isEmpty()) << bank.errorMessage().toStdString();
        EXPECT_EQ(bank.questions()->rowCount(), 40); // the empty query: the most practised

        const QString typed = QStringLiteral("probability of rolling two dice");
        for (int i = 1; i <= typed.size(); ++i)
            bank.setSearch(typed.left(i));
        ASSERT_TRUE(waitFor([&] { return !bank.searchPending() && !bank.loading(); }, 20000));
        ASSERT_TRUE(bank.errorMessage().isEmpty()) << bank.errorMessage().toStdString();
        const QList<GlobalBankQuestion> cards = bank.questions()->questions();
        ASSERT_GE(cards.size(), 5);
        int probability = -1;
        for (int i = 0; i < 5 && probability < 0; ++i) {
            if (cards[i].topic == QLatin1String("Probability"))
                probability = i;
        }
        ASSERT_GE(probability, 0) << cards[0].topic.toStdString() << ": " << cards[0].question.toStdString();

        bank.select(probability);
        ASSERT_TRUE(bank.detail());
        EXPECT_EQ(bank.detail()->topic(), "Probability");
        ASSERT_TRUE(waitFor([&] { return !bank.detail()->fetching(); }, 20000));
        EXPECT_TRUE(bank.detail()->imageUrl().toString().startsWith("data:image/png;base64,"));
        const QImage image = QImage::fromData(bank.detail()->imageData().value_or(QByteArray()));
        EXPECT_GT(image.width(), 100);
        EXPECT_GT(image.height(), 50);
    }

    // An administrator labelled on the command line sees the row and the real data.
    ASSERT_EQ(outcome(cloud.signOut()), "");
    ASSERT_EQ(outcome(cloud.createAccount("Ada Admin", "ada@example.org", "correct horse")), "");
    const QString adminId = cloud.user()->id;
    EXPECT_FALSE(destinationKeys().contains("admin")); // not labelled yet
    QString log;
    ASSERT_TRUE(runCloud({"user", "label", "ada@example.org", "admin", "--data", data.path()}, &log))
        << log.toStdString();
    ASSERT_EQ(outcome(cloud.signOut()), "");
    ASSERT_EQ(outcome(cloud.signIn("ada@example.org", "correct horse")), "");
    EXPECT_TRUE(destinationKeys().contains("admin"));

    AdminController admin(&adminCloud);
    admin.load();
    ASSERT_TRUE(waitFor([&] { return !admin.loading(); }, 20000));
    ASSERT_TRUE(admin.hasOverview()) << admin.errorMessage().toStdString();
    EXPECT_EQ(admin.overview()->userCount, 2);
    EXPECT_EQ(admin.metrics().first().toMap().value("value").toString(), "2");
    QStringList userIds;
    for (const auto &u : admin.overview()->users)
        userIds << u.id;
    EXPECT_TRUE(userIds.contains(studentId) && userIds.contains(adminId)) << userIds.join(' ').toStdString();
    ASSERT_EQ(admin.moderation()->rowCount(), 1);
    const auto entry = admin.moderation()->entries().first();
    EXPECT_EQ(entry.subtitle, "User " + studentId);
    EXPECT_EQ(entry.detail, refusal);
    EXPECT_FALSE(entry.title.isEmpty());
    EXPECT_FALSE(entry.trailing.isEmpty());
    ASSERT_EQ(admin.safety()->rowCount(), 1);
    EXPECT_EQ(admin.safety()->entries().first().title, studentId);
    EXPECT_EQ(admin.safety()->entries().first().trailing, "1 strike");
}

} // namespace
