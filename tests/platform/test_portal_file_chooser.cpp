// The desktop's file chooser through the portal, against a stand-in FileChooser portal on a
// private D-Bus daemon that this test starts (no desktop, no service activation).
#include "platform/PortalFileChooser.h"
#include "support/Async.h"
#include "support/FakeFileChooserPortal.h"
#include "PortalBusTest.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>

namespace {

class FileChooserTest : public PortalBusTest {
protected:
    void SetUp() override
    {
        PortalBusTest::SetUp();
        // The base fixture may skip, for example when no bus can be started, and then no chooser
        // is made.
        if (IsSkipped() || HasFatalFailure())
            return;
        chooser = std::make_unique<PortalFileChooser>(appBus());
    }

    void TearDown() override
    {
        // The chooser is destroyed before the base tears down the bus its connection uses.
        chooser.reset();
        PortalBusTest::TearDown();
    }

    // Puts the stand-in portal on the bus; without this call the bus has no portal at all.
    void offerPortal()
    {
        QDBusConnection portalBus(portalName);
        // The object is registered before the service name, so a request arriving as soon as the
        // name appears already finds it.
        ASSERT_TRUE(portalBus.registerVirtualObject(FakeFileChooserPortal::path, &portal));
        ASSERT_TRUE(portalBus.registerService(FakeFileChooserPortal::service));
    }

    static FileChoice exportChoice()
    {
        FileChoice choice;
        choice.mode = FileChoice::Mode::Save;
        choice.title = QStringLiteral("Export");
        choice.acceptLabel = QStringLiteral("Export");
        choice.filters = {{QStringLiteral("JSON library"), {QStringLiteral("*.json")}},
                          {QStringLiteral("CSV spreadsheet"), {QStringLiteral("*.csv")}}};
        choice.suggestedName = QStringLiteral("Lernox library.json");
        choice.folder = QStringLiteral("/home/ada/Documents");
        // An opaque parent handle that the portal must receive unchanged.
        choice.parentWindow = QStringLiteral("x11:4a0000c");
        return choice;
    }

    // What the chooser said about one request: which signal, and its arguments.
    struct Answer {
        QString kind; // "chosen", "cancelled", "failed", "unavailable", or "none" after 5 s
        quint64 request = 0;
        QUrl file;
        // -2 is the value kept by every answer except chosen, so a chosen answer with a real index
        // can be told apart.
        int filterIndex = -2;
        QString why;
    };

    Answer answerTo(const FileChoice &choice)
    {
        // All spies exist before ask(), so a signal emitted from inside ask() would still be
        // counted and caught by the check below.
        QSignalSpy chosen(chooser.get(), &PortalFileChooser::chosen);
        QSignalSpy cancelled(chooser.get(), &PortalFileChooser::cancelled);
        QSignalSpy failed(chooser.get(), &PortalFileChooser::failed);
        QSignalSpy unavailable(chooser.get(), &PortalFileChooser::unavailable);
        const quint64 request = chooser->ask(choice);
        EXPECT_TRUE(chosen.isEmpty() && cancelled.isEmpty() && failed.isEmpty() && unavailable.isEmpty())
            << "the answer comes later, not from inside ask()";
        const auto any = [&] { return chosen.size() + cancelled.size() + failed.size() + unavailable.size(); };
        // Waits up to 5 s for the first answer of any kind. If nothing comes, the kind stays none.
        test_support::waitFor([&] { return any() > 0; }, 5000);
        test_support::runQueuedEvents(); // a second answer would be queued by now
        EXPECT_LE(any(), 1) << "one answer per request";
        Answer a;
        if (!chosen.isEmpty())
            a = {QStringLiteral("chosen"), chosen[0][0].toULongLong(), chosen[0][1].toUrl(), chosen[0][2].toInt(), {}};
        else if (!cancelled.isEmpty())
            a = {QStringLiteral("cancelled"), cancelled[0][0].toULongLong(), {}, -2, {}};
        else if (!failed.isEmpty())
            a = {QStringLiteral("failed"), failed[0][0].toULongLong(), {}, -2, failed[0][1].toString()};
        else if (!unavailable.isEmpty())
            a = {QStringLiteral("unavailable"), unavailable[0][0].toULongLong(), {}, -2, {}};
        else
            a.kind = QStringLiteral("none");
        // Every real answer must carry the number ask() returned. none is expected to keep request
        // 0.
        EXPECT_EQ(a.request, a.kind == QLatin1String("none") ? 0 : request) << "the answer names its request";
        return a;
    }

    // portal is declared before chooser, so chooser is destroyed first and never outlives the
    // object it talks to.
    FakeFileChooserPortal portal;
    std::unique_ptr<PortalFileChooser> chooser;
};

TEST_F(FileChooserTest, SaveAsksWithTheNameFiltersAndFolderAndReportsTheChosenFileAndFilter)
{
    offerPortal();
    // The %20 in the URI must come back as a space in the local file path.
    portal.uris = {QStringLiteral("file:///home/ada/Documents/My%20library.csv")};
    // The current filter is reported by name, and the chooser turns it into its index in the
    // choice's list, 1 here.
    portal.currentFilter = QStringLiteral("CSV spreadsheet");
    const Answer a = answerTo(exportChoice());
    ASSERT_EQ(a.kind, "chosen");
    EXPECT_EQ(a.file, QUrl::fromLocalFile(QStringLiteral("/home/ada/Documents/My library.csv")));
    EXPECT_EQ(a.filterIndex, 1);

    ASSERT_EQ(portal.requests.size(), 1);
    const auto &asked = portal.requests[0];
    EXPECT_EQ(asked.method, "SaveFile");
    EXPECT_EQ(asked.parentWindow, "x11:4a0000c");
    EXPECT_EQ(asked.title, "Export");
    EXPECT_EQ(asked.options.value("accept_label").toString(), "Export");
    EXPECT_EQ(asked.options.value("current_name").toString(), "Lernox library.json");
    // The folder is sent as bytes with a terminating NUL: 19 path bytes plus one, 20 in all.
    EXPECT_EQ(asked.options.value("current_folder").toByteArray(), QByteArray("/home/ada/Documents\0", 20));
    EXPECT_TRUE(asked.options.value("modal").toBool());
    const auto filters = qdbus_cast<QList<PortalFileFilter>>(asked.options.value("filters"));
    ASSERT_EQ(filters.size(), 2);
    EXPECT_EQ(filters[1].name, "CSV spreadsheet");
    ASSERT_EQ(filters[1].rules.size(), 1);
    EXPECT_EQ(filters[1].rules[0].kind, 0u) << "a glob, not a MIME type";
    EXPECT_EQ(filters[1].rules[0].pattern, "*.csv");
    // The choice names no preferred filter, so the first one is offered as current.
    EXPECT_EQ(qdbus_cast<PortalFileFilter>(asked.options.value("current_filter")).name, "JSON library");
}

// The portal's other answers, each as the one signal the controller acts on.
struct AnswerCase {
    const char *name;
    FileChoice::Mode mode;
    // The portal's response code: 0 for a choice, 1 for a cancel, and any other value, 2 here, for
    // a failure.
    uint response;
    QStringList uris;
    const char *kind;
    const char *file; // for "chosen"
    const char *why;  // for "failed"
};

void PrintTo(const AnswerCase &c, std::ostream *os)
{
    *os << c.name;
}

class FileChooserAnswers : public FileChooserTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(FileChooserAnswers, EachAnswerBecomesOneSignal)
{
    const AnswerCase &c = GetParam();
    offerPortal();
    portal.response = c.response;
    portal.uris = c.uris;
    FileChoice choice = exportChoice();
    choice.mode = c.mode;
    const Answer a = answerTo(choice);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.file, c.file ? QUrl(QString::fromUtf8(c.file)) : QUrl());
    EXPECT_EQ(a.why, QString::fromUtf8(c.why));
    ASSERT_EQ(portal.requests.size(), 1);
    EXPECT_EQ(portal.requests[0].method, c.mode == FileChoice::Mode::Save ? "SaveFile" : "OpenFile");
    // Only a save request may carry a suggested name.
    EXPECT_EQ(portal.requests[0].options.contains("current_name"), c.mode == FileChoice::Mode::Save)
        << "a file to open has no name to suggest";
}

// A save answer with no URI, or with one far longer than any path, is expected as chosen with an
// empty file.
const AnswerCase answers[] = {
    {"OpenChoosesAFile",
     FileChoice::Mode::Open,
     0,
     {"file:///home/ada/old.lernox-backup"},
     "chosen",
     "file:///home/ada/old.lernox-backup",
     ""},
    {"SaveWithoutAFileInTheAnswer", FileChoice::Mode::Save, 0, {}, "chosen", nullptr, ""},
    {"AnAnswerLongerThanAnyPath",
     FileChoice::Mode::Save,
     0,
     {QStringLiteral("file:///") + QString(20000, QLatin1Char('a'))},
     "chosen",
     nullptr,
     ""},
    {"UserCancelled", FileChoice::Mode::Open, 1, {}, "cancelled", nullptr, ""},
    {"EndedAnotherWay", FileChoice::Mode::Save, 2, {}, "failed", nullptr, "The file chooser closed without a choice."},
};

INSTANTIATE_TEST_SUITE_P(Portal, FileChooserAnswers, ::testing::ValuesIn(answers),
                         [](const auto &info) { return std::string(info.param.name); });

// Without a file chooser on the bus the platform's dialog is wanted, and the chooser does not
// ask the bus again (a portal being activated may take seconds to say no).
TEST_F(FileChooserTest, WithoutAPortalFileChooserThePlatformDialogIsWantedFromThenOn)
{
    struct Case {
        const char *name;
        bool portalOnBus;
    };
    // Each case builds a fresh chooser, so the unavailable answer it remembers does not carry over
    // from the previous case.
    for (const Case c : {Case{"no portal on the bus", false}, Case{"a portal without a file chooser", true}}) {
        SCOPED_TRACE(c.name);
        chooser = std::make_unique<PortalFileChooser>(QDBusConnection(appName));
        portal.offersChooser = false;
        if (c.portalOnBus)
            offerPortal();
        EXPECT_EQ(answerTo(exportChoice()).kind, "unavailable");
        // The portal now offers a chooser, yet the answer stays unavailable and nothing reaches
        // the bus: the first no is kept.
        portal.offersChooser = true;
        EXPECT_EQ(answerTo(exportChoice()).kind, "unavailable");
        EXPECT_TRUE(portal.requests.isEmpty()) << "the second request did not reach the bus";
    }
    // A chooser with no bus at all says the same.
    chooser = std::make_unique<PortalFileChooser>(QDBusConnection(QStringLiteral("never-connected")));
    EXPECT_EQ(answerTo(exportChoice()).kind, "unavailable");
}

} // namespace
