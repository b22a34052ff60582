/*
 * Tests the settings controller and the helpers it uses. The status colour depends only on whether
 * the text starts with an exact prefix; the connection test runs against a fake analysis service
 * whose gate can hold the reply open. The account row follows sign-in, the shortcut line follows
 * what a scripted hot key backend reports, and the start-at-login option writes and removes an
 * autostart desktop entry under a temporary HOME and XDG_CONFIG_HOME that are restored after each
 * test.
 */
#include "Fakes.h"
#include "app/settings/SettingsController.h"
#include "app/settings/AutostartEntry.h"
#include "app/theme/TavilTheme.h"
#include "platform/GlobalHotKeyManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// mint says whether the status should take the mint colour rather than warm.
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

// Only the exact, case-sensitive prefix "Connected" at position 0 gives mint, so "Connected, but
// the server said no." is mint while a lowercase or space-led one is warm.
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
    // No status line exists before the first test.
    EXPECT_TRUE(settings.status().isEmpty()); // no status line before a test

    // A failure text becomes the status unchanged, in warm.
    analysis.testFailure = QStringLiteral("Lernox Cloud request failed (HTTP 503).");
    settings.test();
    ASSERT_TRUE(waitFor([&] { return !settings.testing(); }));
    EXPECT_EQ(settings.status(), "Lernox Cloud request failed (HTTP 503).");
    EXPECT_EQ(settings.statusColor(), TavilTheme::warm());

    analysis.testFailure.reset();
    // Holding the gate keeps the reply pending, so testing() can be seen true; a second test()
    // meanwhile is ignored and the old status stays until the reply.
    analysis.gate.holding = true;
    settings.test();
    EXPECT_TRUE(settings.testing());
    settings.test(); // the button is disabled meanwhile
    EXPECT_EQ(settings.status(), "Lernox Cloud request failed (HTTP 503).");
    analysis.gate.release();
    ASSERT_TRUE(waitFor([&] { return !settings.testing(); }));
    // Two calls reached the service, not three: the press while running sent nothing.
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
    // Sign-out completes later, hence the wait for the user to clear; the second press is ignored,
    // leaving one account call.
    settings.signOut();
    ASSERT_TRUE(waitFor([&] { return !account.user(); }));
    EXPECT_EQ(settings.accountText(), "No account");
    EXPECT_FALSE(settings.canSignOut());
    settings.signOut(); // disabled: nothing more is sent
    EXPECT_EQ(account.calls.size(), 1);
}

// A key grab whose outcome the test sets, as the desktop would report it.
class ScriptedBackend : public HotKeyBackend {
public:
    void arm() override {}
    void report(HotKeyState state, const QString &trigger)
    {
        setTrigger(trigger);
        setState(state);
    }
};

struct ShortcutCase {
    const char *name;
    HotKeyState state;
    QString trigger;
    QString text;
    bool set;
    // A prefix of shortcutHelp(); the full text is not compared.
    QString helpStart; // the explanation begins so
    bool tellsHowToBind;
};

class ShortcutLine : public ::testing::TestWithParam<ShortcutCase> {};

TEST_P(ShortcutLine, ShowsWhatTheDesktopAssignedOrHowToSetIt)
{
    const ShortcutCase &c = GetParam();
    auto backend = std::make_unique<ScriptedBackend>();
    ScriptedBackend *desktop = backend.get();
    GlobalHotKeyManager hotKey(std::move(backend));
    FakeAccount account;
    FakeAnalysis analysis;
    SettingsController settings(&account, &analysis, &hotKey);
    QSignalSpy changes(&settings, &SettingsController::shortcutChanged);

    desktop->report(c.state, c.trigger);
    // Only the unarmed, trigger-less case matches the backend's start, so only it emits no
    // shortcutChanged.
    EXPECT_EQ(changes.isEmpty(), c.state == HotKeyState::Unarmed && c.trigger.isEmpty())
        << "the line follows the desktop";
    EXPECT_EQ(settings.shortcutText(), c.text);
    EXPECT_EQ(settings.shortcutSet(), c.set);
    EXPECT_TRUE(settings.shortcutHelp().startsWith(c.helpStart)) << settings.shortcutHelp().toStdString();
    const QString help = settings.shortcutHelp();
    // Each of these binding instructions appears in the help exactly when the shortcut is not set.
    for (const char *way :
         {"lernox --capture", "Settings › Keyboard › Custom Shortcuts", "System Settings › Shortcuts › Add Command",
          "bindsym Ctrl+Shift+u exec lernox --capture", "~/.config/sway/config"})
        EXPECT_EQ(help.contains(QString::fromUtf8(way)), c.tellsHowToBind) << way;
}

// Armed with no trigger shows the default Ctrl+Shift+U, armed with a trigger shows the desktop's
// choice, and Taken or Unavailable show "Not set" even when a trigger was reported.
INSTANTIATE_TEST_SUITE_P(
    States, ShortcutLine,
    ::testing::Values(
        ShortcutCase{"NotAskedYet", HotKeyState::Unarmed, "", "Ctrl+Shift+U", true, "This is a system-wide", false},
        ShortcutCase{"Asked", HotKeyState::Pending, "", "Ctrl+Shift+U", true, "Waiting for the desktop", false},
        ShortcutCase{"Held", HotKeyState::Armed, "", "Ctrl+Shift+U", true, "This is a system-wide", false},
        ShortcutCase{"DesktopsOwnChoice", HotKeyState::Armed, "Meta+Shift+C", "Meta+Shift+C", true,
                     "This is a system-wide", false},
        ShortcutCase{"Taken", HotKeyState::Taken, "", "Not set — how to set it", false, "Another program already holds",
                     true},
        ShortcutCase{"Unavailable", HotKeyState::Unavailable, "", "Not set — how to set it", false,
                     "This desktop does not let Lernox", true},
        ShortcutCase{"UnavailableDespiteATrigger", HotKeyState::Unavailable, "Ctrl+Shift+U", "Not set — how to set it",
                     false, "This desktop does not let Lernox", true}),
    [](const auto &info) { return std::string(info.param.name); });

// The autostart entry in a temporary XDG_CONFIG_HOME (and HOME), put back afterwards.
class StartAtLogin : public ::testing::Test {
protected:
    // Saves both variables before pointing them into the temporary directory, so the entry's path
    // is known.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        saved = {{"XDG_CONFIG_HOME", qgetenv("XDG_CONFIG_HOME")}, {"HOME", qgetenv("HOME")}};
        qputenv("HOME", dir.filePath("home").toUtf8());
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    }
    void TearDown() override
    {
        // qgetenv gives a null array for an unset variable, so that variable is unset again rather
        // than set to empty.
        for (const auto &[name, value] : saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    QString entry() const { return dir.filePath("config/autostart/lernox.desktop"); }
    // A missing or unreadable file reads as empty.
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    std::vector<std::pair<const char *, QByteArray>> saved;
    FakeAccount account;
    FakeAnalysis analysis;
};

TEST_F(StartAtLogin, TheOptionWritesAndRemovesTheAutostartEntry)
{
    SettingsController settings(&account, &analysis);
    EXPECT_FALSE(settings.startAtLogin());
    // The entry sits at XDG_CONFIG_HOME/autostart/lernox.desktop.
    EXPECT_EQ(AutostartEntry::path(), entry());

    settings.setStartAtLogin(true);
    EXPECT_TRUE(settings.startAtLogin());
    EXPECT_TRUE(settings.startAtLoginError().isEmpty());
    const QByteArray text = read(entry());
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    // The Exec line is this program's own path followed by --background.
    EXPECT_TRUE(text.contains("\nExec=" + QCoreApplication::applicationFilePath().toUtf8() + " --background\n"))
        << text.toStdString();
    // A second controller reads the option from the file, not from the first controller.
    EXPECT_TRUE(SettingsController(&account, &analysis).startAtLogin()) << "a new window reads the file";

    settings.setStartAtLogin(false);
    EXPECT_FALSE(settings.startAtLogin());
    EXPECT_FALSE(QFile::exists(entry()));
    // Removing an entry that is already gone reports no error.
    settings.setStartAtLogin(false); // nothing there: still fine
    EXPECT_TRUE(settings.startAtLoginError().isEmpty());
}

TEST_F(StartAtLogin, ARelativeOrMissingConfigHomeMeansDotConfig)
{
    // A relative or empty XDG_CONFIG_HOME falls back to HOME/.config.
    for (const QByteArray &value : {QByteArray("relative/config"), QByteArray()}) {
        qputenv("XDG_CONFIG_HOME", value);
        EXPECT_EQ(AutostartEntry::path(), dir.filePath("home/.config/autostart/lernox.desktop")) << value.data();
    }
}

TEST_F(StartAtLogin, AnEntrySwitchedOffByTheDesktopReadsAsOff)
{
    QDir().mkpath(dir.filePath("config/autostart"));
    QFile file(entry());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // "Hidden = true", with spaces around the equals sign, still reads as off.
    file.write("[Desktop Entry]\nType=Application\nExec=lernox --background\nHidden = true\n");
    file.close();
    EXPECT_FALSE(SettingsController(&account, &analysis).startAtLogin());
    // Whatever else is in the file, its reading stays short: a line of megabytes reads as on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 8 << 20 is 8,388,608 bytes of 'x' on the Name line; the Hidden line after it is not reached,
    // so the entry reads as on.
    file.write("[Desktop Entry]\nExec=lernox --background\nName=" + QByteArray(8 << 20, 'x') + "\nHidden=true\n");
    file.close();
    EXPECT_TRUE(SettingsController(&account, &analysis).startAtLogin());
}

TEST_F(StartAtLogin, AFolderThatCannotBeWrittenSaysSoAndChangesNothing)
{
    // A file where the autostart folder belongs.
    QDir().mkpath(dir.filePath("config"));
    // A file in the autostart folder's place makes creating the folder fail.
    QFile blocker(dir.filePath("config/autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("mine");
    blocker.close();
    SettingsController settings(&account, &analysis);
    QSignalSpy changes(&settings, &SettingsController::startAtLoginChanged);
    settings.setStartAtLogin(true);
    EXPECT_FALSE(settings.startAtLogin());
    EXPECT_TRUE(settings.startAtLoginError().contains(dir.filePath("config/autostart")))
        << settings.startAtLoginError().toStdString();
    // The box reverts once, the error names the blocked path, and the blocking file is left as it
    // was.
    EXPECT_EQ(changes.count(), 1) << "the box goes back to what the file says";
    EXPECT_EQ(read(dir.filePath("config/autostart")), "mine");
}

struct ExecCase {
    QString program;
    QByteArray exec;
};

class AutostartExec : public ::testing::TestWithParam<ExecCase> {};

TEST_P(AutostartExec, QuotesTheProgramAsDesktopEntriesWant)
{
    // contents() builds the entry's text for a given program path.
    const QByteArray text = AutostartEntry::contents(GetParam().program);
    EXPECT_TRUE(text.contains("\nExec=" + GetParam().exec + " --background\n")) << text.toStdString();
}

// A plain path stays bare; a space makes it quoted; % is doubled without quotes; $ makes it
// quoted, with the literal "\\\\$" putting two backslashes before the $.
INSTANTIATE_TEST_SUITE_P(Programs, AutostartExec,
                         ::testing::Values(ExecCase{"/usr/bin/lernox", "/usr/bin/lernox"},
                                           ExecCase{"/home/ann/my apps/lernox", "\"/home/ann/my apps/lernox\""},
                                           ExecCase{"/opt/100%/lernox", "/opt/100%%/lernox"},
                                           ExecCase{"/opt/a$b/lernox", "\"/opt/a\\\\$b/lernox\""}));

} // namespace
