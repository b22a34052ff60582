// Loads every QML file of the application offscreen and drives the root view
// through its states; any QML warning fails the test.
#include "FakePracticeCloud.h"
#include "app/account/AccountGateController.h"
#include "app/practice/ActiveQuizController.h"
#include "app/capture/CaptureSheetController.h"
#include "app/practice/QuizBuilderController.h"
#include "app/shell/AppContext.h"
#include "app/shell/AppWindows.h"
#include "app/shell/DesktopAppearance.h"
#include "app/theme/ThemeContrast.h"
#include "app/shell/CaptureRequests.h"
#include "app/services/AdminCloud.h"
#include "app/admin/AdminController.h"
#include "app/services/BankCloud.h"
#include "app/bank/BankController.h"
#include "Fakes.h"
#include "app/today/DashboardController.h"
#include "app/questions/LibraryController.h"
#include "app/today/SessionSetupController.h"
#include "app/questions/QuestionListModel.h"
#include "app/shell/RelativeTime.h"
#include "app/shell/StudySession.h"
#include "app/questions/ThumbnailCache.h"
#include "store/QuestionRecord.h"
#include "core/AiStatus.h"
#include "store/PracticeAttempt.h"
#include "app/shell/RootController.h"
#include "app/settings/DataTransferController.h"
#include "store/StudyStore.h"
#include "platform/GlobalHotKeyManager.h"

#include <QAccessible>
#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QImage>
#include <QKeySequence>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>

Q_IMPORT_QML_PLUGIN(LernoxPlugin)

namespace {

QStringList g_warnings;

void collect(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // The offscreen platform cannot raise windows; that is not the views' fault.
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return;
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        g_warnings.append(message);
}

QByteArray png()
{
    return encodedImage(QSize(300, 120), Qt::white);
}

bool takesApp(const QString &file)
{
    QFile source(QStringLiteral(":/Lernox/qml/") + file);
    return source.open(QIODevice::ReadOnly) && source.readAll().contains("required property AppContext app");
}

// The first item of that object name below `item`, through the visual tree.
QQuickItem *itemNamed(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = itemNamed(child, name))
            return found;
    return nullptr;
}

QStringList unnamedFocusableItems(QQuickItem *item)
{
    QStringList out;
    if (item->isVisible() && item->activeFocusOnTab()) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
        if (!accessible || accessible->text(QAccessible::Name).trimmed().isEmpty())
            out.append(QString::fromLatin1(item->metaObject()->className()) + QLatin1Char(' ') + item->objectName());
    }
    for (QQuickItem *child : item->childItems())
        out += unnamedFocusableItems(child);
    return out;
}

// Whether a person sees the item: shown all the way up, not faded out, and with an extent
// inside the window that no clipping ancestor cuts away.
bool showing(QQuickItem *item)
{
    if (!item->isVisible() || item->width() < 1 || item->height() < 1 || !item->window())
        return false;
    QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    for (QQuickItem *p = item; p; p = p->parentItem()) {
        if (p->opacity() < 0.05)
            return false;
        if (p != item && p->clip())
            area &= p->mapRectToScene(QRectF(0, 0, p->width(), p->height()));
    }
    area &= QRectF(0, 0, item->window()->width(), item->window()->height());
    return area.width() >= 1 && area.height() >= 1;
}

// The texts a person sees under `item`: labels, fields and buttons that are showing.
QStringList showingTexts(QQuickItem *item)
{
    QStringList out;
    if (!showing(item))
        return out;
    const int text = item->metaObject()->indexOfProperty("text");
    if (text >= 0 &&
        (item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"))) {
        const QString value = item->property("text").toString();
        if (!value.trimmed().isEmpty())
            out.append(value);
    }
    for (QQuickItem *child : item->childItems())
        out += showingTexts(child);
    return out;
}

// The question tiles a person sees under `item`.
int showingTiles(QQuickItem *item)
{
    if (!showing(item))
        return 0;
    int n = QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String("QuestionTile")) ? 1 : 0;
    for (QQuickItem *child : item->childItems())
        n += showingTiles(child);
    return n;
}

// A text that does not reach its contrast as drawn.
struct PoorText {
    QString text;
    QString where; // the item and its parents' types
    QColor colour, background;
    double ratio = 0, needed = 0;
};

double effectiveOpacity(QQuickItem *item)
{
    double o = 1;
    for (QQuickItem *p = item; p; p = p->parentItem())
        o *= p->opacity();
    return o;
}

// The background drawn behind a text: the colour of median lightness on the rim of its box
// in the frame (glyphs seldom touch the rim; where they do, they are few).
QColor backgroundAround(const QImage &frame, const QRect &box)
{
    QList<QColor> rim;
    const QRect r = box.intersected(frame.rect());
    if (r.width() < 3 || r.height() < 3)
        return {};
    for (int x = r.left(); x <= r.right(); ++x) {
        rim << frame.pixelColor(x, r.top()) << frame.pixelColor(x, r.bottom());
    }
    for (int y = r.top() + 1; y < r.bottom(); ++y) {
        rim << frame.pixelColor(r.left(), y) << frame.pixelColor(r.right(), y);
    }
    std::sort(rim.begin(), rim.end(), [](const QColor &a, const QColor &b) { return a.lightnessF() < b.lightnessF(); });
    return rim.at(rim.size() / 2);
}

// Every showing text under `root` whose colour, as drawn over what lies behind it, reads
// below 4.5:1 (3:1 for large text: 24 px, or 18.66 px bold; and for disabled controls).
QList<PoorText> poorlyReadable(QQuickItem *root, const QImage &frame)
{
    QList<PoorText> out;
    if (!showing(root))
        return out;
    const bool isText =
        root->inherits("QQuickText") || root->inherits("QQuickTextInput") || root->inherits("QQuickTextEdit");
    const QString text = isText ? root->property("text").toString() : QString();
    if (!text.trimmed().isEmpty()) {
        const QFont font = root->property("font").value<QFont>();
        const double px = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0;
        const bool large =
            px >= 24 || (font.bold() && px >= 18.66) || (font.weight() >= QFont::DemiBold && px >= 18.66);
        // A symbol is a graphic: 3:1 against its surroundings, as for large text.
        const bool symbol =
            QString::fromLatin1(root->metaObject()->className()).startsWith(QLatin1String("SymbolIcon"));
        const double needed =
            large || symbol || !root->isEnabled() ? ThemeContrast::largeOrDisabled : ThemeContrast::normalText;
        QRectF box = root->mapRectToScene(QRectF(0, 0, root->width(), root->height()));
        // Only what its clipping ancestors leave in sight; a text cut to a sliver is not judged.
        QRectF seen = box;
        for (QQuickItem *p = root->parentItem(); p; p = p->parentItem())
            if (p->clip())
                seen &= p->mapRectToScene(QRectF(0, 0, p->width(), p->height()));
        const bool sliver = seen.height() < box.height() * 0.6;
        // The painted text, not the whole box a layout stretched it to.
        const double contentWidth = root->property("contentWidth").toDouble();
        const double contentHeight = root->property("contentHeight").toDouble();
        if (contentWidth > 0 && contentHeight > 0 && contentWidth < box.width()) {
            const int align = root->property("horizontalAlignment").toInt();
            const double slack = box.width() - contentWidth;
            const double left = (align & Qt::AlignRight) ? slack : (align & Qt::AlignHCenter) ? slack / 2 : 0;
            box = QRectF(box.left() + left, box.top(), contentWidth, box.height());
        }
        box &= seen;
        const QColor background =
            sliver ? QColor() : backgroundAround(frame, box.adjusted(-1, -1, 1, 1).toAlignedRect());
        if (background.isValid()) {
            QColor colour = root->property("color").value<QColor>();
            colour.setAlphaF(float(colour.alphaF() * effectiveOpacity(root)));
            const QColor drawn = ThemeContrast::composite(colour, background);
            const double ratio = ThemeContrast::ratio(drawn, background);
            if (ratio < needed) {
                QStringList chain;
                for (QQuickItem *p = root; p && chain.size() < 4; p = p->parentItem())
                    chain << QString::fromLatin1(p->metaObject()->className()).section(QLatin1Char('_'), 0, 0);
                out.append({text.left(60), chain.join(QLatin1String(" < ")), drawn, background, ratio, needed});
            }
        }
    }
    for (QQuickItem *child : root->childItems())
        out += poorlyReadable(child, frame);
    return out;
}

std::string describe(const QList<PoorText> &poor)
{
    std::string out;
    for (const PoorText &p : poor)
        out += QStringLiteral("  \"%1\" (%6) %2 on %3: %4:1, needs %5\n")
                   .arg(p.text, p.colour.name(), p.background.name())
                   .arg(p.ratio, 0, 'f', 2)
                   .arg(p.needed)
                   .arg(p.where)
                   .toStdString();
    return out;
}

// Types `text` into the window's focused item, one key at a time.
void typeInto(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

// A bank with cards and images, an admin overview with data.
class SmokeBankCloud : public BankCloud {
public:
    std::optional<QString> failure; // every call fails with it
    QCoro::Task<QList<GlobalBankQuestion>> globalBank(QString, int) override
    {
        if (failure)
            throw lernox::Error(*failure);
        QList<GlobalBankQuestion> out;
        for (int i = 0; i < 7; ++i) {
            GlobalBankQuestion q;
            q.id = QString::number(i);
            q.topic = QStringLiteral("Probability");
            q.question = QStringLiteral("Two fair dice are rolled. What is the probability of a double?");
            q.communityDifficulty = 3;
            q.totalAttempts = i;
            if (i % 2)
                q.successRate = 0.5;
            if (i % 3)
                q.averageSeconds = 75;
            out << q;
        }
        co_return out;
    }
    QCoro::Task<QByteArray> globalQuestionImage(QString) override
    {
        if (failure)
            throw lernox::Error(*failure);
        co_return encodedImage(QSize(600, 200), Qt::white);
    }
};

class SmokeAdminCloud : public AdminCloud {
public:
    std::optional<QString> failure;
    QCoro::Task<AdminOverview> adminOverview() override
    {
        if (failure)
            throw lernox::Error(*failure);
        AdminOverview o;
        o.userCount = 2;
        o.users = {{"u1", "ada@example.org", "Ada", {"admin"}, true, "2026-12-01T09:00:00.000+00:00"},
                   {"u2", "bo@example.org", "", {}, false, "2026-12-02T09:00:00.000+00:00"}};
        o.moderation = {{"m1", "u2", "unreadable", "No question could be read.", "2026-12-04T10:00:00.000+00:00"}};
        o.safety = {{"u2", 1, "warned", false}};
        co_return o;
    }
};

class QmlSmoke : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QQuickStyle::setStyle(QStringLiteral("Fusion")); }
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store = StudyStore::open(dir.path());
        session = std::make_unique<StudySession>(dir.filePath("settings.ini"));
        thumbnails = std::make_unique<ThumbnailCache>(store.get());
        app = std::make_unique<AppContext>(AppContext::Services{
            .store = store.get(),
            .account = &account,
            .analysis = &analysis,
            .practiceCloud = &practice,
            .bankCloud = &bankCloud,
            .adminCloud = &adminCloud,
            .session = session.get(),
            .relativeTime = &relativeTime,
            .clipboardImage = [this] { return clipboard; },
            .settingsFile = dir.filePath("settings.ini"),
        });
        g_warnings.clear();
        previous = qInstallMessageHandler(collect);
    }
    void TearDown() override { qInstallMessageHandler(previous); }
    void addProvider(QQmlEngine &engine)
    {
        engine.addImageProvider(QStringLiteral("thumbnail"), thumbnails->createProvider());
    }
    // A main window as main() loads it: the context as the initial property `app`. Returns
    // the window, or null when it did not load (the warnings say why).
    // The fixture's context and thumbnails unless a test brings its own.
    QQuickWindow *loadMainWindow(QQmlApplicationEngine &engine, AppContext *context = nullptr,
                                 ThumbnailCache *images = nullptr)
    {
        engine.addImageProvider(QStringLiteral("thumbnail"), (images ? images : thumbnails.get())->createProvider());
        engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(context ? context : app.get())}});
        engine.load(AppWindows::mainWindowUrl());
        if (engine.rootObjects().size() != 1) {
            ADD_FAILURE() << engine.rootObjects().size()
                          << " windows loaded; warnings: " << g_warnings.join('\n').toStdString();
            return nullptr;
        }
        return qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    }
    // Whether an image under `item` (in the visual tree) is still loading.
    static bool anyImageLoading(QQuickItem *item)
    {
        constexpr int loading = 2; // Image.Loading
        if (item->inherits("QQuickImageBase") && item->property("status").toInt() == loading)
            return true;
        const QList<QQuickItem *> children = item->childItems();
        return std::any_of(children.begin(), children.end(), [](QQuickItem *child) { return anyImageLoading(child); });
    }
    // The window has drawn the scene as it is now: bindings, delegates and layout have run.
    static bool rendered(QQuickWindow *window)
    {
        QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
        window->update();
        return swapped.wait(10000);
    }

    QTemporaryDir dir;
    std::unique_ptr<StudyStore> store;
    FakeAccount account;
    FakeAnalysis analysis;
    FakePracticeCloud practice;
    SmokeBankCloud bankCloud;
    SmokeAdminCloud adminCloud;
    std::optional<QByteArray> clipboard;
    std::unique_ptr<StudySession> session;
    RelativeTime relativeTime;
    std::unique_ptr<ThumbnailCache> thumbnails;
    std::unique_ptr<AppContext> app;
    QtMessageHandler previous = nullptr;
};

// A key grab whose outcome the test sets, as the desktop would report it.
class ScriptedHotKey : public HotKeyBackend {
public:
    void arm() override {}
    void report(HotKeyState state, const QString &trigger)
    {
        setTrigger(trigger);
        setState(state);
    }
};

// Settings' shortcut line shows what the desktop assigned, or that there is none and how
// to bind `lernox --capture`; the row, the explanation and the log-in option are in sight.
TEST_F(QmlSmoke, SettingsShowsTheAssignedShortcutOrHowToSetOne)
{
    auto backend = std::make_unique<ScriptedHotKey>();
    ScriptedHotKey *desktop = backend.get();
    GlobalHotKeyManager hotKey(std::move(backend));
    AppContext context(AppContext::Services{
        .store = store.get(),
        .account = &account,
        .analysis = &analysis,
        .hotKey = &hotKey,
        .session = session.get(),
        .relativeTime = &relativeTime,
        .settingsFile = dir.filePath("settings.ini"),
    });
    QQmlEngine engine;
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Lernox/qml/SettingsWindow.qml")));
    std::unique_ptr<QObject> object(component.createWithInitialProperties({{"app", QVariant::fromValue(&context)}}));
    auto *window = qobject_cast<QQuickWindow *>(object.get());
    ASSERT_TRUE(window) << component.errorString().toStdString();
    window->show();
    const struct {
        HotKeyState state;
        QString trigger;
        QString line;
        QString help; // a part of the explanation below it
    } cases[] = {
        {HotKeyState::Armed, "", "Ctrl+Shift+U", "This is a system-wide shortcut."},
        {HotKeyState::Armed, "Meta+Shift+C", "Meta+Shift+C", "This is a system-wide shortcut."},
        {HotKeyState::Unavailable, "", "Not set — how to set it",
         "sway: bindsym Ctrl+Shift+u exec lernox --capture in ~/.config/sway/config"},
        {HotKeyState::Taken, "", "Not set — how to set it", "GNOME: Settings › Keyboard › Custom Shortcuts"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.toStdString() + " " + c.trigger.toStdString());
        desktop->report(c.state, c.trigger);
        ASSERT_TRUE(rendered(window));
        QQuickItem *line = itemNamed(window->contentItem(), "shortcutText");
        QQuickItem *help = itemNamed(window->contentItem(), "shortcutHelp");
        QQuickItem *option = itemNamed(window->contentItem(), "startAtLogin");
        ASSERT_TRUE(line && help && option);
        EXPECT_TRUE(showing(line) && showing(help) && showing(option));
        EXPECT_LE(option->mapRectToScene(QRectF(0, 0, option->width(), option->height())).bottom(), window->height())
            << "the window cuts the option off";
        EXPECT_EQ(line->property("text").toString(), c.line);
        EXPECT_TRUE(help->property("text").toString().contains(c.help))
            << help->property("text").toString().toStdString();
        // The explanation wraps inside the window rather than running past its edge.
        EXPECT_LE(help->mapRectToScene(QRectF(0, 0, help->width(), help->height())).right(), window->width());
        EXPECT_TRUE(showingTexts(window->contentItem()).contains("Start Lernox when I log in"));
    }
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

// "Start Lernox when I log in" as a student ticks it: the entry appears and goes, and where
// it cannot be written the box says why and stays as the file is.
TEST_F(QmlSmoke, SettingsStartAtLoginTicksAndSaysWhyWhenItCannot)
{
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    const QString config = dir.filePath("config");
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    QDir().mkpath(config);
    QFile blocker(config + "/autostart"); // a file where the folder belongs
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QQmlEngine engine;
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Lernox/qml/SettingsWindow.qml")));
    std::unique_ptr<QObject> object(component.createWithInitialProperties({{"app", QVariant::fromValue(app.get())}}));
    auto *window = qobject_cast<QQuickWindow *>(object.get());
    ASSERT_TRUE(window) << component.errorString().toStdString();
    window->show();
    ASSERT_TRUE(rendered(window));
    QQuickItem *option = itemNamed(window->contentItem(), "startAtLogin");
    ASSERT_TRUE(option);
    auto tick = [&] {
        const QPointF centre = option->mapToScene(QPointF(option->width() / 2, option->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
        return rendered(window);
    };
    const QString entry = config + "/autostart/lernox.desktop";

    ASSERT_TRUE(tick());
    EXPECT_FALSE(option->property("checked").toBool()) << "the box follows the file, which is not there";
    const QStringList texts = showingTexts(window->contentItem());
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const QString &t) {
        return t.startsWith("Could not create the folder") && t.contains(config);
    })) << texts.join('\n').toStdString();

    ASSERT_TRUE(blocker.remove());
    ASSERT_TRUE(tick());
    EXPECT_TRUE(option->property("checked").toBool());
    EXPECT_TRUE(QFile::exists(entry));
    EXPECT_TRUE(showingTexts(window->contentItem())
                    .contains("Lernox starts in the tray where the desktop has one, otherwise with its window."));
    ASSERT_TRUE(tick());
    EXPECT_FALSE(option->property("checked").toBool());
    EXPECT_FALSE(QFile::exists(entry));
    if (savedConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", savedConfig);
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

TEST_F(QmlSmoke, EveryFileOfTheSourceFolderIsInTheModule)
{
    // The views live in the screens' folders; in the module they sit side by side.
    QStringList sources;
    for (QDirIterator it(QStringLiteral(LERNOX_APP_DIR), {QStringLiteral("*.qml")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        sources.append(QFileInfo(it.next()).fileName());
    sources.sort();
    const QStringList bundled = QDir(QStringLiteral(":/Lernox/qml")).entryList({"*.qml"}, QDir::Files, QDir::Name);
    EXPECT_FALSE(sources.isEmpty());
    EXPECT_EQ(sources, bundled);
}

TEST_F(QmlSmoke, EveryFileLoadsWithoutWarnings)
{
    account.setSignedIn();
    QQmlEngine engine;
    addProvider(engine);
    const QStringList files = QDir(QStringLiteral(":/Lernox/qml")).entryList({"*.qml"}, QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty());
    RootController root(
        &account, [this] { return clipboard; }, app->captureRequests());
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Lernox/qml/") + file));
        ASSERT_EQ(component.status(), QQmlComponent::Ready) << component.errorString().toStdString();
        QVariantMap initial;
        // Views that take the services declare `required property AppContext app`.
        if (takesApp(file))
            initial.insert("app", QVariant::fromValue(app.get()));
        if (file == "MainView.qml")
            initial.insert("root", QVariant::fromValue(&root));
        std::unique_ptr<CaptureSheetController> sheet;
        if (file == "CaptureQuestionView.qml") {
            sheet = std::make_unique<CaptureSheetController>();
            sheet->setImageBytes(png());
            sheet->setApp(app.get());
            initial.insert("captureId", QStringLiteral("c1"));
            initial.insert("sheet", QVariant::fromValue(sheet.get()));
        }
        std::unique_ptr<ActiveQuizController> quiz;
        if (file == "ActiveQuizView.qml") {
            auto *q = new QuestionRecord(png(), QStringLiteral("a note"), 1, 30, {}, {}, QStringLiteral("bank-1"));
            store->insert(q);
            quiz = std::make_unique<ActiveQuizController>(QList<QuizCandidate>{QuizCandidate(q, 0.5)}, store.get(),
                                                          &practice);
            initial.insert("quiz", QVariant::fromValue(quiz.get()));
        }
        std::unique_ptr<QObject> object(component.createWithInitialProperties(initial));
        ASSERT_TRUE(object) << component.errorString().toStdString();
        // What creating it queued, and its images (loaded off the main thread), may warn too.
        test_support::runQueuedEvents();
        if (auto *item = qobject_cast<QQuickItem *>(object.get())) {
            EXPECT_TRUE(waitFor([item] { return !anyImageLoading(item); }));
        }
        // On every screen, whatever Tab can reach must tell a screen reader what it is
        // (bare components get their names from the screens that use them).
        if (auto *item = qobject_cast<QQuickItem *>(object.get()); item && file.endsWith("View.qml")) {
            for (const QString &unnamed : unnamedFocusableItems(item))
                ADD_FAILURE() << "no accessible name: " << unnamed.toStdString();
        }
    }
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

TEST_F(QmlSmoke, MainWindowWalksThroughItsStatesWithoutWarnings)
{
    QQmlApplicationEngine engine;
    auto *window = loadMainWindow(engine);
    ASSERT_TRUE(window);
    EXPECT_GE(window->minimumWidth(), 980);
    EXPECT_GE(window->minimumHeight(), 680);
    auto *root = window->findChild<RootController *>();
    ASSERT_TRUE(root);
    ASSERT_TRUE(rendered(window));
    account.finishRestoring();
    ASSERT_TRUE(rendered(window));
    account.setSignedIn(true);
    ASSERT_TRUE(waitFor([&] { return root->state() == RootController::State::SignedIn; }));
    ASSERT_TRUE(rendered(window));

    root->capture(); // no image: the alert
    EXPECT_TRUE(waitFor([&] { return root->clipboardError(); }));
    ASSERT_TRUE(rendered(window));
    root->dismissClipboardAlert();
    clipboard = png();
    app->captureRequests()->post();
    EXPECT_TRUE(waitFor([&] { return !root->pendingCaptureId().isEmpty(); }));
    ASSERT_TRUE(rendered(window));
    const QString firstCapture = root->pendingCaptureId();
    app->captureRequests()->post(); // a new capture replaces the sheet
    EXPECT_TRUE(waitFor([&] { return root->pendingCaptureId() != firstCapture; }));
    ASSERT_TRUE(rendered(window));
    for (const char *key : {"library", "bank", "quiz", "stats", "admin", "home"}) {
        root->setSelection(QString::fromLatin1(key));
        ASSERT_TRUE(rendered(window)) << key;
    }
    root->closeCapture(root->pendingCaptureId());
    ASSERT_TRUE(rendered(window));
    QMetaObject::invokeMethod(window, "showSettings");
    ASSERT_TRUE(rendered(window));
    account.finishRestoring(); // signed out again: back to the gate
    EXPECT_TRUE(waitFor([&] { return root->state() == RootController::State::SignedOut; }));
    ASSERT_TRUE(rendered(window));
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

// The gate from the keyboard: Return in a field submits as the button does; a failure of
// the sign-in form goes away when the student turns to "Create account".
TEST_F(QmlSmoke, GateSubmitsOnReturnAndDropsAStaleFailureOnSwitch)
{
    account.failure = QStringLiteral("Invalid credentials. Please check the email and password.");
    QQmlApplicationEngine engine;
    auto *window = loadMainWindow(engine);
    ASSERT_TRUE(window);
    window->show();
    window->requestActivate();
    account.finishRestoring();
    auto *root = window->findChild<RootController *>();
    ASSERT_TRUE(waitFor([&] { return root->state() == RootController::State::SignedOut; }));
    ASSERT_TRUE(rendered(window));
    auto *gate = window->findChild<AccountGateController *>();
    ASSERT_TRUE(gate);
    QQuickItem *email = itemNamed(window->contentItem(), "emailField");
    ASSERT_TRUE(email && showing(email));
    email->forceActiveFocus(Qt::MouseFocusReason);
    typeInto(window, "ann@example.org");
    QTest::keyClick(window, Qt::Key_Tab);
    typeInto(window, "password1");
    ASSERT_EQ(gate->email(), "ann@example.org");
    ASSERT_EQ(gate->password(), "password1");
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return account.calls.size() == 1 && !gate->working(); }));
    EXPECT_EQ(account.calls[0].op, "signIn");
    EXPECT_EQ(account.calls[0].email, "ann@example.org");
    ASSERT_TRUE(rendered(window));
    EXPECT_TRUE(showingTexts(window->contentItem()).contains(*account.failure));
    gate->setMode(1);
    ASSERT_TRUE(rendered(window));
    EXPECT_FALSE(showingTexts(window->contentItem()).contains(*account.failure));
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

// The practice screen in the main window: build a quiz, walk it with the keyboard's
// paths, reveal the details, and close; the sheet keeps its minimum size.
TEST_F(QmlSmoke, PracticeScreenBuildsAndWalksAQuiz)
{
    for (int i = 0; i < 3; ++i) {
        auto *q = new QuestionRecord(png(), QStringLiteral("note %1").arg(i), 2, 30, {}, {}, {});
        q->setTopic(QStringLiteral("Algebra"));
        store->insert(q);
    }
    store->save();
    GlobalBankQuestion bank;
    bank.id = QStringLiteral("bank-1");
    bank.question = QStringLiteral("Solve 2x = 8.");
    bank.topic = QStringLiteral("Algebra");
    bank.score = -0.25;
    practice.bank = {bank};
    practice.images.insert(bank.id, png());
    practice.grade = {true, QStringLiteral("Correct: 4 equals 4.")};
    account.setSignedIn();

    QQmlApplicationEngine engine;
    auto *window = loadMainWindow(engine);
    ASSERT_TRUE(window);
    window->show();
    auto *root = window->findChild<RootController *>();
    root->setSelection(QStringLiteral("quiz"));
    ASSERT_TRUE(rendered(window));
    auto *builder = window->findChild<QuizBuilderController *>();
    ASSERT_TRUE(builder);
    auto focusedName = [window] {
        QQuickItem *item = window->activeFocusItem();
        QAccessibleInterface *accessible = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
        return accessible ? accessible->text(QAccessible::Name) : QString();
    };
    // The request has the keys at once: Tab moves on without typing, Shift+Tab comes back,
    // Return is a new line, Ctrl+Return builds.
    const QString requestFocus = QStringLiteral("What do you want to practise?");
    EXPECT_EQ(focusedName(), requestFocus);
    builder->setRequest(QStringLiteral("Algebra"));
    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_NE(focusedName(), requestFocus);
    QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focusedName(), requestFocus);
    QTest::keyClick(window, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(builder->request(), "Algebra\n");
    EXPECT_FALSE(builder->building() || builder->showingQuiz());
    builder->setCount(4);
    QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return builder->showingQuiz(); }));
    ASSERT_TRUE(rendered(window));
    ActiveQuizController *quiz = builder->activeQuiz();
    ASSERT_EQ(quiz->count(), 4);
    EXPECT_GE(window->minimumHeight(), 700);
    EXPECT_GE(window->minimumWidth(), 860);
    EXPECT_EQ(focusedName(), "Your answer");
    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_NE(focusedName(), "Your answer");
    EXPECT_EQ(quiz->answer(), "") << "Tab types nothing into the answer";
    QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focusedName(), "Your answer");
    // Tab goes round the sheet only, whichever way, and comes back to the answer.
    auto focusInSheet = [window] {
        for (QQuickItem *item = window->activeFocusItem(); item; item = item->parentItem())
            if (item->objectName() == "activeQuizSheet")
                return true;
        return false;
    };
    for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        QStringList visited;
        for (int i = 0; i < 12 && (visited.isEmpty() || focusedName() != "Your answer"); ++i) {
            QTest::keyClick(window, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            visited.append(focusedName());
            EXPECT_TRUE(focusInSheet()) << visited.join(", ").toStdString();
        }
        EXPECT_EQ(focusedName(), "Your answer") << visited.join(", ").toStdString();
        EXPECT_TRUE(visited.contains("Reveal details")) << visited.join(", ").toStdString();
    }

    // What shows below the answer (details, feedback) is scrolled into the paper's view, even
    // on a sheet at its smallest.
    window->resize(window->minimumWidth(), window->minimumHeight());
    auto inPaperView = [window](const char *name) {
        QQuickItem *paper = itemNamed(window->contentItem(), "paperScroll");
        QQuickItem *item = itemNamed(window->contentItem(), name);
        if (!paper || !item || !item->isVisible())
            return false;
        const QRectF shown = item->mapRectToItem(paper, QRectF(0, 0, item->width(), item->height()));
        return shown.top() >= -0.5 && shown.bottom() <= paper->height() + 0.5;
    };
    // Ctrl+Return records the local questions; the answer box has focus on each.
    for (int i = 0; i < 3; ++i) {
        if (i == 1) {
            quiz->toggleReveal();
            ASSERT_TRUE(waitFor([&] { return quiz->revealProgress() == 1.0; }));
            EXPECT_TRUE(waitFor([&] { return inPaperView("detailsCard"); }));
        }
        QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
        EXPECT_TRUE(waitFor([&] { return quiz->index() == i + 1; }));
        ASSERT_TRUE(rendered(window));
        EXPECT_EQ(focusedName(), "Your answer");
    }
    // The bank question: type, Ctrl+Return checks, Ctrl+Return again finishes.
    EXPECT_EQ(quiz->matchText(), "Match 0%") << "a match is a share of the request, never below nothing";
    EXPECT_EQ(quiz->recordTitle(), "Finish quiz");
    QTest::keyClick(window, Qt::Key_4);
    EXPECT_EQ(quiz->answer(), "4");
    QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return quiz->answerChecked(); }));
    EXPECT_TRUE(waitFor([&] { return inPaperView("feedbackRow"); }));
    QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
    // The last one recorded, the sheet shows the result until Ctrl+Return (or Done) closes it.
    ASSERT_TRUE(waitFor([&] { return quiz->finished(); }));
    ASSERT_TRUE(rendered(window));
    QQuickItem *result = itemNamed(window->contentItem(), "quizResult");
    ASSERT_TRUE(result);
    EXPECT_TRUE(showing(result));
    EXPECT_TRUE(showingTexts(result).contains("4 questions answered, 4 correct."))
        << showingTexts(result).join('\n').toStdString();
    const QStringList onSheet = showingTexts(itemNamed(window->contentItem(), "activeQuizSheet"));
    EXPECT_TRUE(onSheet.contains("Results")) << onSheet.join('\n').toStdString();
    EXPECT_FALSE(onSheet.join('\n').contains("Question 4 of 4")) << "the header speaks of the result";
    EXPECT_FALSE(onSheet.join('\n').contains("Match ")) << onSheet.join('\n').toStdString();
    EXPECT_EQ(focusedName(), "Done");
    EXPECT_EQ(store->attemptCount(), 4);
    QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return !builder->showingQuiz(); }));
    ASSERT_TRUE(rendered(window));
    EXPECT_EQ(store->attemptCount(), 4);
    EXPECT_EQ(window->minimumHeight(), 680) << "the window's own minimum is back";
    EXPECT_EQ(focusedName(), requestFocus) << "the keys go back to the request";

    // Escape closes a new quiz at once, recording nothing.
    builder->build();
    ASSERT_TRUE(waitFor([&] { return builder->showingQuiz(); }));
    ASSERT_TRUE(rendered(window));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !builder->showingQuiz(); }));
    ASSERT_TRUE(rendered(window));
    EXPECT_EQ(store->attemptCount(), 4);
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

// The controls' style keeps a light palette of its own; the windows must pass the
// application's (dark) palette on to every control, also when it changes later.
TEST_F(QmlSmoke, ControlsFollowTheApplicationPalette)
{
    const QPalette light = QGuiApplication::palette();
    QGuiApplication::setPalette(DesktopAppearance::darkPalette());
    QQmlApplicationEngine engine;
    auto *window = loadMainWindow(engine);
    ASSERT_TRUE(window);
    account.finishRestoring();
    ASSERT_TRUE(rendered(window));
    auto welcomeColour = [window]() -> QColor {
        for (QObject *label : window->findChildren<QObject *>()) {
            if (label->property("text").toString() == QLatin1String("Welcome to Lernox"))
                return label->property("color").value<QColor>();
        }
        return {};
    };
    ASSERT_TRUE(welcomeColour().isValid());
    EXPECT_GT(welcomeColour().lightness(), 180);
    QGuiApplication::setPalette(light);
    EXPECT_TRUE(waitFor([&] { return welcomeColour().lightness() < 80; }));
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

TEST_F(QmlSmoke, NewWindowHasItsOwnStateAndClosingItLeavesTheOthers)
{
    account.setSignedIn();
    clipboard = png();
    QQmlApplicationEngine engine;
    ASSERT_TRUE(loadMainWindow(engine));
    AppWindows *windows = app->windows();
    windows->openWindow();
    ASSERT_TRUE(waitFor([&] { return engine.rootObjects().size() == 2; }));
    EXPECT_EQ(windows->windowCount(), 2);
    auto *first = qobject_cast<QQuickWindow *>(engine.rootObjects().at(0));
    auto *second = qobject_cast<QQuickWindow *>(engine.rootObjects().at(1));
    auto *firstRoot = first->findChild<RootController *>();
    auto *secondRoot = second->findChild<RootController *>();
    ASSERT_TRUE(firstRoot && secondRoot);
    ASSERT_NE(firstRoot, secondRoot);

    // Every signed-in window answers a capture request with its own sheet.
    app->captureRequests()->post();
    EXPECT_TRUE(
        waitFor([&] { return !firstRoot->pendingCaptureId().isEmpty() && !secondRoot->pendingCaptureId().isEmpty(); }));
    EXPECT_NE(firstRoot->pendingCaptureId(), secondRoot->pendingCaptureId());
    secondRoot->setSelection(QStringLiteral("stats"));
    EXPECT_NE(firstRoot->selection(), secondRoot->selection());

    // A closed window goes away with its state; the last one stays for the usual quit.
    QPointer<QQuickWindow> closed = second;
    second->close();
    EXPECT_TRUE(waitFor([&] { return closed.isNull(); }));
    EXPECT_EQ(engine.rootObjects().size(), 1);
    EXPECT_EQ(windows->windowCount(), 1);
    EXPECT_EQ(windows->lastActive(), first);
    QPointer<QQuickWindow> last = first;
    first->close();
    test_support::runQueuedEvents();
    EXPECT_FALSE(last.isNull());
    EXPECT_EQ(windows->windowCount(), 1);
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

TEST_F(QmlSmoke, BankAndAdminScreensWithDataAndTheDetailSheet)
{
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(990, 740);
    view.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(app.get())}});
    view.setSource(QUrl(QStringLiteral("qrc:/Lernox/qml/BankView.qml")));
    ASSERT_EQ(view.status(), QQuickView::Ready);
    view.show();
    auto *bank = view.rootObject()->findChild<BankController *>();
    ASSERT_TRUE(bank);
    ASSERT_TRUE(waitFor([&] { return bank->questions()->rowCount() == 7; }));
    ASSERT_TRUE(rendered(&view));
    bank->select(1);
    ASSERT_TRUE(bank->detail());
    ASSERT_TRUE(waitFor([&] { return !bank->detail()->imageUrl().isEmpty(); }));
    ASSERT_TRUE(rendered(&view));
    bank->closeDetail();
    ASSERT_TRUE(rendered(&view));

    view.setSource(QUrl(QStringLiteral("qrc:/Lernox/qml/AdminView.qml")));
    ASSERT_EQ(view.status(), QQuickView::Ready);
    auto *admin = view.rootObject()->findChild<AdminController *>();
    ASSERT_TRUE(admin);
    ASSERT_TRUE(waitFor([&] { return admin->hasOverview(); }));
    ASSERT_TRUE(rendered(&view));
    admin->load();
    ASSERT_TRUE(waitFor([&] { return !admin->loading(); }));
    ASSERT_TRUE(rendered(&view));
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

} // namespace

namespace {

// The two screens in a signed-in window over a store of 40 questions: the session
// sheet opens and closes, the library reads only the images of the tiles it shows,
// and the keys move between tiles and delete the current one.
TEST_F(QmlSmoke, TodayAndQuestionsOnScreen)
{
    for (int i = 0; i < 40; ++i) {
        auto *q = new QuestionRecord(encodedImage(QSize(600, 200), QColor::fromHsv(i * 9, 120, 240)),
                                     QStringLiteral("note %1").arg(i), i % 4, 30 + i, {}, {}, {});
        q->setCreatedAt(QDateTime::currentDateTimeUtc().addSecs(-60 * i));
        q->setTopic(QStringLiteral("Topic %1").arg(i));
        store->insert(q);
    }
    store->save();
    account.setSignedIn();
    QQmlApplicationEngine engine;
    auto *window = loadMainWindow(engine);
    ASSERT_TRUE(window);
    auto *root = window->findChild<RootController *>();
    ASSERT_TRUE(root);
    ASSERT_TRUE(rendered(window));

    auto *dashboard = window->findChild<DashboardController *>();
    ASSERT_TRUE(dashboard);
    EXPECT_EQ(dashboard->recent()->rowCount(), 6);
    dashboard->setEditingSession(true);
    ASSERT_TRUE(rendered(window));
    auto *setup = window->findChild<SessionSetupController *>();
    ASSERT_TRUE(setup);
    setup->cancel();
    EXPECT_TRUE(waitFor([&] { return !dashboard->editingSession(); }));
    EXPECT_TRUE(waitFor([&] { return thumbnails->readCount() == 6; }));

    root->setSelection(QStringLiteral("library"));
    auto *library = [&]() -> LibraryController * {
        LibraryController *found = nullptr;
        waitFor([&] { return (found = window->findChild<LibraryController *>()) != nullptr; });
        return found;
    }();
    ASSERT_TRUE(library);
    auto *grid = window->findChild<QQuickItem *>(QStringLiteral("questionGrid"));
    ASSERT_TRUE(grid);
    // Every tile the grid made has asked for its image and got it.
    ASSERT_TRUE(waitFor([&] { return thumbnails->readCount() > 6 && !anyImageLoading(grid); }));
    // Only the tiles on screen read their image (40 would be the whole store).
    EXPECT_LE(thumbnails->readCount() - 6, 16);

    grid->forceActiveFocus();
    EXPECT_TRUE(waitFor([&] { return grid->hasActiveFocus(); }));
    EXPECT_EQ(grid->property("currentIndex").toInt(), 0);
    QTest::keyClick(window, Qt::Key_Right);
    QTest::keyClick(window, Qt::Key_Down);
    const int columns = grid->property("columns").toInt();
    EXPECT_EQ(grid->property("currentIndex").toInt(), 1 + columns);
    EXPECT_EQ(library->currentIndex(), 1 + columns) << "the keys' moves reach the controller";
    const QString doomed =
        library->questions()->data(library->questions()->index(1 + columns), QuestionListModel::IdRole).toString();
    // Delete alone deletes nothing: it opens the tile's menu on "Delete", and Return confirms.
    QTest::keyClick(window, Qt::Key_Delete);
    auto menu = [&]() -> QObject * {
        for (QObject *o : window->findChildren<QObject *>())
            if (o->inherits("QQuickMenu") && o->property("opened").toBool())
                return o;
        return nullptr;
    };
    ASSERT_TRUE(waitFor([&] { return menu() != nullptr; }));
    EXPECT_EQ(store->questionCount(), 40);
    EXPECT_EQ(menu()->property("currentIndex").toInt(), 1);
    {
        // It opens over the tile it acts on.
        auto *tile = grid->property("currentItem").value<QQuickItem *>();
        auto *hook = menu()->property("parent").value<QQuickItem *>();
        ASSERT_TRUE(tile && hook);
        EXPECT_TRUE(tile->property("current").toBool()) << "the tile stays marked while its menu is open";
        const QPointF corner =
            hook->mapToScene(QPointF(menu()->property("x").toReal(), menu()->property("y").toReal()));
        EXPECT_TRUE(tile->mapRectToScene(QRectF(0, 0, tile->width(), tile->height())).contains(corner))
            << corner.x() << "," << corner.y();
    }
    // A question arriving meanwhile moves the rows; the menu still acts on the tile it was opened on.
    auto *newcomer = new QuestionRecord(png(), QStringLiteral("newcomer"), 0, 5, {}, {}, {});
    store->insert(newcomer);
    ASSERT_TRUE(rendered(window));
    // The same tile stays current in the grid and in the controller, one row further down.
    const auto current = [&] { return std::pair(grid->property("currentIndex").toInt(), library->currentIndex()); };
    EXPECT_TRUE(waitFor([&] { return current() == std::pair(2 + columns, 2 + columns); }))
        << current().first << " " << current().second;
    const QString following = library->idAt(3 + columns);
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return store->questionCount() == 40; }));
    EXPECT_EQ(store->question(QUuid::fromString(doomed)), nullptr);
    EXPECT_NE(store->question(newcomer->id()), nullptr);
    // The tile after the deleted one takes its row and is current.
    EXPECT_TRUE(waitFor([&] { return current() == std::pair(2 + columns, 2 + columns); }))
        << current().first << " " << current().second;
    EXPECT_EQ(library->idAt(library->currentIndex()), following);
    // Once the menu has faded out, the keys are the grid's again.
    const auto menuGone = [&] {
        for (QObject *o : window->findChildren<QObject *>())
            if (o->inherits("QQuickMenu") && o->property("visible").toBool())
                return false;
        return true;
    };
    ASSERT_TRUE(waitFor([&] { return menuGone() && grid->hasActiveFocus(); }));
    // Escape leaves the menu without deleting.
    QTest::keyClick(window, Qt::Key_Delete);
    ASSERT_TRUE(waitFor([&] { return menu() != nullptr; }));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return menu() == nullptr; }));
    EXPECT_EQ(store->questionCount(), 40);
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

// What a student sees, read off the drawn window rather than the controllers: the stored
// questions as tiles, never the empty state beside them, and a study session that was
// active when the app last closed. Each case is a fresh start of the app over its store.
TEST_F(QmlSmoke, ScreensShowWhatTheStoreHolds)
{
    struct Case {
        const char *name;
        int questions;
        bool sessionActive;
        QStringList selections; // visited in turn; the checks are on the last
        QStringList shown;
        QStringList hidden;
        int minimumTiles;
    };
    const QString context = QStringLiteral("Chapter 4: conditional probability");
    const QList<Case> cases = {
        {"questions after today", 30, false, {"home", "library"}, {}, {"No questions yet"}, 6},
        {"questions after practice and back", 30, false, {"library", "quiz", "library"}, {}, {"No questions yet"}, 6},
        {"today with a session", 30, true, {"home"}, {context}, {"Set study context", "No questions yet"}, 6},
        {"today without a session", 2, false, {"home"}, {"Set study context", "2 total"}, {context}, 2},
        {"questions of an empty store", 0, false, {"library"}, {"No questions yet"}, {}, 0},
        {"today of an empty store", 0, false, {"home"}, {"No questions yet", "Set study context"}, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store and session file per case, as on disk after the last run.
        QTemporaryDir caseDir;
        ASSERT_TRUE(caseDir.isValid());
        auto caseStore = StudyStore::open(caseDir.path());
        for (int i = 0; i < c.questions; ++i) {
            auto *q = new QuestionRecord(encodedImage(QSize(600, 200), QColor::fromHsv(i * 9, 120, 240)),
                                         QStringLiteral("note %1").arg(i), i % 4, 30 + i, {}, {}, {});
            q->setCreatedAt(QDateTime::currentDateTimeUtc().addSecs(-60 * i));
            q->setTopic(QStringLiteral("Topic %1").arg(i));
            caseStore->insert(q);
        }
        caseStore->save();
        {
            StudySession before(caseDir.filePath("settings.ini"));
            before.setContext(c.sessionActive ? context : QString());
            before.setActive(c.sessionActive);
        }
        StudySession caseSession(caseDir.filePath("settings.ini"));
        ThumbnailCache caseThumbnails(caseStore.get());
        AppContext caseApp(AppContext::Services{
            .store = caseStore.get(),
            .account = &account,
            .analysis = &analysis,
            .practiceCloud = &practice,
            .bankCloud = &bankCloud,
            .adminCloud = &adminCloud,
            .session = &caseSession,
            .relativeTime = &relativeTime,
            .settingsFile = caseDir.filePath("settings.ini"),
        });
        account.setSignedIn();
        QQmlApplicationEngine engine;
        auto *window = loadMainWindow(engine, &caseApp, &caseThumbnails);
        ASSERT_TRUE(window);
        auto *root = window->findChild<RootController *>();
        ASSERT_TRUE(root);
        for (const QString &key : c.selections) {
            root->setSelection(key);
            ASSERT_TRUE(rendered(window));
        }
        QQuickItem *content = window->contentItem();
        const bool settled = waitFor([&] {
            const QStringList texts = showingTexts(content);
            return showingTiles(content) >= c.minimumTiles &&
                std::all_of(c.shown.begin(), c.shown.end(), [&](const QString &t) { return texts.contains(t); }) &&
                std::none_of(c.hidden.begin(), c.hidden.end(), [&](const QString &t) { return texts.contains(t); });
        });
        EXPECT_TRUE(settled) << "tiles showing: " << showingTiles(content) << "\ntexts showing:\n"
                             << showingTexts(content).join('\n').toStdString();
    }
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

// Every text of every screen, sheet and message, read as drawn: its colour over the pixels
// behind it reaches 4.5:1 (large text and disabled controls 3:1), in light and in dark.
// The pairs are taken from the frames, so a colour a view picks itself cannot slip past.
TEST_F(QmlSmoke, EveryTextReadsAsDrawnInLightAndDark)
{
    for (int i = 0; i < 8; ++i) {
        auto *q = new QuestionRecord(png(), i == 2 ? QString() : QStringLiteral("note %1").arg(i), i % 4, 30 + 700 * i,
                                     {}, {}, i % 3 == 0 ? QStringLiteral("bank-%1").arg(i) : QString());
        q->setCreatedAt(QDateTime::currentDateTimeUtc().addSecs(-600 * i));
        q->setTopic(QStringLiteral("Trigonometry %1").arg(i));
        if (i == 2)
            q->setAiStatus(AiStatus::failed(QStringLiteral("offline")));
        store->insert(q);
        store->insert(new PracticeAttempt(q->id(), 20 + i, i % 4, QDateTime::currentDateTimeUtc().addSecs(-60 * i)));
    }
    store->save();
    session->setContext(QStringLiteral("Advanced trig from worksheet 7"));
    session->setActive(true);
    GlobalBankQuestion bankQuestion;
    bankQuestion.id = QStringLiteral("bank-0");
    bankQuestion.question = QStringLiteral("Solve 2x = 8.");
    bankQuestion.topic = QStringLiteral("Algebra");
    bankQuestion.score = 0.5;
    practice.bank = {bankQuestion};
    practice.images.insert(bankQuestion.id, png());
    practice.grade = {false, QStringLiteral("Not quite: 2x = 8 gives x = 4.")};
    account.setSignedIn(true);
    const QPalette platform = QGuiApplication::palette();

    for (const auto scheme : {DesktopAppearance::Scheme::Light, DesktopAppearance::Scheme::Dark}) {
        const char *mode = scheme == DesktopAppearance::Scheme::Dark ? "dark" : "light";
        SCOPED_TRACE(mode);
        QGuiApplication::setPalette(DesktopAppearance::paletteFor(scheme, platform));
        bankCloud.failure.reset();
        adminCloud.failure.reset();
        QQmlApplicationEngine engine;
        auto *window = loadMainWindow(engine);
        ASSERT_TRUE(window);
        window->resize(1200, 780);
        window->show();
        auto *root = window->findChild<RootController *>();
        ASSERT_TRUE(root);
        // Checks what is drawn under `item` once the frame has settled (images in, layout done).
        auto check = [&](const QString &where, QQuickItem *item) {
            SCOPED_TRACE(where.toStdString());
            ASSERT_TRUE(item);
            waitFor([&] { return !anyImageLoading(window->contentItem()); });
            ASSERT_TRUE(rendered(window));
            ASSERT_TRUE(rendered(window));
            const QImage frame = window->grabWindow().convertToFormat(QImage::Format_RGB32);
            ASSERT_FALSE(frame.isNull());
            const QList<PoorText> poor = poorlyReadable(item, frame);
            EXPECT_TRUE(poor.isEmpty()) << mode << " " << where.toStdString() << ":\n" << describe(poor);
        };
        auto popupItem = [&]() -> QQuickItem * {
            for (QObject *o : window->findChildren<QObject *>())
                if (o->inherits("QQuickPopup") && o->property("opened").toBool())
                    if (auto *content = o->property("contentItem").value<QQuickItem *>())
                        return content->parentItem();
            return nullptr;
        };

        for (const char *key : {"home", "library", "bank", "quiz", "stats", "admin"}) {
            root->setSelection(QString::fromLatin1(key));
            if (QString::fromLatin1(key) == "bank")
                waitFor([&] {
                    auto *b = window->findChild<BankController *>();
                    return b && b->questions()->rowCount() > 0;
                });
            if (QString::fromLatin1(key) == "admin")
                waitFor([&] {
                    auto *a = window->findChild<AdminController *>();
                    return a && a->hasOverview();
                });
            check(QString::fromLatin1(key), window->contentItem());
        }

        // The tile menu as the Delete key opens it, on "Delete" highlighted: the state in which
        // it is about to be chosen.
        root->setSelection(QStringLiteral("library"));
        QQuickItem *grid = nullptr;
        ASSERT_TRUE(waitFor([&] {
            grid = window->findChild<QQuickItem *>(QStringLiteral("questionGrid"));
            return grid && grid->property("count").toInt() > 0;
        }));
        grid->forceActiveFocus();
        ASSERT_TRUE(waitFor([&] { return grid->hasActiveFocus(); }));
        QTest::keyClick(window, Qt::Key_Delete);
        ASSERT_TRUE(waitFor([&] { return popupItem() != nullptr; }));
        check(QStringLiteral("tile menu on Delete"), popupItem());
        QTest::keyClick(window, Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return popupItem() == nullptr; }));

        // The messages: the bank's and the admin's errors, the bank's failed image.
        bankCloud.failure = QStringLiteral("Lernox Cloud could not be reached.");
        adminCloud.failure = QStringLiteral("Only administrators can open this.");
        root->setSelection(QStringLiteral("bank"));
        ASSERT_TRUE(waitFor([&] {
            auto *b = window->findChild<BankController *>();
            return b && !b->errorMessage().isEmpty();
        }));
        check(QStringLiteral("bank error"), window->contentItem());
        root->setSelection(QStringLiteral("admin"));
        ASSERT_TRUE(waitFor([&] {
            auto *a = window->findChild<AdminController *>();
            return a && !a->errorMessage().isEmpty();
        }));
        check(QStringLiteral("admin error"), window->contentItem());
        bankCloud.failure.reset();
        root->setSelection(QStringLiteral("bank"));
        auto *bank = [&] {
            BankController *b = nullptr;
            waitFor([&] {
                b = window->findChild<BankController *>();
                return b && b->questions()->rowCount() > 0;
            });
            return b;
        }();
        ASSERT_TRUE(bank);
        bankCloud.failure = QStringLiteral("The image is not there.");
        bank->select(0);
        ASSERT_TRUE(waitFor([&] { return bank->detail() && bank->detail()->imageFailed(); }));
        check(QStringLiteral("bank detail, image failed"), popupItem());
        bank->closeDetail();
        bankCloud.failure.reset();

        // The sheets: study session, capture, the quiz with a wrong answer checked.
        root->setSelection(QStringLiteral("home"));
        ASSERT_TRUE(waitFor([&] { return window->findChild<DashboardController *>() != nullptr; }));
        window->findChild<DashboardController *>()->setEditingSession(true);
        ASSERT_TRUE(waitFor([&] { return popupItem() != nullptr; }));
        check(QStringLiteral("session sheet"), popupItem());
        window->findChild<SessionSetupController *>()->cancel();
        ASSERT_TRUE(waitFor([&] { return popupItem() == nullptr; }));

        clipboard = png();
        root->capture();
        ASSERT_TRUE(waitFor([&] { return itemNamed(window->contentItem(), "captureSheetCard") != nullptr; }));
        check(QStringLiteral("capture sheet"), itemNamed(window->contentItem(), "captureSheetCard"));
        root->closeCapture(root->pendingCaptureId());

        root->setSelection(QStringLiteral("quiz"));
        QuizBuilderController *builder = nullptr;
        ASSERT_TRUE(waitFor([&] { return (builder = window->findChild<QuizBuilderController *>()) != nullptr; }));
        builder->setRequest(QStringLiteral("Trigonometry"));
        builder->setCount(2);
        builder->build();
        ASSERT_TRUE(waitFor([&] { return builder->activeQuiz() != nullptr; }));
        ActiveQuizController *quiz = builder->activeQuiz();
        check(QStringLiteral("quiz"), itemNamed(window->contentItem(), "activeQuizSheet"));
        bool checkedOne = false;
        for (int guard = 0; !quiz->finished() && guard < 10; ++guard) {
            if (quiz->showsCheck()) {
                quiz->setAnswer(QStringLiteral("5"));
                quiz->check();
                ASSERT_TRUE(waitFor([&] { return quiz->answerChecked(); }));
                if (!checkedOne)
                    check(QStringLiteral("quiz, wrong answer"), itemNamed(window->contentItem(), "activeQuizSheet"));
                checkedOne = true;
            }
            quiz->record();
        }
        ASSERT_TRUE(quiz->finished());
        // The result lies over the sheet's content: what is beneath is hidden.
        check(QStringLiteral("quiz result"), itemNamed(window->contentItem(), "quizResult"));
        quiz->close();
    }
    QGuiApplication::setPalette(platform);
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

// The quiz sheet keeps what the student typed and shows the question at a size that reads:
// the paper's image is large at the default window size and stays so after a check; Ctrl++
// and "Enlarge" show it larger still; Escape steps back one layer and asks before throwing a
// typed answer away.
TEST_F(QmlSmoke, QuizShowsTheQuestionLargeAndKeepsTypedWork)
{
    // A worksheet line: wide and short, as a cropped question usually is.
    for (int i = 0; i < 2; ++i) {
        auto *q = new QuestionRecord(encodedImage(QSize(1400, 460), Qt::white), QStringLiteral("note %1").arg(i), 2, 30,
                                     {}, {}, {});
        q->setTopic(QStringLiteral("Algebra"));
        store->insert(q);
    }
    store->save();
    account.setSignedIn();
    QQmlApplicationEngine engine;
    auto *window = loadMainWindow(engine);
    ASSERT_TRUE(window);
    window->resize(1200, 780);
    window->show();
    auto *root = window->findChild<RootController *>();
    root->setSelection(QStringLiteral("quiz"));
    QuizBuilderController *builder = nullptr;
    ASSERT_TRUE(waitFor([&] { return (builder = window->findChild<QuizBuilderController *>()) != nullptr; }));
    builder->setRequest(QStringLiteral("Algebra"));
    builder->setCount(2);
    builder->build();
    ASSERT_TRUE(waitFor([&] { return builder->activeQuiz() != nullptr; }));
    ActiveQuizController *quiz = builder->activeQuiz();
    QQuickItem *image = nullptr;
    ASSERT_TRUE(waitFor([&] {
        image = itemNamed(window->contentItem(), "questionImage");
        return image && image->property("status").toInt() == 1 && showing(image);
    }));
    ASSERT_TRUE(rendered(window));
    // Drawn at least at a third of its own size (a 28 px line of print stays above 9 px), where
    // it was drawn at a fifth before.
    const double painted = image->property("paintedHeight").toDouble();
    EXPECT_GE(painted, 460.0 / 3) << "painted " << image->property("paintedWidth").toDouble() << " x " << painted;
    // At the default size the paper is short: the image keeps that size and the title scrolls away,
    // so that the first line of the focused answer box is in sight below the whole image.
    QQuickItem *paper = itemNamed(window->contentItem(), "paperScroll");
    QQuickItem *answer = itemNamed(window->contentItem(), "answerBox");
    ASSERT_TRUE(paper && answer);
    const auto sceneRect = [](QQuickItem *item, qreal height) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), height));
    };
    EXPECT_TRUE(waitFor([&] {
        const QRectF inSight = sceneRect(paper, paper->height());
        return answer->hasActiveFocus() && inSight.contains(sceneRect(answer, 40)) &&
            inSight.contains(sceneRect(image, image->height()));
    })) << "paper "
        << paper->height() << " scrolled " << paper->property("contentY").toDouble() << ", answer at "
        << sceneRect(answer, 40).y() << ", paper at " << sceneRect(paper, 0).y();

    auto focusedName = [window] {
        QQuickItem *item = window->activeFocusItem();
        QAccessibleInterface *accessible = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
        return accessible ? accessible->text(QAccessible::Name) : QString();
    };
    auto zoomShowing = [&] {
        QQuickItem *zoom = itemNamed(window->contentItem(), "questionZoom");
        return zoom && showing(zoom);
    };
    // Ctrl++ enlarges, and again zooms further; Escape closes only the enlargement.
    QTest::keyClick(window, Qt::Key_Plus, Qt::ControlModifier);
    ASSERT_TRUE(waitFor(zoomShowing));
    QQuickItem *large = itemNamed(window->contentItem(), "zoomImage");
    ASSERT_TRUE(large);
    ASSERT_TRUE(waitFor([&] { return large->property("status").toInt() == 1; }));
    ASSERT_TRUE(rendered(window));
    const double enlarged = large->height();
    EXPECT_GE(enlarged, 1.5 * painted);
    QTest::keyClick(window, Qt::Key_Plus);
    EXPECT_TRUE(waitFor([&] { return large->height() > enlarged * 1.2; }));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !zoomShowing(); }));
    EXPECT_FALSE(quiz->closed());
    EXPECT_EQ(focusedName(), "Your answer");
    // The button does the same, from the keyboard too.
    QQuickItem *enlarge = itemNamed(window->contentItem(), "enlargeButton");
    ASSERT_TRUE(enlarge && showing(enlarge));
    enlarge->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_TRUE(waitFor(zoomShowing));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !zoomShowing(); }));

    // A typed answer: Escape asks; Escape again (or "Keep answering") keeps it.
    typeInto(window, "x = 2");
    EXPECT_EQ(quiz->answer(), "x = 2");
    auto asking = [&] {
        QQuickItem *question = itemNamed(window->contentItem(), "discardQuestion");
        return question && showing(question);
    };
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(waitFor(asking));
    EXPECT_TRUE(showingTexts(itemNamed(window->contentItem(), "discardQuestion")).contains("Close the quiz?"));
    EXPECT_EQ(focusedName(), "Keep answering");
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !asking(); }));
    EXPECT_FALSE(quiz->closed());
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(waitFor(asking));
    QTest::keyClick(window, Qt::Key_Space); // on "Keep answering"
    EXPECT_TRUE(waitFor([&] { return !asking(); }));
    EXPECT_FALSE(quiz->closed());
    EXPECT_EQ(quiz->answer(), "x = 2");
    EXPECT_EQ(focusedName(), "Your answer");
    // The header's "Close" asks the same, and "Keep answering" keeps the typed answer.
    QQuickItem *closeButton = itemNamed(window->contentItem(), "closeQuizButton");
    ASSERT_TRUE(closeButton && showing(closeButton));
    closeButton->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(waitFor(asking));
    EXPECT_FALSE(quiz->closed());
    EXPECT_EQ(focusedName(), "Keep answering");
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_TRUE(waitFor([&] { return !asking(); }));
    EXPECT_EQ(quiz->answer(), "x = 2");
    // "Close quiz" closes; nothing typed, Escape closes at once.
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(waitFor(asking));
    QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focusedName(), "Close quiz");
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_TRUE(waitFor([&] { return !builder->showingQuiz(); }));
    EXPECT_EQ(store->attemptCount(), 0);
    builder->build();
    ASSERT_TRUE(waitFor([&] { return builder->activeQuiz() != nullptr; }));
    ASSERT_TRUE(rendered(window));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !builder->showingQuiz(); }));
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

// Practice keeps working from the keyboard and keeps its build: the stepper's "−" that
// disables itself at 1 hands its focus on (Ctrl+Return still builds), and a build left for
// another screen carries on and brings the student back to the quiz.
TEST_F(QmlSmoke, PracticeKeepsItsKeysAndItsBuild)
{
    for (int i = 0; i < 3; ++i) {
        auto *q = new QuestionRecord(png(), QStringLiteral("note %1").arg(i), 2, 30, {}, {}, {});
        q->setTopic(QStringLiteral("Algebra"));
        store->insert(q);
    }
    store->save();
    account.setSignedIn();
    QQmlApplicationEngine engine;
    auto *window = loadMainWindow(engine);
    ASSERT_TRUE(window);
    window->show();
    auto *root = window->findChild<RootController *>();
    root->setSelection(QStringLiteral("quiz"));
    QuizBuilderController *builder = nullptr;
    ASSERT_TRUE(waitFor([&] { return (builder = window->findChild<QuizBuilderController *>()) != nullptr; }));
    ASSERT_TRUE(rendered(window));
    builder->setCount(2);
    QQuickItem *fewer = itemNamed(window->contentItem(), "fewerButton");
    QQuickItem *more = itemNamed(window->contentItem(), "moreButton");
    ASSERT_TRUE(fewer && more);
    fewer->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_EQ(builder->count(), 1);
    EXPECT_EQ(builder->countText(), "1 question");
    EXPECT_FALSE(fewer->isEnabled());
    EXPECT_TRUE(more->hasActiveFocus());

    // Leave for Questions while the build runs.
    practice.whileEmbeddingInFlight = [&] { root->setSelection(QStringLiteral("library")); };
    QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return builder->activeQuiz() != nullptr; }));
    EXPECT_EQ(root->selection(), "quiz");
    ASSERT_TRUE(rendered(window));
    QQuickItem *sheet = itemNamed(window->contentItem(), "activeQuizSheet");
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(showing(sheet));
    builder->activeQuiz()->close();
    EXPECT_TRUE(waitFor([&] { return !builder->showingQuiz(); }));
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

// Fields that stop growing scroll, and the caret stays in sight however many lines are typed.
TEST_F(QmlSmoke, TextFieldsThatStopGrowingKeepTheCaretInView)
{
    struct Case {
        const char *screen;
        const char *scroll;
        const char *field;
        int maximumLines;
    };
    const Case cases[] = {{"session", "contextScroll", "contextField", 6},
                          {"quiz", "requestScroll", "requestField", 5}};
    account.setSignedIn();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        QQmlApplicationEngine engine;
        auto *window = loadMainWindow(engine);
        ASSERT_TRUE(window);
        window->show();
        auto *root = window->findChild<RootController *>();
        if (QString::fromLatin1(c.screen) == "session") {
            root->setSelection(QStringLiteral("home"));
            DashboardController *dashboard = nullptr;
            ASSERT_TRUE(waitFor([&] { return (dashboard = window->findChild<DashboardController *>()) != nullptr; }));
            dashboard->setEditingSession(true);
        } else {
            root->setSelection(QStringLiteral("quiz"));
        }
        QQuickItem *field = nullptr;
        ASSERT_TRUE(waitFor([&] { return (field = itemNamed(window->contentItem(), c.field)) && showing(field); }));
        QQuickItem *scroll = itemNamed(window->contentItem(), c.scroll);
        ASSERT_TRUE(scroll);
        field->forceActiveFocus();
        QMetaObject::invokeMethod(field, "selectAll");
        for (int line = 1; line <= 14; ++line) {
            typeInto(window, QStringLiteral("line %1").arg(line));
            QTest::keyClick(window, Qt::Key_Return, Qt::ShiftModifier);
        }
        typeInto(window, "end");
        ASSERT_TRUE(rendered(window));
        const double lineHeight = field->property("contentHeight").toDouble() / 15;
        EXPECT_LE(scroll->height(), (c.maximumLines + 1) * lineHeight + 40) << "the field stops growing";
        const QRectF caret = field->property("cursorRectangle").toRectF();
        const QRectF shown = field->mapRectToItem(scroll, caret);
        EXPECT_GE(shown.top(), -0.5);
        EXPECT_LE(shown.bottom(), scroll->height() + 0.5)
            << "caret at " << shown.bottom() << " of " << scroll->height();
    }
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

// A long session context of several lines is one elided line of at most 300 on Today's
// greeting row, which keeps its title and subtitle.
TEST_F(QmlSmoke, LongSessionContextIsOneElidedLineOnToday)
{
    session->setContext(QStringLiteral("Chapter 4 of the big revision plan\nall of the trig identities\n"
                                       "and the exam paper from last June, questions 3 to 17"));
    session->setActive(true);
    account.setSignedIn();
    QQmlApplicationEngine engine;
    auto *window = loadMainWindow(engine);
    ASSERT_TRUE(window);
    window->show();
    ASSERT_TRUE(rendered(window));
    QQuickItem *label = nullptr;
    ASSERT_TRUE(waitFor([&] {
        label = nullptr;
        for (QQuickItem *item : window->findChildren<QQuickItem *>())
            if (item->inherits("QQuickText") && item->property("text").toString().startsWith("Chapter 4") &&
                showing(item))
                label = item;
        return label != nullptr;
    }));
    EXPECT_EQ(label->property("lineCount").toInt(), 1);
    EXPECT_TRUE(label->property("truncated").toBool());
    EXPECT_FALSE(label->property("text").toString().contains('\n'));
    const QRectF box = label->mapRectToScene(QRectF(0, 0, label->width(), label->height()));
    EXPECT_LE(box.width(), 300);
    const QStringList texts = showingTexts(window->contentItem());
    EXPECT_TRUE(texts.contains("Today"));
    EXPECT_TRUE(texts.contains("Start with the question in your clipboard."));
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

// What failed says so and offers to try again: a failed analysis on its tile, the bank's
// search, the bank's image.
TEST_F(QmlSmoke, FailuresOfferToTryAgain)
{
    auto *q = new QuestionRecord(png(), {}, 0, 30, {}, {}, {});
    q->setTopic(QStringLiteral("Algebra"));
    q->setAiStatus(AiStatus::failed(QStringLiteral("offline")));
    store->insert(q);
    store->save();
    account.setSignedIn();
    bankCloud.failure = QStringLiteral("Lernox Cloud could not be reached.");
    QQmlApplicationEngine engine;
    auto *window = loadMainWindow(engine);
    ASSERT_TRUE(window);
    window->show();
    auto *root = window->findChild<RootController *>();
    // Through the visual tree: a grid's delegates are no QObject children of the window.
    std::function<QList<QQuickItem *>(QQuickItem *)> visualItems = [&](QQuickItem *item) {
        QList<QQuickItem *> out{item};
        for (QQuickItem *child : item->childItems())
            out += visualItems(child);
        return out;
    };
    auto showingButton = [&](const QString &name) -> QQuickItem * {
        for (QQuickItem *item : visualItems(window->contentItem())) {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
            if (item->inherits("QQuickAbstractButton") && showing(item) &&
                ((accessible && accessible->text(QAccessible::Name) == name) ||
                 item->property("text").toString() == name))
                return item;
        }
        return nullptr;
    };
    auto click = [&](QQuickItem *button) {
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    };

    root->setSelection(QStringLiteral("library"));
    QQuickItem *again = nullptr;
    ASSERT_TRUE(waitFor([&] { return (again = showingButton("Try again")) != nullptr; }))
        << showingTexts(window->contentItem()).join('\n').toStdString();
    EXPECT_TRUE(waitFor([&] { return showingTexts(window->contentItem()).contains("Analysis failed"); }));
    analysis.gate.holding = true;
    click(again);
    EXPECT_TRUE(waitFor([&] { return analysis.calls.size() == 1; }));
    EXPECT_EQ(q->aiStatus(), "pending");
    analysis.gate.release();
    EXPECT_TRUE(waitFor([&] { return q->aiStatus() == "complete"; }));
    EXPECT_TRUE(waitFor([&] { return showingButton("Try again") == nullptr; }));

    root->setSelection(QStringLiteral("bank"));
    BankController *bank = nullptr;
    ASSERT_TRUE(
        waitFor([&] { return (bank = window->findChild<BankController *>()) && !bank->errorMessage().isEmpty(); }));
    ASSERT_TRUE(rendered(window));
    QQuickItem *retry = showingButton("Try again");
    ASSERT_TRUE(retry);
    bankCloud.failure.reset();
    click(retry);
    EXPECT_TRUE(waitFor([&] { return bank->questions()->rowCount() == 7 && bank->errorMessage().isEmpty(); }));

    bankCloud.failure = QStringLiteral("The image is not there.");
    bank->select(0);
    ASSERT_TRUE(waitFor([&] { return bank->detail() && bank->detail()->imageFailed(); }));
    ASSERT_TRUE(rendered(window));
    // The sheet is a popup: it lies in the window's overlay, not under the screen.
    QQuickItem *failure = nullptr;
    for (QQuickItem *item : window->findChildren<QQuickItem *>())
        if (!failure && item->objectName() == "imageFailure")
            failure = item;
    ASSERT_TRUE(failure);
    EXPECT_TRUE(showing(failure));
    EXPECT_TRUE(showingTexts(failure).contains("The question image could not be loaded."));
    bankCloud.failure.reset();
    bank->detail()->fetchImage();
    EXPECT_TRUE(waitFor([&] { return bank->detail()->hasImage(); }));
    EXPECT_FALSE(showing(failure));
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

// Every item under `item` through the visual tree, popups in the overlay included.
QList<QQuickItem *> visualTree(QQuickItem *item)
{
    QList<QQuickItem *> out{item};
    for (QQuickItem *child : item->childItems())
        out += visualTree(child);
    return out;
}

// The showing item of that class (or a subclass) whose text is `text`.
QQuickItem *showingWithText(QQuickWindow *window, const char *className, const QString &text)
{
    for (QQuickItem *item : visualTree(window->contentItem()))
        if (item->inherits(className) && item->property("text").toString() == text && showing(item))
            return item;
    return nullptr;
}

void clickOn(QQuickWindow *window, QQuickItem *item)
{
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
}

// The File menu shows every command whole with its keys (the road test reads their names as a
// screen reader does), and its four data commands open
// Qt's own file dialog where the desktop has no file chooser (as here): a typed name writes
// that file and the sheet says so; a cancelled dialog leaves nothing behind.
TEST_F(QmlSmoke, FileMenuShowsItsKeysAndItsDataCommandsWorkInQtsOwnDialog)
{
    account.setSignedIn();
    QQmlApplicationEngine engine;
    auto *window = loadMainWindow(engine);
    ASSERT_TRUE(window);
    window->show();
    ASSERT_TRUE(rendered(window));
    auto *controller = window->findChild<DataTransferController *>();
    ASSERT_TRUE(controller);
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    // The dialogs open in this folder, as after a file chosen there.
    for (const char *name : {"backupDialog", "restoreDialog", "exportDialog", "importDialog"}) {
        QObject *dialog = window->findChild<QObject *>(QString::fromLatin1(name));
        ASSERT_TRUE(dialog) << name;
        ASSERT_TRUE(dialog->setProperty("folder", QUrl::fromLocalFile(files.path())));
    }

    auto openFileMenu = [&]() -> QQuickItem * {
        QQuickItem *file = showingWithText(window, "QQuickMenuBarItem", "&File");
        if (!file)
            return nullptr;
        clickOn(window, file);
        QQuickItem *first = nullptr;
        waitFor([&] { return (first = showingWithText(window, "QQuickMenuItem", "New Window")) != nullptr; });
        return first ? first->parentItem() : nullptr;
    };
    auto command = [&](const QString &text) { return showingWithText(window, "QQuickMenuItem", text); };

    {
        SCOPED_TRACE("the menu");
        ASSERT_TRUE(openFileMenu()) << showingTexts(window->contentItem()).join('\n').toStdString();
        ASSERT_TRUE(rendered(window));
        const QString quitKeys = QKeySequence(QKeySequence::Quit).toString(QKeySequence::NativeText);
        const QList<std::pair<QString, QString>> commands{
            {"New Window", "Ctrl+N"},
            {"Capture Question from Clipboard", "Ctrl+Shift+U"},
            {"Back Up Now…", ""},
            {"Restore…", ""},
            {"Export…", ""},
            {"Import…", ""},
            {"Settings…", "Ctrl+,"},
            {"Quit Lernox", quitKeys}, // none on this test platform; the road test sees Ctrl+Q on X11
        };
        for (const auto &[text, keys] : commands) {
            SCOPED_TRACE(text.toStdString());
            QQuickItem *entry = command(text);
            ASSERT_TRUE(entry);
            const QRectF box = entry->mapRectToScene(QRectF(0, 0, entry->width(), entry->height()));
            // Whole: every text in the entry is painted inside it and none runs into another.
            QList<QRectF> painted;
            QStringList shown;
            for (QQuickItem *label : visualTree(entry)) {
                if (!label->inherits("QQuickText") || !showing(label))
                    continue;
                const QRectF ink =
                    label->mapRectToScene(QRectF(0, 0, label->property("contentWidth").toDouble(), label->height()));
                EXPECT_LE(ink.width(), label->width() + 0.5)
                    << "cut: " << label->property("text").toString().toStdString();
                EXPECT_TRUE(box.contains(ink))
                    << "outside its entry: " << label->property("text").toString().toStdString();
                for (const QRectF &other : painted)
                    EXPECT_FALSE(other.intersects(ink))
                        << "overlaps: " << label->property("text").toString().toStdString();
                painted << ink;
                shown << label->property("text").toString();
            }
            QStringList expected{text};
            if (!keys.isEmpty())
                expected << keys;
            EXPECT_EQ(shown, expected);
        }
        QTest::keyClick(window, Qt::Key_Escape);
        EXPECT_TRUE(waitFor([&] { return !command("New Window"); }));
    }

    // What the open dialog shows: its title, and the file name field when it saves.
    auto dialogShowing = [&](const QString &title) {
        for (QQuickItem *item : visualTree(window->contentItem()))
            if (item->objectName() == "dialogTitleBarLabel" && item->property("text").toString() == title &&
                showing(item))
                return true;
        return false;
    };
    auto nameField = [&]() -> QQuickItem * {
        for (QQuickItem *item : visualTree(window->contentItem()))
            if (item->objectName() == "fileNameTextField" && showing(item))
                return item;
        return nullptr;
    };

    const QString suggestedBackup = controller->suggestedName(DataTransferController::Kind::Backup);
    const struct {
        const char *command;
        const char *title;
        QString suggested;
        const char *typed; // empty: cancel
        bool returnAccepts;
        const char *accept;
        const char *written;
        const char *outcome;
    } cases[] = {
        {"Back Up Now…", "Back Up Now", suggestedBackup, "typed backup", false, "Back Up", "typed backup.lernox-backup",
         "Backed up to "},
        {"Export…", "Export", "Lernox library", "typed library", true, "Export", "typed library.json",
         "Exported 0 questions and 0 attempts to "},
        {"Restore…", "Restore from Backup", {}, "", false, "Restore", nullptr, nullptr},
        {"Import…", "Import", {}, "", false, "Import", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(openFileMenu());
        QQuickItem *entry = nullptr;
        ASSERT_TRUE(waitFor([&] { return (entry = command(QString::fromUtf8(c.command))) != nullptr; }));
        clickOn(window, entry);
        ASSERT_TRUE(waitFor([&] { return dialogShowing(QString::fromUtf8(c.title)); }))
            << showingTexts(window->contentItem()).join('\n').toStdString();
        ASSERT_TRUE(rendered(window));
        QQuickItem *accept = showingWithText(window, "QQuickAbstractButton", QString::fromUtf8(c.accept));
        ASSERT_TRUE(accept) << "the accept button names the command";
        const bool saves = QString::fromUtf8(c.typed).size() > 0;
        EXPECT_EQ(nameField() != nullptr, saves);
        if (!saves) {
            QQuickItem *cancel = showingWithText(window, "QQuickAbstractButton", "Cancel");
            ASSERT_TRUE(cancel);
            clickOn(window, cancel);
            ASSERT_TRUE(waitFor([&] { return !dialogShowing(QString::fromUtf8(c.title)); }));
            ASSERT_TRUE(rendered(window));
            EXPECT_FALSE(controller->sheetVisible() || controller->busy());
            EXPECT_FALSE(showingWithText(window, "QQuickAbstractButton", "Done"));
            continue;
        }
        // The suggested name, its base chosen, so that typing replaces it and keeps the suffix.
        QQuickItem *field = nameField();
        ASSERT_TRUE(field);
        ASSERT_TRUE(waitFor([&] { return field->hasActiveFocus(); }));
        EXPECT_EQ(field->property("text").toString(), c.suggested);
        typeInto(window, QString::fromUtf8(c.typed));
        EXPECT_TRUE(accept->isEnabled()) << "the name counts as it is typed";
        if (c.returnAccepts)
            QTest::keyClick(window, Qt::Key_Return);
        else
            clickOn(window, accept);
        ASSERT_TRUE(waitFor([&] { return !dialogShowing(QString::fromUtf8(c.title)); }));
        ASSERT_TRUE(waitFor([&] { return controller->sheetVisible() && !controller->busy(); }, 20000))
            << "nothing happened after the dialog was accepted";
        ASSERT_TRUE(rendered(window));
        const QString written = QDir(files.path()).filePath(QString::fromUtf8(c.written));
        EXPECT_FALSE(controller->failed()) << controller->message().toStdString();
        EXPECT_TRUE(QFileInfo(written).isFile()) << written.toStdString();
        QQuickItem *done = showingWithText(window, "QQuickAbstractButton", "Done");
        ASSERT_TRUE(done);
        const QString outcome = QString::fromUtf8(c.outcome) + written + '.';
        EXPECT_TRUE(showingWithText(window, "QQuickText", outcome))
            << outcome.toStdString() << " is not showing:\n"
            << showingTexts(window->contentItem()).join('\n').toStdString();
        clickOn(window, done);
        ASSERT_TRUE(waitFor([&] { return !controller->sheetVisible(); }));
    }
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

// Scrolled to the end, every long screen keeps the margin it has at its top.
TEST_F(QmlSmoke, ScrolledToTheEndScreensKeepTheirMargin)
{
    for (int i = 0; i < 30; ++i) {
        auto *q = new QuestionRecord(png(), QStringLiteral("note %1").arg(i), i % 4, 30 + i, {}, {}, {});
        q->setTopic(QStringLiteral("Topic %1").arg(i % 12));
        store->insert(q);
        store->insert(new PracticeAttempt(q->id(), 20 + i, i % 4, QDateTime::currentDateTimeUtc().addSecs(-60 * i)));
    }
    store->save();
    account.setSignedIn();
    const struct {
        const char *key;
        double margin;
    } cases[] = {{"home", 36}, {"stats", 30}, {"bank", 30}, {"quiz", 36}};
    QQmlApplicationEngine engine;
    auto *window = loadMainWindow(engine);
    ASSERT_TRUE(window);
    window->resize(window->minimumWidth(), window->minimumHeight());
    window->show();
    auto *root = window->findChild<RootController *>();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        root->setSelection(QString::fromLatin1(c.key));
        if (QString::fromLatin1(c.key) == "bank")
            waitFor([&] {
                auto *b = window->findChild<BankController *>();
                return b && b->questions()->rowCount() > 0;
            });
        ASSERT_TRUE(rendered(window));
        // The screen's page: the showing flickable with the most content.
        QQuickItem *page = nullptr;
        for (QQuickItem *item : window->findChildren<QQuickItem *>())
            if (item->inherits("QQuickFlickable") && !item->inherits("QQuickItemView") && showing(item) &&
                (!page || item->property("contentHeight").toDouble() > page->property("contentHeight").toDouble()))
                page = item;
        ASSERT_TRUE(page);
        const double contentHeight = page->property("contentHeight").toDouble();
        page->setProperty("contentY", std::max(0.0, contentHeight - page->height()));
        ASSERT_TRUE(rendered(window));
        // The lowest showing child of the content, against the bottom of the page.
        auto *content = page->property("contentItem").value<QQuickItem *>();
        ASSERT_TRUE(content);
        double lowest = 0;
        for (QQuickItem *child : content->childItems())
            if (child->isVisible())
                lowest = std::max(lowest, child->mapToItem(page, QPointF(0, child->height())).y());
        EXPECT_GE(page->height() - lowest, c.margin - 1)
            << "content ends " << page->height() - lowest << " above the bottom";
        EXPECT_LE(page->height() - lowest, c.margin + 1 + std::max(0.0, page->height() - contentHeight));
    }
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

} // namespace

// Help > About shows the version the application was given (main() gives it the project's).
TEST_F(QmlSmoke, AboutDialogShowsTheVersion)
{
    const QString before = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    QQmlApplicationEngine engine;
    auto *window = loadMainWindow(engine);
    ASSERT_TRUE(window);
    auto *dialog = window->findChild<QObject *>(QStringLiteral("aboutDialog"));
    ASSERT_TRUE(dialog);
    QMetaObject::invokeMethod(dialog, "open");
    EXPECT_TRUE(waitFor([&] { return dialog->property("opened").toBool(); }));
    ASSERT_TRUE(rendered(window));
    auto *text = dialog->findChild<QQuickItem *>(QStringLiteral("aboutText"));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->isVisible());
    EXPECT_TRUE(text->property("text").toString().startsWith(QStringLiteral("Lernox 9.8.7\n")))
        << text->property("text").toString().toStdString();
    QCoreApplication::setApplicationVersion(before);
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}
