// The library at 10,000 questions (200 KB PNG images, 50,000 attempts), each figure
// next to the straightforward way measured in the same run: a list of every record
// rebuilt on each change, and images decoded at full size.
//
//   LERNOX_BENCH_LIBRARY_DIR  where the store is built (kept between runs)
//   LERNOX_BENCH_QUESTIONS / _ATTEMPTS / _IMAGE_KB  as for the store benchmark
//   LERNOX_BENCH_SCROLL_PAGES  pages scrolled (default: the whole grid)
#include "app/shell/AppContext.h"
#include "app/questions/QuestionListModel.h"
#include "app/shell/RelativeTime.h"
#include "app/shell/StudySession.h"
#include "app/questions/ThumbnailCache.h"
#include "core/StudyDuration.h"
#include "support/StudyStoreGenerator.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(LernoxPlugin)

namespace {

// A worksheet-like page with a photographed corner: text compresses well, the noisy
// block does not, together about the configured size.
QByteArray questionPng(int i)
{
    // Built on the first call only: eight pages that differ in their numbers and in the seed of
    // their noisy block. Images therefore repeat every eighth question, so i = 10 and i = 2 both
    // get variant 2.
    static QList<QByteArray> variants;
    if (variants.isEmpty()) {
        const int target = benchEnvInt("LERNOX_BENCH_IMAGE_KB", 200) * 1024;
        for (int v = 0; v < 8; ++v) {
            QImage image(1400, 900, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter p(&image);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(38);
            p.setFont(font);
            for (int line = 0; line < 6; ++line)
                p.drawText(60, 120 + line * 110,
                           QStringLiteral("%1. Solve %2x + %3 = %4 and check it.")
                               .arg(line + 1)
                               .arg(v + 2)
                               .arg(line * 7)
                               .arg(v * 11 + line));
            p.end();
            QRandomGenerator rng(v);
            // The noise costs about three bytes per pixel in the PNG because every channel is
            // random, and about 16 KiB are left for the text. At 200 KiB, (204800 − 16384) / 3 ≈
            // 62805, so side is 250 and the block fills the bottom-right 250×250 corner. A target
            // below 16 KiB gives side 0 and no noise.
            const int side = int(std::sqrt(std::max(1, target - 16 * 1024) / 3.0));
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    image.setPixel(1400 - side + x, 900 - side + y, rng.generate() | 0xff000000u);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            variants.append(bytes);
        }
    }
    return variants[i % variants.size()];
}

// Closed before the application object goes (see main).
std::unique_ptr<StudyStore> g_store;

StudyStore &largeStore()
{
    // The global keeps one store open for every benchmark in this binary; the first caller opens
    // it and later callers reuse it.
    std::unique_ptr<StudyStore> &store = g_store;
    if (!store) {
        // Without the variable, the store goes to a fixed folder under the system temp path, so
        // later runs point at the same place.
        const QString folder = qEnvironmentVariable("LERNOX_BENCH_LIBRARY_DIR",
                                                    QDir::tempPath() + QStringLiteral("/lernox-bench-library"));
        // questionPng is handed over as the maker of each question's image bytes.
        generateStudyStore(folder, questionPng);
        store = StudyStore::open(folder);
    }
    return *store;
}

// The straightforward list: every record as a map, rebuilt whole on every change.
QVariantList straightforwardRows(StudyStore &store, const QString &search = {}, bool troubleOnly = false)
{
    QVariantList rows;
    // One clock reading for the whole list, so every row's relative time counts from the same
    // moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (QuestionRecord *q : store.questions()) {
        if (troubleOnly && q->trouble() < 2)
            continue;
        // Each call scans every record's text case-insensitively; nothing from an earlier search
        // is reused.
        if (!search.isEmpty() && !q->searchableText().contains(search, Qt::CaseInsensitive))
            continue;
        // The keys topic, subtitle, durationText, relativeTime, pending and image are the ones the
        // inline grid's delegate in Screen reads.
        rows.append(QVariantMap{
            {"topic", q->topic()},
            {"subtitle", QuestionListModel::subtitle(*q)},
            {"trouble", q->trouble()},
            {"durationText", QStringLiteral("First try: ") + studyDuration(q->durationSeconds())},
            {"relativeTime", RelativeTime::text(q->createdAt(), now)},
            {"pending", q->aiStatus() == QLatin1String("pending")},
            {"image", QUrl::fromLocalFile(q->imageFilePath()).toString()},
        });
    }
    return rows;
}

void resetPeakMemory()
{
    // Writing to clear_refs resets the peak resident size the kernel reports as VmHWM, so the peak
    // read after scrolling covers only this iteration. Where the file cannot be opened, nothing
    // happens.
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

double memoryMiB(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // Lines look like "VmRSS:   524288 kB". The field name includes its colon, and the first token
    // after it is in KiB, so 524288 gives 512 MiB. A missing file or field yields 0.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(strlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

void BM_BuildModel(benchmark::State &state)
{
    StudyStore &store = largeStore();
    // Each iteration builds a model and destroys it at the end of the scope; passing rowCount to
    // DoNotOptimize keeps the construction from being optimized away.
    for (auto _ : state) {
        QuestionListModel model(&store);
        benchmark::DoNotOptimize(model.rowCount());
    }
    state.counters["rows"] = store.questionCount();
}
BENCHMARK(BM_BuildModel)->Unit(benchmark::kMillisecond);

void BM_BuildModel_Straightforward(benchmark::State &state)
{
    StudyStore &store = largeStore();
    for (auto _ : state)
        benchmark::DoNotOptimize(straightforwardRows(store).size());
}
BENCHMARK(BM_BuildModel_Straightforward)->Unit(benchmark::kMillisecond);

// "Alge" typed, then one more character.
void BM_RefilterOneMoreCharacter(benchmark::State &state)
{
    StudyStore &store = largeStore();
    QuestionListModel model(&store);
    model.setSearch(QStringLiteral("a")); // builds the folded texts once, as the first key does
    int kept = 0;
    for (auto _ : state) {
        // Going back to "Alge" is untimed, so each measured step is only the narrowing to "Algeb",
        // a search that contains the previous one.
        state.PauseTiming();
        model.setSearch(QStringLiteral("Alge"));
        state.ResumeTiming();
        model.setSearch(QStringLiteral("Algeb"));
        kept = model.rowCount();
    }
    state.counters["rows"] = kept;
}
BENCHMARK(BM_RefilterOneMoreCharacter)->Unit(benchmark::kMicrosecond);

// A search that no longer contains the previous one (a deleted character) tests every record.
void BM_RefilterCharacterDeleted(benchmark::State &state)
{
    StudyStore &store = largeStore();
    QuestionListModel model(&store);
    model.setSearch(QStringLiteral("a"));
    for (auto _ : state) {
        state.PauseTiming();
        // Untimed setup: here the previous search is the longer one, so the timed step widens it.
        model.setSearch(QStringLiteral("Algeb"));
        state.ResumeTiming();
        model.setSearch(QStringLiteral("Alge"));
    }
}
BENCHMARK(BM_RefilterCharacterDeleted)->Unit(benchmark::kMicrosecond);

// The first key typed after the screen has been open for a moment (the texts were
// folded while it was idle; BM_FirstCharacterAtOnce types before that).
void BM_FirstCharacter(benchmark::State &state)
{
    StudyStore &store = largeStore();
    for (auto _ : state) {
        state.PauseTiming();
        // Model creation and the idle wait stay outside the timing; only the first setSearch call
        // is measured.
        auto model = std::make_unique<QuestionListModel>(&store);
        QElapsedTimer idle;
        idle.start();
        // 300 ms of event processing gives the model's idle work time to run before the key is
        // typed.
        while (idle.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        state.ResumeTiming();
        model->setSearch(QStringLiteral("a"));
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
}
// Each iteration spends at least 300 ms idle outside the timing, hence the small fixed count.
BENCHMARK(BM_FirstCharacter)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FirstCharacterAtOnce(benchmark::State &state)
{
    StudyStore &store = largeStore();
    for (auto _ : state) {
        state.PauseTiming();
        // No idle wait, so whatever the first search has to prepare happens inside the timed call.
        auto model = std::make_unique<QuestionListModel>(&store);
        state.ResumeTiming();
        model->setSearch(QStringLiteral("a"));
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstCharacterAtOnce)->Unit(benchmark::kMillisecond);

void BM_RefilterOneMoreCharacter_Straightforward(benchmark::State &state)
{
    StudyStore &store = largeStore();
    for (auto _ : state)
        benchmark::DoNotOptimize(straightforwardRows(store, QStringLiteral("Algeb")).size());
}
BENCHMARK(BM_RefilterOneMoreCharacter_Straightforward)->Unit(benchmark::kMillisecond);

void BM_ThumbnailDecode(benchmark::State &state)
{
    StudyStore &store = largeStore();
    // Both decode benchmarks read the first question's image and aim at the same 272×113 box, so
    // their times compare directly.
    const QString path = store.questions().first()->imageFilePath();
    for (auto _ : state)
        benchmark::DoNotOptimize(ThumbnailCache::decode(path, {}, QSize(272, 113)).size());
}
BENCHMARK(BM_ThumbnailDecode)->Unit(benchmark::kMillisecond);

void BM_ThumbnailDecode_Straightforward(benchmark::State &state)
{
    StudyStore &store = largeStore();
    const QString path = store.questions().first()->imageFilePath();
    for (auto _ : state) {
        const QImage full(path);
        // Decodes every pixel first and only then scales down smoothly, keeping the aspect ratio.
        benchmark::DoNotOptimize(full.scaled(QSize(272, 113), Qt::KeepAspectRatio, Qt::SmoothTransformation).size());
    }
}
BENCHMARK(BM_ThumbnailDecode_Straightforward)->Unit(benchmark::kMillisecond);

// The library screen in an offscreen window, ours or the straightforward one.
struct Screen {
    // Declared before the engine so that they outlive it, as in main(): the engine's
    // image reader may still ask the provider while the engine goes.
    std::unique_ptr<ThumbnailCache> cache;
    // Null for the straightforward screen, like cache and app.
    std::unique_ptr<StudySession> session;
    std::unique_ptr<AppContext> app;
    QTemporaryDir tempSettings;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QObject> root;
    QQuickItem *grid = nullptr;

    explicit Screen(bool ours)
    {
        StudyStore &store = largeStore();
        window = std::make_unique<QQuickWindow>();
        window->resize(1200, 800);
        // Lets the engine find the Lernox module in the resources, which both screens import.
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        if (ours) {
            cache = std::make_unique<ThumbnailCache>(&store);
            engine.addImageProvider(QStringLiteral("thumbnail"), cache->createProvider());
            // The settings file lives in a fresh temporary directory that is removed with the
            // Screen, so each screen starts from a new file.
            tempSettings.setAutoRemove(true);
            session = std::make_unique<StudySession>(tempSettings.filePath("settings.ini"));
            app = std::make_unique<AppContext>(AppContext::Services{.store = &store, .session = session.get()});
            component.loadUrl(QUrl(QStringLiteral("qrc:/Lernox/qml/LibraryView.qml")));
            root.reset(
                component.createWithInitialProperties({{QStringLiteral("app"), QVariant::fromValue(app.get())}}));
        } else {
            component.setData(R"(
import QtQuick
import Lernox
// The same tile over a list of maps, its image decoded at full size.
GridView {
    id: grid
    property var rows: []
    model: rows
    readonly property int columns: Math.max(1, Math.floor(width / (250 + 16)))
    cellWidth: Math.floor(width / columns)
    cellHeight: 281
    delegate: QuestionTile {
        required property var modelData
        width: grid.cellWidth - 16
        height: grid.cellHeight - 16
        topic: modelData.topic
        subtitle: modelData.subtitle
        durationText: modelData.durationText
        relativeTime: modelData.relativeTime
        pending: modelData.pending
        Image {
            x: 20; y: 20; width: parent.width - 40; height: 113
            source: parent.modelData.image
            fillMode: Image.PreserveAspectFit
            asynchronous: true
        }
    }
}
)",
                              QUrl(QStringLiteral("file:///straightforward.qml")));
            // The rows are built once here, inside the measured construction; scrolling this
            // screen does not rebuild them.
            root.reset(component.createWithInitialProperties({{"rows", straightforwardRows(store)}}));
        }
        // A load error stops the whole run with the component's message instead of measuring an
        // empty window.
        if (!root)
            qFatal("%s", qPrintable(component.errorString()));
        auto *item = qobject_cast<QQuickItem *>(root.get());
        // Parenting into the window's content item puts the view on screen, and it takes the
        // window's 1200×800 size.
        item->setParentItem(window->contentItem());
        item->setSize(window->size());
        // Our view finds its grid by the object name questionGrid; the inline document's root is
        // the grid itself.
        grid = ours ? item->findChild<QQuickItem *>(QStringLiteral("questionGrid")) : item;
    }
    ~Screen()
    {
        // The view goes before the window that holds its items.
        root.reset();
        window.reset();
        // Objects the views let go of with deleteLater() go now, while their engine is still here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The cache is waited on only after the views are gone; member order then destroys the
        // engine before the cache.
        if (cache)
            cache->waitForDone();
    }
    static void images(QQuickItem *item, QList<QQuickItem *> &out)
    {
        // Matched by class-name prefix, so types whose names extend QQuickImage count too.
        if (QByteArray(item->metaObject()->className()).startsWith("QQuickImage"))
            out.append(item);
        for (QQuickItem *child : item->childItems())
            images(child, out);
    }
    // Every image on screen has arrived (or failed).
    bool imagesLoading() const
    {
        QList<QQuickItem *> all;
        images(grid, all);
        // (A tile shows its image only once decoded, so loading ones are hidden.)
        for (QQuickItem *child : all) {
            const int status = child->property("status").toInt(); // Null, Ready, Loading, Error
            // Status 2 is Loading; a Null status with a source set also counts as still pending.
            if (status == 2 || (status == 0 && !child->property("source").toUrl().isEmpty()))
                return true;
        }
        return false;
    }
    // New delegates come with the next polish: settled when nothing loads three rounds in a row.
    void settle()
    {
        QElapsedTimer t;
        t.start();
        int quiet = 0;
        // Stops after three quiet rounds in a row or after 10 s, so an image that never settles
        // ends the wait. The sequence loading, loading, quiet, quiet, quiet ends on the fifth
        // round.
        while (quiet < 3 && t.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // processEvents() leaves deleteLater() to the event loop, which this is not:
            // without this the tiles scrolled away would pile up.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            quiet = imagesLoading() ? 0 : quiet + 1;
            // A round that saw loading sleeps 1 ms before polling again instead of spinning.
            if (quiet == 0)
                QThread::msleep(1);
        }
    }
};

void firstFrame(benchmark::State &state, bool ours)
{
    // Opened before the first iteration, so store setup never counts as first-frame time.
    largeStore();
    double imagesMs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // The Screen's construction, including the straightforward list of rows, is inside the
        // measured time.
        Screen screen(ours);
        bool swapped = false;
        QObject::connect(screen.window.get(), &QQuickWindow::frameSwapped, [&] { swapped = true; });
        screen.window->show();
        // The reported time ends at the first swapped frame, when images may still be loading.
        while (!swapped)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        screen.settle();
        // Measured from the same start, so with_images_ms includes the first frame. Only the last
        // iteration's value is reported.
        imagesMs = t.nsecsElapsed() / 1e6;
    }
    state.counters["with_images_ms"] = imagesMs;
}
void BM_FirstFrame(benchmark::State &state)
{
    firstFrame(state, true);
}
void BM_FirstFrame_Straightforward(benchmark::State &state)
{
    firstFrame(state, false);
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FirstFrame_Straightforward)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Page by page from top to bottom, each page's images loaded before the next.
void scrollWholeGrid(benchmark::State &state, bool ours)
{
    largeStore();
    // Unset means 2^30 pages, in effect the whole grid, since the loop also stops at the bottom.
    const int maxPages = benchEnvInt("LERNOX_BENCH_SCROLL_PAGES", 1 << 30);
    for (auto _ : state) {
        // Resident size is read before the screen exists and the peak is reset just after, so
        // peak_MiB covers building and scrolling this screen.
        const double before = memoryMiB("VmRSS:");
        resetPeakMemory();
        Screen screen(ours);
        screen.window->show();
        screen.settle();
        int pages = 0;
        auto *flick = screen.grid;
        // Each step is 40 px less than the view's height, so consecutive pages overlap by 40 px.
        const double page = flick->height() - 40;
        while (pages < maxPages) {
            const double contentHeight = flick->property("contentHeight").toDouble();
            const double y = flick->property("contentY").toDouble();
            const double top = flick->property("originY").toDouble() - flick->property("topMargin").toDouble();
            // The largest contentY is top plus the whole content extent minus the view height. For
            // example, originY 0, no margins, contentHeight 20000 and height 800 give 19200.
            const double last = top + contentHeight + flick->property("topMargin").toDouble() +
                flick->property("bottomMargin").toDouble() - flick->height();
            // Within a pixel of the end counts as the bottom, absorbing rounding in the content
            // height.
            if (y >= last - 1)
                break;
            // Clamped so the last page lands exactly on the bottom.
            flick->setProperty("contentY", std::min(y + page, last));
            screen.settle();
            ++pages;
        }
        state.counters["pages"] = pages;
        state.counters["rss_before_MiB"] = before;
        state.counters["peak_MiB"] = memoryMiB("VmHWM:");
        // Cache counters exist only for our screen.
        if (screen.cache) {
            state.counters["images_read"] = screen.cache->readCount();
            state.counters["responses_alive"] = ThumbnailCache::liveResponses();
            state.counters["cached"] = screen.cache->cachedCount();
        }
    }
}
void BM_ScrollWholeGrid(benchmark::State &state)
{
    scrollWholeGrid(state, true);
}
void BM_ScrollWholeGrid_Straightforward(benchmark::State &state)
{
    scrollWholeGrid(state, false);
}
BENCHMARK(BM_ScrollWholeGrid)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_ScrollWholeGrid_Straightforward)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    // Created before benchmark::Initialize, so Qt removes its own options from argv first and only
    // the rest is checked for unknown arguments.
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The store is closed here, while the application object still exists.
    g_store.reset();
    return 0;
}
