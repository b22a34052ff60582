// The road a student walks, with the real app and the real backend, read the way a
// screen reader reads the window: what is showing, where, and what it says.
// Sign up, start a study session, capture two questions with the hot key, see them on
// Today and in Questions (search, "Trouble only"), search the bank, practise, see the
// attempt in Stats; the File menu with its keys, a backup and an export to typed names,
// Restore and Import cancelled; quit and start again: signed in, the library and the
// session still there.
#include "RoadEnvironment.h"
#include "ScreenReader.h"
#include "support/Async.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using test_support::waitFor;
using Match = std::function<bool(const SeenNode &)>;

// Matchers by role and name, as a screen reader user hears a control.
Match named(const QString &role, const QString &name)
{
    return [=](const SeenNode &n) { return n.role == role && n.name == name; };
}
Match nameStarts(const QString &role, const QString &prefix)
{
    return [=](const SeenNode &n) { return n.role == role && n.name.startsWith(prefix); };
}
Match saying(const QString &words)
{
    return [=](const SeenNode &n) { return n.name.contains(words) || n.text.contains(words); };
}

bool isField(const SeenNode &n)
{
    return n.role == QLatin1String("text") || n.role == QLatin1String("password text") ||
        n.role == QLatin1String("entry") || n.role == QLatin1String("editbar");
}
// Qt 6.4 reads a password field's name out as empty; its description still names it.
Match field(const QString &name)
{
    return [=](const SeenNode &n) {
        return isField(n) &&
            (n.name == name || (n.role == QLatin1String("password text") && n.name.isEmpty() && n.description == name));
    };
}
// A segment of a segmented picker: Qt Quick Controls report it as a button.
Match segment(const QString &name)
{
    return [=](const SeenNode &n) {
        return (n.role == QLatin1String("page tab") || n.role == QLatin1String("push button")) && n.name == name;
    };
}

// A question as a student copies it from a worksheet.
QImage questionImage(const QString &line1, const QString &line2)
{
    QImage image(900, 260, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(38);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(40, 90, line1);
    p.drawText(40, 170, line2);
    return image;
}

class RoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString why = env.setUp(QStringLiteral(LERNOX_APP_BINARY), QStringLiteral(LERNOX_CLOUD_BINARY),
                                      QStringLiteral(LERNOX_APP_ENDPOINT), QStringLiteral(LERNOX_DEV_QUESTIONS));
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        std::printf("road: display %s, backend port on %s\n", qPrintable(env.display()), qPrintable(env.isolation()));
        std::fflush(stdout);
        reader = std::make_unique<ScreenReader>();
    }

    void TearDown() override
    {
        if (HasFailure())
            std::printf("road: what the student did:\n  %s\n", qPrintable(actions.join(QStringLiteral("\n  "))));
        if (HasFailure())
            std::printf("road: the app's output (last lines):\n%s\nroad: lernox-cloud's output (last lines):\n%s\n",
                        qPrintable(env.appLog()), qPrintable(env.cloudLog()));
        stopClipboard();
    }

    // --- reading -------------------------------------------------------------

    SeenApp read() const { return reader->read(env.appPid()); }
    const SeenNode *mainWindow(const SeenApp &app) const { return app.window(QStringLiteral("Lernox")); }

    // Waits until a node that matches is showing inside the main window; a copy of it, or
    // nothing after a failure that lists what was showing.
    std::optional<SeenNode> waitShown(const QString &what, const Match &match, int timeoutMs = 20000)
    {
        std::optional<SeenNode> found;
        waitFor(
            [&] {
                last = read();
                const SeenNode *window = mainWindow(last);
                if (!window)
                    return false;
                for (const SeenNode *n : window->findAll(match))
                    if (n->onScreen(window->extents)) {
                        found = *n;
                        return true;
                    }
                return false;
            },
            timeoutMs);
        if (!found)
            ADD_FAILURE() << "Waited " << timeoutMs << " ms for " << what.toStdString()
                          << " to show. The window showed:\n"
                          << last.dump().toStdString();
        return found;
    }

    // Waits until nothing that matches is showing.
    bool waitGone(const QString &what, const Match &match, int timeoutMs = 20000)
    {
        const bool gone = waitFor(
            [&] {
                last = read();
                const SeenNode *window = mainWindow(last);
                if (!window)
                    return false;
                for (const SeenNode *n : window->findAll(match))
                    if (n->onScreen(window->extents))
                        return false;
                return true;
            },
            timeoutMs);
        if (!gone)
            ADD_FAILURE() << what.toStdString() << " still shows after " << timeoutMs << " ms. The window showed:\n"
                          << last.dump().toStdString();
        return gone;
    }

    // Waits until `count` of what matches are showing inside `container` (a list), at most
    // `timeoutMs`; the showing ones.
    std::vector<SeenNode> waitCount(const QString &what, const Match &container, const Match &item, int count,
                                    int timeoutMs = 20000)
    {
        std::vector<SeenNode> shown;
        waitFor(
            [&] {
                last = read();
                shown.clear();
                const SeenNode *window = mainWindow(last);
                const SeenNode *list = window ? window->find(container) : nullptr;
                if (!list || !list->onScreen(window->extents))
                    return false;
                for (const SeenNode *n : list->findAll(item))
                    if (n != list && n->onScreen(window->extents) && n->onScreen(list->extents))
                        shown.push_back(*n);
                return int(shown.size()) == count;
            },
            timeoutMs);
        if (int(shown.size()) != count)
            ADD_FAILURE() << "Waited for " << count << " " << what.toStdString() << ", " << shown.size()
                          << " showing. The window showed:\n"
                          << last.dump().toStdString();
        return shown;
    }

    // --- acting as the student -------------------------------------------------

    void xdo(const QStringList &args)
    {
        QString error;
        env.run(QStringLiteral("xdotool"), args, &error);
        actions << QStringLiteral("xdotool ") + args.join(QLatin1Char(' '));
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    }
    void click(const SeenNode &n)
    {
        const QPoint c = n.extents.center();
        xdo({QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y()), QStringLiteral("click"),
             QStringLiteral("1")});
    }
    void key(const QString &keys) { xdo({QStringLiteral("key"), keys}); }
    void type(const QString &text)
    {
        xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text});
    }

    // Clicks what matches once it shows; false (with a failure) when it never does.
    bool press(const QString &what, const Match &match, int timeoutMs = 20000)
    {
        const auto node = waitShown(what, match, timeoutMs);
        if (!node)
            return false;
        EXPECT_TRUE(node->enabled) << what.toStdString() << " shows but cannot be used";
        click(*node);
        return true;
    }
    bool pressButton(const QString &name, int timeoutMs = 20000)
    {
        return press(QStringLiteral("the button \"%1\"").arg(name), named(QStringLiteral("push button"), name),
                     timeoutMs);
    }
    // Types into the field a screen reader announces as `name`, replacing what it held,
    // and checks that the field now holds it.
    bool fill(const QString &name, const QString &text)
    {
        const auto node = waitShown(QStringLiteral("the field \"%1\"").arg(name), field(name));
        if (!node)
            return false;
        click(*node);
        if (!waitFor([&] {
                last = read();
                const SeenNode *window = mainWindow(last);
                const SeenNode *f = window ? window->find(field(name)) : nullptr;
                return f && f->focused;
            })) {
            ADD_FAILURE() << "The field \"" << name.toStdString() << "\" did not take the focus when clicked";
            return false;
        }
        key(QStringLiteral("ctrl+a"));
        if (text.isEmpty())
            key(QStringLiteral("BackSpace")); // typing nothing would leave the selection
        else
            type(text);
        const bool holds = waitFor([&] {
            last = read();
            const SeenNode *window = mainWindow(last);
            const SeenNode *f = window ? window->find(field(name)) : nullptr;
            // A password field reads out bullets, one per character.
            return f &&
                (f->text == text || (f->role == QLatin1String("password text") && f->text.size() == text.size()));
        });
        if (!holds)
            ADD_FAILURE() << "The field \"" << name.toStdString()
                          << "\" does not hold what was typed. The window showed:\n"
                          << last.dump().toStdString();
        return holds;
    }
    bool goTo(const QString &destination)
    {
        return press(QStringLiteral("the destination \"%1\"").arg(destination),
                     named(QStringLiteral("list item"), destination));
    }

    // Offers an image on the clipboard as a screenshot tool does, and presses the hot key.
    void captureWithHotKey(const QImage &image)
    {
        stopClipboard();
        const QString file = env.path(QStringLiteral("question-%1.png").arg(++captures));
        ASSERT_TRUE(image.save(file));
        clipboard = std::make_unique<QProcess>();
        clipboard->setProcessEnvironment(env.env());
        clipboard->start(QStringLiteral("xclip"),
                         {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                          QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-i"), file});
        ASSERT_TRUE(clipboard->waitForStarted(5000)) << "xclip did not start";
        // The image is on offer once the clipboard names its type.
        ASSERT_TRUE(waitFor([&] {
            return env
                .run(QStringLiteral("xclip"),
                     {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                      QStringLiteral("-t"), QStringLiteral("TARGETS")})
                .contains("image/png");
        })) << "xclip did not take the clipboard";
        key(QStringLiteral("ctrl+shift+u"));
    }
    void stopClipboard()
    {
        if (clipboard) {
            clipboard->kill();
            clipboard->waitForFinished(2000);
            clipboard.reset();
        }
    }

    // One capture: the sheet with the image, a note, how it felt, saved.
    void captureQuestion(const QImage &image, const QString &note, const QString &feeling)
    {
        captureWithHotKey(image);
        ASSERT_TRUE(waitShown(QStringLiteral("the capture sheet"),
                              named(QStringLiteral("dialog"), QStringLiteral("Save question"))));
        ASSERT_TRUE(waitShown(QStringLiteral("the captured image"),
                              named(QStringLiteral("image"), QStringLiteral("Captured question image"))));
        ASSERT_TRUE(fill(QStringLiteral("What is it about? (optional)"), note));
        ASSERT_TRUE(press(QStringLiteral("\"%1\"").arg(feeling), [&](const SeenNode &n) { return n.name == feeling; }));
        EXPECT_TRUE(waitShown(QStringLiteral("\"%1\" announced as chosen").arg(feeling),
                              [&](const SeenNode &n) { return n.name == feeling && (n.checked || n.selected); }));
        ASSERT_TRUE(pressButton(QStringLiteral("Save question")));
        ASSERT_TRUE(waitGone(QStringLiteral("The capture sheet"),
                             named(QStringLiteral("dialog"), QStringLiteral("Save question"))));
        stopClipboard();
    }

    RoadEnvironment env;
    std::unique_ptr<ScreenReader> reader;
    std::unique_ptr<QProcess> clipboard;
    SeenApp last;
    QStringList actions; // what the student did, printed when the road fails
    int captures = 0;
    int libraryCount = 2;
};

const QString sessionContext = QStringLiteral("Worksheet 7 revision");
const Match questionsList = named(QStringLiteral("list"), QStringLiteral("Questions"));
const Match listItem = [](const SeenNode &n) { return n.role == QLatin1String("list item"); };
const Match troubleOnly = [](const SeenNode &n) {
    return n.name == QLatin1String("Trouble only") &&
        (n.role == QLatin1String("push button") || n.role == QLatin1String("toggle button") ||
         n.role == QLatin1String("check box"));
};

TEST_F(RoadTest, StudentRoadThroughEveryScreenAndBackAfterRestart)
{
    QString why;
    ASSERT_TRUE(env.startApp(&why)) << why.toStdString();

    // Sign up.
    {
        SCOPED_TRACE("sign up");
        ASSERT_TRUE(waitShown(QStringLiteral("the account gate"), saying(QStringLiteral("Welcome to Lernox")), 60000));
        ASSERT_TRUE(press(QStringLiteral("the \"Create account\" tab"), segment(QStringLiteral("Create account"))));
        ASSERT_TRUE(fill(QStringLiteral("Name"), QStringLiteral("Ada Student")));
        ASSERT_TRUE(fill(QStringLiteral("Email"), QStringLiteral("ada@example.org")));
        ASSERT_TRUE(fill(QStringLiteral("Password"), QStringLiteral("correct horse battery")));
        // The chosen tab has the same name as the button.
        ASSERT_TRUE(press(QStringLiteral("the button \"Create account\""), [](const SeenNode &n) {
            return n.role == QLatin1String("push button") && n.name == QLatin1String("Create account") && !n.selected;
        }));
        ASSERT_TRUE(waitShown(QStringLiteral("the destinations"),
                              named(QStringLiteral("list"), QStringLiteral("Destinations")), 30000));
    }

    // A study session, carried by every capture.
    {
        SCOPED_TRACE("study session");
        ASSERT_TRUE(pressButton(QStringLiteral("Set study context")));
        ASSERT_TRUE(waitShown(QStringLiteral("the study session sheet"),
                              named(QStringLiteral("dialog"), QStringLiteral("Study session"))));
        ASSERT_TRUE(fill(QStringLiteral("Study context"), sessionContext));
        ASSERT_TRUE(pressButton(QStringLiteral("Start session")));
        EXPECT_TRUE(waitShown(QStringLiteral("the active session on Today"),
                              saying(QStringLiteral("Study session: ") + sessionContext)));
    }

    // Two captures with the hot key: one that was a struggle, one that was easy.
    {
        SCOPED_TRACE("capture");
        captureQuestion(questionImage(QStringLiteral("Solve for x:"), QStringLiteral("3x + 5 = 20")),
                        QStringLiteral("Isolating x after moving the constant"), QStringLiteral("Struggled"));
        if (HasFatalFailure())
            return;
        captureQuestion(questionImage(QStringLiteral("Find the area of a circle"), QStringLiteral("of radius 3 cm")),
                        QStringLiteral("Area of a circle from its radius"), QStringLiteral("Easy"));
        if (HasFatalFailure())
            return;
    }

    // Today shows both tiles.
    {
        SCOPED_TRACE("Today");
        EXPECT_EQ(waitCount(QStringLiteral("tiles on Today"),
                            named(QStringLiteral("list"), QStringLiteral("Recent questions")), listItem, 2)
                      .size(),
                  2u);
    }

    // Questions shows the tiles; search narrows them; "Trouble only" filters them.
    {
        SCOPED_TRACE("Questions");
        ASSERT_TRUE(goTo(QStringLiteral("Questions")));
        const bool tiles = waitCount(QStringLiteral("tiles in Questions"), questionsList, listItem, 2).size() == 2;
        if (tiles) {
            ASSERT_TRUE(fill(QStringLiteral("Search topics, notes and questions"), QStringLiteral("circle")));
            EXPECT_EQ(waitCount(QStringLiteral("tiles for \"circle\""), questionsList, listItem, 1).size(), 1u);
            ASSERT_TRUE(fill(QStringLiteral("Search topics, notes and questions"), QString()));
            EXPECT_EQ(waitCount(QStringLiteral("tiles with the search cleared"), questionsList, listItem, 2).size(),
                      2u);
            ASSERT_TRUE(press(QStringLiteral("\"Trouble only\""), troubleOnly));
            EXPECT_EQ(waitCount(QStringLiteral("tiles with trouble"), questionsList, listItem, 1).size(), 1u);
            ASSERT_TRUE(press(QStringLiteral("\"Trouble only\""), troubleOnly));
            EXPECT_EQ(waitCount(QStringLiteral("tiles with \"Trouble only\" off"), questionsList, listItem, 2).size(),
                      2u);
        }
    }

    // The shared bank answers a plain-language search with its seeded cards.
    {
        SCOPED_TRACE("Question Bank");
        ASSERT_TRUE(goTo(QStringLiteral("Question Bank")));
        ASSERT_TRUE(
            fill(QStringLiteral("Search the question bank"), QStringLiteral("probability of rolling two dice")));
        const auto cards = [](const SeenNode &n) { return n.role == QLatin1String("push button"); };
        EXPECT_TRUE(waitFor(
            [&] {
                last = read();
                const SeenNode *window = mainWindow(last);
                const SeenNode *list = window
                    ? window->find(named(QStringLiteral("list"), QStringLiteral("Questions of the bank")))
                    : nullptr;
                if (!list || !list->onScreen(window->extents))
                    return false;
                int shown = 0;
                for (const SeenNode *n : list->findAll(cards))
                    shown +=
                        n->onScreen(window->extents) && n->name.contains(QStringLiteral("dice"), Qt::CaseInsensitive);
                return shown >= 1;
            },
            30000))
            << "No bank card about dice showed. The window showed:\n"
            << last.dump().toStdString();
    }

    // Practice: a quiz from a plain request; answer, check, record.
    {
        SCOPED_TRACE("Practice");
        ASSERT_TRUE(goTo(QStringLiteral("Practice")));
        ASSERT_TRUE(fill(QStringLiteral("What do you want to practise?"), QStringLiteral("Slow algebra questions")));
        ASSERT_TRUE(pressButton(QStringLiteral("Build my quiz")));
        ASSERT_TRUE(waitShown(QStringLiteral("the quiz"),
                              nameStarts(QStringLiteral("dialog"), QStringLiteral("Question 1")), 30000));
        ASSERT_TRUE(fill(QStringLiteral("Your answer"), QStringLiteral("x = 5")));
        ASSERT_TRUE(pressButton(QStringLiteral("Check answer")));
        const auto record = waitShown(
            QStringLiteral("the record button"),
            [](const SeenNode &n) {
                return n.role == QLatin1String("push button") &&
                    (n.name == QLatin1String("Record & next") || n.name == QLatin1String("Finish quiz"));
            },
            30000);
        ASSERT_TRUE(record);
        click(*record);
        if (record->name == QLatin1String("Record & next")) {
            ASSERT_TRUE(waitShown(QStringLiteral("the second question"),
                                  nameStarts(QStringLiteral("dialog"), QStringLiteral("Question 2"))));
            ASSERT_TRUE(pressButton(QStringLiteral("Close")));
        }
        ASSERT_TRUE(
            waitGone(QStringLiteral("The quiz"), nameStarts(QStringLiteral("dialog"), QStringLiteral("Question "))));
    }

    // Stats counts the attempt.
    {
        SCOPED_TRACE("Stats");
        ASSERT_TRUE(goTo(QStringLiteral("Stats")));
        EXPECT_TRUE(waitShown(QStringLiteral("one redo attempt"), saying(QStringLiteral("1 redo attempt"))));
        // The two captures, and the bank's questions the quiz copied into the library.
        static const QRegularExpression figure(QStringLiteral("^(\\d+) questions?$"));
        const auto questions = waitShown(QStringLiteral("the number of questions"),
                                         [](const SeenNode &n) { return figure.match(n.name).hasMatch(); });
        if (questions)
            libraryCount = figure.match(questions->name).captured(1).toInt();
        EXPECT_GE(libraryCount, 2);
    }

    // The File menu shows each command whole with its keys; backups and exports go to the
    // names the student types in the file dialog (Qt's own here: this desktop has no file
    // chooser), and a cancelled Restore or Import leaves nothing behind.
    {
        SCOPED_TRACE("File menu");
        // Qt 6.4 reads a menu bar's entries out as menu bars, with their mnemonic marks.
        const Match fileMenu = [](const SeenNode &n) {
            return (n.role == QLatin1String("menu bar") || n.role == QLatin1String("menu item")) &&
                QString(n.name).remove(QLatin1Char('&')) == QLatin1String("File");
        };
        const auto openFileMenu = [&] {
            if (!press(QStringLiteral("the File menu"), fileMenu))
                return false;
            return bool(waitShown(QStringLiteral("the File menu's commands"),
                                  named(QStringLiteral("menu item"), QStringLiteral("New Window"))));
        };
        ASSERT_TRUE(openFileMenu());
        const QList<std::pair<QString, QString>> keys{
            {QStringLiteral("New Window"), QStringLiteral("Ctrl+N")},
            {QStringLiteral("Capture Question from Clipboard"), QStringLiteral("Ctrl+Shift+U")},
            {QStringLiteral("Settings…"), QStringLiteral("Ctrl+,")},
            {QStringLiteral("Quit Lernox"), QStringLiteral("Ctrl+Q")}};
        last = read();
        const SeenNode *window = mainWindow(last);
        ASSERT_TRUE(window);
        for (const auto &[command, shortcut] : keys) {
            const SeenNode *entry = window->find(named(QStringLiteral("menu item"), command));
            ASSERT_TRUE(entry && entry->onScreen(window->extents))
                << command.toStdString() << " is not showing. The window showed:\n"
                << last.dump().toStdString();
            // The command's words and its keys, each whole inside the entry.
            for (const QString &words : {command, shortcut}) {
                const SeenNode *label = entry->find([&](const SeenNode &n) {
                    return n.role == QLatin1String("label") && (n.name == words || n.text == words);
                });
                EXPECT_TRUE(label && label->onScreen() && entry->extents.contains(label->extents))
                    << "\"" << words.toStdString() << "\" does not show whole in \"" << command.toStdString() << "\":\n"
                    << entry->dump().toStdString();
            }
        }
        // The menu stays open for the first command.

        const auto openDialog = [&](const QString &command, const QString &dialog, const QString &accept) {
            const SeenNode *w = mainWindow(last = read());
            const SeenNode *open = w ? w->find(named(QStringLiteral("menu item"), command)) : nullptr;
            if (!(open && open->onScreen(w->extents)) && !openFileMenu())
                return false;
            if (!press(command, named(QStringLiteral("menu item"), command)))
                return false;
            return waitShown(QStringLiteral("the file dialog \"%1\"").arg(dialog),
                             named(QStringLiteral("dialog"), dialog)) &&
                waitShown(QStringLiteral("its button \"%1\"").arg(accept),
                          named(QStringLiteral("push button"), accept));
        };
        const QDir home(env.path(QStringLiteral("home")));
        const struct {
            QString command, dialog, accept, suggested, typed, shown, written, outcome;
        } saves[] = {
            {QStringLiteral("Back Up Now…"), QStringLiteral("Back Up Now"), QStringLiteral("Back Up"),
             QStringLiteral("Lernox "), QStringLiteral("road backup"), QStringLiteral("road backup.lernox-backup"),
             QStringLiteral("road backup.lernox-backup"), QStringLiteral("Backed up to ")},
            {QStringLiteral("Export…"), QStringLiteral("Export"), QStringLiteral("Export"),
             QStringLiteral("Lernox library"), QStringLiteral("road library"), QStringLiteral("road library"),
             QStringLiteral("road library.json"), QStringLiteral("Exported ")},
        };
        for (const auto &c : saves) {
            SCOPED_TRACE(c.command.toStdString());
            ASSERT_TRUE(openDialog(c.command, c.dialog, c.accept));
            // The file name: the one field showing in the dialog, holding the suggested name with
            // its base chosen, so that what is typed replaces it.
            ASSERT_TRUE(waitShown(QStringLiteral("the file name field"), [&](const SeenNode &n) {
                return isField(n) && n.focused && n.text.startsWith(c.suggested);
            }));
            type(c.typed);
            ASSERT_TRUE(waitShown(QStringLiteral("the typed name"),
                                  [&](const SeenNode &n) { return isField(n) && n.text == c.shown; }));
            ASSERT_TRUE(pressButton(c.accept));
            const QString where = QStringLiteral(" to ") + home.filePath(c.written) + QLatin1Char('.');
            ASSERT_TRUE(waitShown(
                QStringLiteral("the outcome"),
                [&](const SeenNode &n) { return n.name.startsWith(c.outcome) && n.name.endsWith(where); }, 30000));
            EXPECT_TRUE(QFileInfo(home.filePath(c.written)).isFile()) << home.filePath(c.written).toStdString();
            ASSERT_TRUE(pressButton(QStringLiteral("Done")));
            ASSERT_TRUE(
                waitGone(QStringLiteral("The sheet"), named(QStringLiteral("push button"), QStringLiteral("Done"))));
        }
        const struct {
            QString command, dialog, accept;
        } cancels[] = {
            {QStringLiteral("Restore…"), QStringLiteral("Restore from Backup"), QStringLiteral("Restore")},
            {QStringLiteral("Import…"), QStringLiteral("Import"), QStringLiteral("Import")},
        };
        for (const auto &c : cancels) {
            SCOPED_TRACE(c.command.toStdString());
            ASSERT_TRUE(openDialog(c.command, c.dialog, c.accept));
            ASSERT_TRUE(pressButton(QStringLiteral("Cancel")));
            ASSERT_TRUE(waitGone(QStringLiteral("The file dialog"), named(QStringLiteral("dialog"), c.dialog)));
            EXPECT_TRUE(waitGone(QStringLiteral("A sheet after Cancel"),
                                 named(QStringLiteral("push button"), QStringLiteral("Done")), 2000));
        }
    }

    // Quit and come back: still signed in, the library and the session still there.
    {
        SCOPED_TRACE("restart");
        ASSERT_TRUE(env.quitApp()) << "Lernox did not quit on Ctrl+Q";
        ASSERT_TRUE(env.startApp(&why)) << why.toStdString();
        ASSERT_TRUE(waitShown(QStringLiteral("the destinations (the session restored)"),
                              named(QStringLiteral("list"), QStringLiteral("Destinations")), 60000));
        EXPECT_TRUE(waitShown(QStringLiteral("the active study session on Today"),
                              saying(QStringLiteral("Study session: ") + sessionContext)));
        // Today shows the six newest.
        const int recent = std::min(libraryCount, 6);
        EXPECT_EQ(int(waitCount(QStringLiteral("tiles on Today"),
                                named(QStringLiteral("list"), QStringLiteral("Recent questions")), listItem, recent)
                          .size()),
                  recent);
        ASSERT_TRUE(goTo(QStringLiteral("Questions")));
        EXPECT_EQ(int(waitCount(QStringLiteral("tiles in Questions"), questionsList, listItem, libraryCount).size()),
                  libraryCount);
        EXPECT_TRUE(env.quitApp()) << "Lernox did not quit on Ctrl+Q";
    }
}

} // namespace
