// Fills a store folder with a plausible study history (for screenshots and trying
// the statistics screen by hand):
//   lernox-study-history FOLDER [QUESTIONS [ATTEMPTS [WEEKS]]]
#include "StudyHistory.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program name is args[0], so two to five entries means the folder plus up to three
    // optional counts; usage errors exit with 2 and store errors with 1.
    if (args.size() < 2 || args.size() > 5) {
        std::fprintf(stderr, "usage: lernox-study-history FOLDER [QUESTIONS [ATTEMPTS [WEEKS]]]\n");
        return 2;
    }
    // QString::toInt yields 0 for text that is not a number, so a value such as "abc" becomes 0
    // rather than being rejected.
    const auto number = [&args](int i, int fallback) { return args.size() > i ? args[i].toInt() : fallback; };
    const int questions = number(2, 140);
    const int attempts = number(3, 420);
    const int weeks = number(4, 6);
    // Zero questions or attempts pass this check, while weeks must be at least one.
    if (questions < 0 || attempts < 0 || weeks < 1) {
        std::fprintf(stderr, "lernox-study-history: counts must be positive\n");
        return 2;
    }
    try {
        auto store = StudyStore::open(args[1]);
        fillStudyHistory(*store, questions, attempts, weeks, QDateTime::currentDateTime());
        // The figures printed are the totals the store holds after filling, read back from it, not
        // the requested counts.
        std::printf("%d questions, %d attempts over %d weeks in %s\n", store->questionCount(), store->attemptCount(),
                    weeks, qPrintable(store->databasePath()));
    } catch (const StoreError &e) {
        std::fprintf(stderr, "lernox-study-history: %s\n", qPrintable(e.description()));
        return 1;
    }
    return 0;
}
