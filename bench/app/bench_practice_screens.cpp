// The practice screens' own costs, each beside the straightforward work it wraps:
//
// - "Build my quiz" as the builder does it over a store of 10,000 questions and
//   100,000 attempts (the store's lists, the ranking, the bank share copied into the
//   store with its images and saved), against the engine's ranking alone on the same lists;
// - "Record & next" until the next question is on screen (attempt, counters, the
//   durable save, the new question's state, its image loaded off the UI thread and a
//   frame drawn), against the durable save of one attempt alone.
//
// Run offscreen: QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software build/bench/app/bench_practice_screens
//   LERNOX_BENCH_QUESTIONS default 10000;  LERNOX_BENCH_ATTEMPTS default 100000
#include "app/practice/ActiveQuizController.h"
#include "app/practice/QuizBuilderController.h"
#include "StudyDataGenerator.h"
#include "practice/PracticeCloud.h"
#include "store/StudyStore.h"
#include "practice/QuizEngine.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(LernoxPlugin)

namespace {

// Falls back when the variable is unset or not a whole number; a set value of 0 is kept.
int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok ? v : fallback;
}

// Each call paints and encodes a new 1200×400 page, with the text word-wrapped in a box inset 40
// px from every edge.
QByteArray questionPng(const QString &text)
{
    QImage image(1200, 400, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(44);
    p.setFont(font);
    p.drawText(QRect(40, 40, 1120, 320), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Answers at once, so the figures are the app's own work rather than a network's.
class InstantCloud : public PracticeCloud {
public:
    // What embedding() returns for every query; BigStore fills it with a random vector of the
    // generated data's dimension.
    QList<double> vector;
    QByteArray image = questionPng(QStringLiteral("Solve 2x + 3 = 11 for x."));
    // Counts bank questions handed out across calls, so their ids never repeat: a first call for
    // 20 gives bank-1 to bank-20, and the next call starts at bank-21.
    int drawn = 0;
    QCoro::Task<QList<double>> embedding(QString, QString) override { co_return vector; }
    QCoro::Task<QList<GlobalBankQuestion>> globalQuiz(QString, int count, QStringList) override
    {
        QList<GlobalBankQuestion> bank;
        for (int i = 0; i < count; ++i) {
            GlobalBankQuestion b;
            // dropBankCopies removes stored questions whose global id starts with this same
            // prefix.
            b.id = QStringLiteral("bank-%1").arg(++drawn);
            b.question = QStringLiteral("Solve 2x + 3 = 11 for x.");
            b.topic = QStringLiteral("Algebra");
            b.subtopic = QStringLiteral("Linear equations");
            b.difficulty = 2;
            b.score = 0.7;
            bank.append(b);
        }
        co_return bank;
    }
    QCoro::Task<QByteArray> globalQuestionImage(QString) override { co_return image; }
    QCoro::Task<AnswerGrade> gradeAnswer(QString, QString, double, int) override { co_return {}; }
};

// One store of generated study data on disk, opened again as the app opens it.
struct BigStore {
    QTemporaryDir dir;
    std::unique_ptr<StudyStore> store;
    InstantCloud cloud;
    QDateTime now;

    BigStore()
    {
        // One dimension serves both the generated data and the cloud's query vector.
        const int dimensions = 384;
        {
            StudyData data;
            generateStudyData(data, envInt("LERNOX_BENCH_QUESTIONS", 10000), envInt("LERNOX_BENCH_ATTEMPTS", 100000),
                              dimensions, 42);
            now = data.now;
            auto fresh = StudyStore::open(dir.path());
            for (QuestionRecord *q : std::as_const(data.questions))
                fresh->insert(q);
            for (PracticeAttempt *a : std::as_const(data.attempts))
                fresh->insert(a);
            fresh->save();
        }
        store = StudyStore::open(dir.path());
        // A fixed seed gives the same query vector on every run.
        std::mt19937 rng(7);
        cloud.vector = randomVector(rng, dimensions);
    }

    // Copies made by the last build go again, so every run starts from the same store.
    void dropBankCopies()
    {
        // Removes every stored question whose global id starts with bank- and saves, so each build
        // starts from the store as generated.
        for (QuestionRecord *q : store->questions())
            if (q->globalQuestionID().startsWith(QLatin1String("bank-")))
                store->remove(q);
        store->save();
    }
};

BigStore &bigStore()
{
    // Created on first use and never deleted, so its destructor never runs.
    static BigStore *s = new BigStore;
    return *s;
}

void spinUntil(const std::function<bool()> &done)
{
    QEventLoop loop;
    // WaitForMoreEvents blocks until some event arrives, so done must become true through work the
    // event loop delivers. It is checked before every round.
    while (!done())
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void BM_BuildQuizAsTheScreen(benchmark::State &state)
{
    BigStore &s = bigStore();
    // The clock always returns the generated data's own now, so every build sees the same time as
    // the data.
    QuizBuilderController builder(s.store.get(), &s.cloud, Clocks{[&s] { return s.now; }, {}});
    builder.setRequest(QStringLiteral("Slow algebra questions with quadratic equation"));
    builder.setCount(20);
    for (auto _ : state) {
        builder.build();
        // Timed from build() until the builder reports it is no longer building.
        spinUntil([&] { return !builder.building(); });
        state.PauseTiming();
        // Checked untimed: a build that does not yield 20 questions marks the benchmark with an
        // error.
        if (!builder.activeQuiz() || builder.activeQuiz()->count() != 20)
            state.SkipWithError("the quiz was not built");
        builder.closeQuiz();
        // Closing the quiz and dropping the copied bank questions make every iteration start from
        // the same store.
        s.dropBankCopies();
        state.ResumeTiming();
    }
}

void BM_EngineRankingAlone(benchmark::State &state)
{
    BigStore &s = bigStore();
    // The lists are fetched once, so only the engine's work is timed.
    const QList<QuestionRecord *> questions = s.store->questions(StudyStore::Order::NewestFirst);
    const QList<PracticeAttempt *> attempts = s.store->attempts(StudyStore::Order::NewestFirst);
    for (auto _ : state) {
        bool done = false;
        QList<QuizCandidate> result;
        // Everything the coroutine needs is passed as parameters, which a coroutine copies into
        // its own frame. Lambda captures would live in the temporary lambda, which is gone after
        // this statement.
        auto task = [](InstantCloud *cloud, QList<QuestionRecord *> q, QList<PracticeAttempt *> a, QDateTime now,
                       QList<QuizCandidate> *out, bool *finished) -> QCoro::Task<> {
            *out =
                co_await QuizEngine::candidates(cloud, QStringLiteral("Slow algebra questions with quadratic equation"),
                                                q, a, 20, [now] { return now; });
            *finished = true;
        }(&s.cloud, questions, attempts, s.now, &result, &done);
        // The coroutine stays alive in task while the loop runs until it sets done.
        spinUntil([&] { return done; });
        benchmark::DoNotOptimize(result);
    }
}

// A short test of stored questions with images, on screen in the real sheet.
struct QuizOnScreen {
    QTemporaryDir dir;
    std::unique_ptr<StudyStore> store;
    InstantCloud cloud;
    QQmlEngine engine;
    std::unique_ptr<ActiveQuizController> quiz;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *image = nullptr;
    bool swapped = false;

    explicit QuizOnScreen(int questions)
    {
        store = StudyStore::open(dir.path());
        QList<QuizCandidate> candidates;
        for (int i = 0; i < questions; ++i) {
            // Each question's image carries its index, so no two consecutive questions show the
            // same picture.
            auto *q = new QuestionRecord(questionPng(QStringLiteral("Question %1: factor x² − %2x + 6.").arg(i).arg(i)),
                                         QString(), 1, 60, {}, {}, {});
            store->insert(q);
            candidates.append(QuizCandidate(q, 0.5));
        }
        store->save();
        quiz = std::make_unique<ActiveQuizController>(candidates, store.get(), &cloud);
        window = std::make_unique<QQuickWindow>();
        window->resize(1200, 780);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Lernox/qml/ActiveQuizView.qml")));
        QObject *object = component.createWithInitialProperties({{"quiz", QVariant::fromValue(quiz.get())}});
        auto *view = qobject_cast<QQuickItem *>(object);
        if (!view)
            qFatal("ActiveQuizView did not load: %s", qPrintable(component.errorString()));
        view->setParentItem(window->contentItem());
        view->setSize(QSizeF(1200, 780));
        image = view->findChild<QQuickItem *>(QStringLiteral("questionImage"));
        if (!image)
            qFatal("no questionImage in ActiveQuizView");
        // The window is the connection's context, so the connection ends with the window.
        QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [this] { swapped = true; });
        window->show();
        // The first question is shown before any timing starts.
        waitShown();
    }

    // The new question's image decoded and a frame drawn after it.
    void waitShown()
    {
        spinUntil([&] {
            // Ready alone is not enough: the source must also be the controller's current image,
            // or a previous image that is still showing would pass.
            return image->property("status").toInt() == 1 /* Image.Ready */ &&
                image->property("source").toUrl() == quiz->imageSource();
        });
        // Cleared only now, and a redraw requested, so the frame waited for is drawn after the
        // image is ready.
        swapped = false;
        window->update();
        spinUntil([&] { return swapped; });
    }
};

void BM_RecordAndNextQuestionShown(benchmark::State &state)
{
    // Two more questions than iterations, so record() always has a next question to move to.
    QuizOnScreen screen(int(state.max_iterations) + 2);
    for (auto _ : state) {
        screen.quiz->record();
        screen.waitShown();
    }
}

void BM_SaveOneAttemptAlone(benchmark::State &state)
{
    QTemporaryDir dir;
    auto store = StudyStore::open(dir.path());
    auto *q = new QuestionRecord(QByteArray("png"), QString(), 1, 60, {}, {}, {});
    // The question is stored and saved once before the loop; each timed iteration adds one attempt
    // and saves the store.
    store->insert(q);
    store->save();
    for (auto _ : state) {
        store->insert(new PracticeAttempt(q->id(), 30, 1, QDateTime::currentDateTimeUtc()));
        store->save();
    }
}

} // namespace

// Runs follow this registration order, each with a fixed iteration count.
BENCHMARK(BM_EngineRankingAlone)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BuildQuizAsTheScreen)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveOneAttemptAlone)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_RecordAndNextQuestionShown)->Unit(benchmark::kMillisecond)->Iterations(40);

int main(int argc, char **argv)
{
    // Unlike the other benchmarks, this one does not set the offscreen platform or the software
    // backend; they come from the environment, as the header shows.
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
