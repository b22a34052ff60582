// Loads every QML file of the application offscreen and drives the root view
// through its states; any QML warning fails the test.
#include "FakePracticeCloud.h"
#include "app/ActiveQuizController.h"
#include "app/QuizBuilderController.h"
#include "app/AppContext.h"
#include "app/AppWindows.h"
#include "app/DesktopAppearance.h"
#include "app/CaptureRequests.h"
#include "app/AdminCloud.h"
#include "app/AdminController.h"
#include "app/BankCloud.h"
#include "app/BankController.h"
#include "Fakes.h"
#include "app/DashboardController.h"
#include "app/LibraryController.h"
#include "app/SessionSetupController.h"
#include "app/QuestionListModel.h"
#include "app/RelativeTime.h"
#include "app/StudySession.h"
#include "app/ThumbnailCache.h"
#include "store/QuestionRecord.h"
#include "app/RootController.h"
#include "store/StudyStore.h"

#include <QAccessible>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QImage>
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

// A bank with cards and images, an admin overview with data.
class SmokeBankCloud : public BankCloud {
public:
    QCoro::Task<QList<GlobalBankQuestion>> globalBank(QString, int) override
    {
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
    QCoro::Task<QByteArray> globalQuestionImage(QString) override { co_return encodedImage(QSize(600, 200), Qt::white); }
};

class SmokeAdminCloud : public AdminCloud {
public:
    QCoro::Task<AdminOverview> adminOverview() override
    {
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
    // A main window as main() loads it: the context as the initial property `app`.
    void addProvider(QQmlEngine &engine)
    {
        engine.addImageProvider(QStringLiteral("thumbnail"), thumbnails->createProvider());
    }
    void loadMainWindow(QQmlApplicationEngine &engine)
    {
        addProvider(engine);
        engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(app.get())}});
        engine.load(AppWindows::mainWindowUrl());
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

TEST_F(QmlSmoke, EveryFileOfTheSourceFolderIsInTheModule)
{
    const QStringList sources = QDir(QStringLiteral(LERNOX_QML_DIR)).entryList({"*.qml"}, QDir::Files, QDir::Name);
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
        if (file == "CaptureQuestionView.qml") {
            initial.insert("captureId", QStringLiteral("c1"));
            initial.insert("imageData", png());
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
        if (auto *item = qobject_cast<QQuickItem *>(object.get()))
            EXPECT_TRUE(waitFor([item] { return !anyImageLoading(item); }));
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
    loadMainWindow(engine);
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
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
    loadMainWindow(engine);
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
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
    EXPECT_EQ(quiz->matchText(), "Match -25%");
    EXPECT_EQ(quiz->recordTitle(), "Finish quiz");
    QTest::keyClick(window, Qt::Key_4);
    EXPECT_EQ(quiz->answer(), "4");
    QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return quiz->answerChecked(); }));
    EXPECT_TRUE(waitFor([&] { return inPaperView("feedbackRow"); }));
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
    loadMainWindow(engine);
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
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
    loadMainWindow(engine);
    ASSERT_EQ(engine.rootObjects().size(), 1);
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
    EXPECT_TRUE(waitFor(
        [&] { return !firstRoot->pendingCaptureId().isEmpty() && !secondRoot->pendingCaptureId().isEmpty(); }));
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
    loadMainWindow(engine);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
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
    const QString doomed =
        library->questions()->data(library->questions()->index(1 + columns), QuestionListModel::IdRole).toString();
    QTest::keyClick(window, Qt::Key_Delete);
    EXPECT_TRUE(waitFor([&] { return store->questionCount() == 39; }));
    EXPECT_EQ(store->question(QUuid::fromString(doomed)), nullptr);
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

} // namespace

// Help > About shows the version the application was given (main() gives it the project's).
TEST_F(QmlSmoke, AboutDialogShowsTheVersion)
{
    const QString before = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    QQmlApplicationEngine engine;
    loadMainWindow(engine);
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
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
