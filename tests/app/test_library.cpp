// The question library's list and actions, against a real store and a fake cloud.
#include "Fakes.h"
#include "support/Async.h"
#include "app/questions/LibraryController.h"
#include "app/questions/QuestionListModel.h"
#include "app/shell/RelativeTime.h"
#include "app/questions/ThumbnailCache.h"
#include "store/PracticeAttempt.h"
#include "store/QuestionRecord.h"
#include "store/StudyStore.h"
#include "core/AiStatus.h"
#include "core/TroubleLevel.h"

#include <QAbstractItemModelTester>
#include <QQuickImageProvider>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>
#include <utility>

namespace {

// Holds every request until `holding` clears; any number may wait at once.
class HeldAnalysis : public FakeAnalysis {
public:
    // While set, every submitQuestion call sleeps in 2 ms steps, so a test decides when replies
    // arrive and can inspect the pending state first.
    bool holding = false;
    QCoro::Task<QuestionSubmission> submitQuestion(std::optional<QByteArray> imageData, QString note, QString context,
                                                   QString sourceURL, int trouble, double durationSeconds) override
    {
        // The call is recorded before the wait, so held calls are already counted.
        calls.append({imageData, note, context, sourceURL, trouble, durationSeconds});
        while (holding)
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        // The failure is checked only after release and is thrown as lernox::Error, so a held call
        // can still end in failure.
        if (failure)
            throw lernox::Error(*failure);
        QuestionSubmission copy = reply; // QCoro moves from what co_return names
        co_return copy;
    }
};

// Lists the TopicRole of each row in row order, so comparisons check both the filter and the
// order.
QStringList topicsOf(const QuestionListModel &m)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out.append(m.data(m.index(r), QuestionListModel::TopicRole).toString());
    return out;
}

class Library : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store = StudyStore::open(dir.filePath("store"));
    }
    // Each new question is a minute newer than the one before.
    QuestionRecord *add(const QString &topic, int trouble = 0, const QString &note = {}, const QString &subtopic = {},
                        std::optional<QByteArray> image = encodedImage(QSize(40, 20), Qt::darkCyan))
    {
        // The store receives the raw pointer on insert, and later removal frees it. The test never
        // deletes records itself.
        auto *q = new QuestionRecord(image, note, trouble, 30, {}, {}, {});
        q->setTopic(topic);
        q->setSubtopic(subtopic);
        // The n-th added record gets base plus n minutes (the third is 09:03 UTC), so the
        // newest-first order is fixed.
        q->setCreatedAt(base.addSecs(60 * ++added));
        store->insert(q);
        return q;
    }

    QTemporaryDir dir;
    std::unique_ptr<StudyStore> store;
    HeldAnalysis analysis;
    // A fixed UTC start keeps created times and relative-time texts the same on every machine.
    QDateTime base = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
    int added = 0;
};

struct FilterCase {
    const char *name;
    QString search;
    bool troubleOnly;
    // Records are added oldest first, so the expected lists run in reverse order of addition.
    QStringList expected; // topics, newest first
};

TEST_F(Library, FiltersAsTyped)
{
    add("geometry", 0, "angles in a triangle");
    // Only this record contains a run of spaces, so a search of three spaces finds it alone.
    add("algebra", 1, "moving   the constant"); // three spaces
    add("Calculus", 2, {}, "Chain rule");
    add("physics", 3, "forces");
    // The dotted capital İ is used to check locale-dependent case folding.
    add("İstanbul trip", 0);
    const QList<FilterCase> cases{
        {"nothing typed keeps every record",
         "",
         false,
         {"İstanbul trip", "physics", "Calculus", "algebra", "geometry"}},
        {"capitals find lower case", "ALGEBRA", false, {"algebra"}},
        {"lower case finds capitals", "chain", false, {"Calculus"}},
        {"spaces only are a search of their own", "   ", false, {"algebra"}},
        {"the search is not trimmed", " forces", false, {"physics"}},
        {"the separator between fields is searchable", "Calculus • Chain", false, {"Calculus"}},
        {"no match leaves an empty list", "zebra", false, {}},
        {"trouble only keeps 2 and more", "", true, {"physics", "Calculus"}},
        {"trouble only with a search", "c", true, {"physics", "Calculus"}},
        {"trouble only leaves trouble 1 out", "algebra", true, {}},
    };
    for (const FilterCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new model with an English locale, so no filter state carries over
        // between cases.
        QuestionListModel model(store.get());
        model.setLocale(QLocale(QLocale::English));
        model.setSearch(c.search);
        model.setTroubleOnly(c.troubleOnly);
        EXPECT_EQ(topicsOf(model), c.expected);
    }
    // Case follows the user's language: in Turkish, capital İ is the capital of i.
    QuestionListModel turkish(store.get());
    turkish.setLocale(QLocale(QLocale::Turkish));
    turkish.setSearch(QStringLiteral("İSTANBUL"));
    EXPECT_EQ(topicsOf(turkish), QStringList{"İstanbul trip"});
}

TEST_F(Library, EmptyPanelOnlyForAnEmptyStore)
{
    // storeEmpty reflects the store itself, not the filtered rows.
    LibraryController library(store.get(), &analysis, nullptr);
    EXPECT_TRUE(library.storeEmpty());
    QSignalSpy empty(&library, &LibraryController::storeEmptyChanged);
    QuestionRecord *q = add("algebra");
    EXPECT_FALSE(library.storeEmpty());
    library.setSearch("nothing like it");
    EXPECT_EQ(library.questions()->rowCount(), 0);
    EXPECT_FALSE(library.storeEmpty()); // an empty grid, not the panel
    library.remove(q->idString());
    EXPECT_TRUE(library.storeEmpty());
    // Two announcements: one when the first record arrives and one when the last is removed. The
    // search that empties the grid announces nothing.
    EXPECT_EQ(empty.count(), 2);
}

TEST_F(Library, FollowsTheStoreRowByRow)
{
    add("one");
    QuestionRecord *two = add("two", 2);
    add("three");
    QuestionListModel model(store.get());
    // The fatal tester aborts on any inconsistency in the model's signals or indexes.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    EXPECT_EQ(topicsOf(model), (QStringList{"three", "two", "one"}));

    add("four"); // newest: at the top
    ASSERT_EQ(inserted.count(), 1);
    // The second argument of rowsInserted is the first inserted row, and 0 means the top.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 0);

    // Row 2 is "two" once "four" sits at the top. A new record starts out pending.
    EXPECT_TRUE(model.data(model.index(2), QuestionListModel::PendingRole).toBool());
    two->setAiStatus(AiStatus::complete); // a change shows in its row only
    ASSERT_EQ(changed.count(), 1);
    // One dataChanged, for row 2 only, not a reset or a signal over all rows.
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 2);
    EXPECT_FALSE(model.data(model.index(2), QuestionListModel::PendingRole).toBool());

    model.setTroubleOnly(true);
    EXPECT_EQ(topicsOf(model), QStringList{"two"});
    // With trouble-only on, lowering trouble below 2 removes the row and raising it again puts the
    // row back.
    two->setTrouble(1); // no longer trouble: leaves the filtered rows
    EXPECT_EQ(model.rowCount(), 0);
    two->setTrouble(3);
    EXPECT_EQ(topicsOf(model), QStringList{"two"});
    model.setTroubleOnly(false);

    store->remove(two);
    EXPECT_EQ(topicsOf(model), (QStringList{"four", "three", "one"}));
    // An older time moves a record down.
    store->questions().first()->setCreatedAt(base);
    EXPECT_EQ(topicsOf(model), (QStringList{"three", "one", "four"}));
    // Every change was applied as row inserts, removes and data changes. A reset would hide these.
    EXPECT_EQ(resets.count(), 0);
    EXPECT_GT(removed.count(), 0);
}

// Filter changes are announced as removed and inserted runs; replaying them on a
// copy of the rows must give the model's rows, for any sequence of searches.
TEST_F(Library, FilterChangesReplayToTheSameRows)
{
    const QStringList words{"alpha", "beta", "gamma", "delta", "alps", "bet", "game"};
    // A fixed seed makes the 400 records and the trouble toggles the same on every run.
    QRandomGenerator rng(7);
    for (int i = 0; i < 400; ++i)
        add(words[rng.bounded(words.size())] + QLatin1Char(' ') + words[rng.bounded(words.size())],
            int(rng.bounded(4)));
    QuestionListModel model(store.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The shadow starts from the model's rows and afterwards changes only through insert, remove
    // and reset signals.
    QStringList shadow = topicsOf(model);
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex &, int first, int last) {
        for (int r = first; r <= last; ++r)
            shadow.insert(r, model.data(model.index(r), QuestionListModel::TopicRole).toString());
    });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex &, int first, int last) { shadow.remove(first, last - first + 1); });
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { shadow = topicsOf(model); });
    // The searches narrow and widen in turn. "x" matches no word, so that step empties the list.
    const QStringList searches{"a", "al", "alp", "alph", "al", "", "g", "ga", "gam", "e", "be", "bet", "beta", "x", ""};
    for (const QString &s : searches) {
        SCOPED_TRACE(s.toStdString());
        model.setSearch(s);
        model.setTroubleOnly(rng.bounded(2) == 1);
        QStringList expected;
        // The expected rows are computed independently: trouble of 2 or more when trouble-only is
        // on, a case-insensitive match on searchableText, and the store's newest-first order.
        for (QuestionRecord *q : store->questions()) {
            if ((!model.troubleOnly() || q->trouble() >= 2) && q->searchableText().contains(s, Qt::CaseInsensitive))
                expected.append(q->topic());
        }
        EXPECT_EQ(topicsOf(model), expected);
        // The shadow equals the expected rows only if the announced runs describe each filter
        // change exactly.
        EXPECT_EQ(shadow, expected);
    }
}

// The current tile lives in the controller: whatever the rows do, it names a tile that is
// there (or none), stays with its question while that question stays, and is announced once
// on the next turn of the event loop, after every view has taken the rows' change.
TEST_F(Library, CurrentTileStaysValid)
{
    struct Case {
        const char *name;
        QString current; // topic of the tile made current first; empty for none
        std::function<void(LibraryController &)> change;
        QString expected; // topic of the current tile after; empty for none
    };
    QHash<QString, QuestionRecord *> byTopic;
    const auto removeTopic = [&](const QString &topic) {
        // Topic is copied into the returned change and byTopic is captured by reference, so the
        // change finds the record added for the running case.
        return [&, topic](LibraryController &l) { l.remove(byTopic.value(topic)->idString()); };
    };
    const QList<Case> cases{
        {"a newer question above: the same tile", "three", [&](LibraryController &) { add("six"); }, "three"},
        {"a question above deleted: the same tile", "three", removeTopic("five"), "three"},
        {"a question below deleted: the same tile", "three", removeTopic("one"), "three"},
        {"the current question deleted: the one taking its row", "three", removeTopic("three"), "two"},
        {"the last tile deleted: the new last one", "one", removeTopic("one"), "two"},
        {"trouble only keeping the tile: the same tile", "four", [](LibraryController &l) { l.setTroubleOnly(true); },
         "four"},
        {"trouble only dropping the tile: the one taking its row", "three",
         [](LibraryController &l) { l.setTroubleOnly(true); }, "two"},
        {"a search keeping only tiles above: the new last one", "one", [](LibraryController &l) { l.setSearch("f"); },
         "four"},
        {"a search matching nothing: none", "three", [](LibraryController &l) { l.setSearch("zebra"); }, ""},
        {"a search matching nothing, then cleared: the first tile", "three",
         [](LibraryController &l) {
             l.setSearch("zebra");
             l.setSearch("");
         },
         "five"},
        {"none current: none after questions arrive", "", [&](LibraryController &) { add("six"); }, ""},
        {"every question deleted: none", "two",
         [&](LibraryController &) {
             for (QuestionRecord *q : store->questions())
                 store->remove(q);
         },
         ""},
    };
    // Newest first: five four three two one; "four" and "two" are trouble.
    const std::pair<const char *, int> questions[] = {{"one", 0}, {"two", 2}, {"three", 0}, {"four", 3}, {"five", 0}};
    int caseNumber = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store in its own directory per case keeps earlier cases' additions and deletions
        // out. Because `added` keeps counting, times still rise.
        store = StudyStore::open(dir.filePath(QStringLiteral("case%1").arg(++caseNumber)));
        byTopic.clear();
        for (const auto &[topic, trouble] : questions)
            byTopic.insert(topic, add(topic, trouble));
        LibraryController library(store.get(), &analysis, nullptr);
        // The spy is made after this, so only announcements caused by the change are counted.
        library.setCurrentIndex(c.current.isEmpty() ? -1 : topicsOf(*library.questions()).indexOf(c.current));
        const int before = library.currentIndex();
        QSignalSpy announced(&library, &LibraryController::currentIndexChanged);

        c.change(library);
        const QStringList topics = topicsOf(*library.questions());
        const int now = library.currentIndex();
        ASSERT_GE(now, -1);
        ASSERT_LT(now, topics.size());
        EXPECT_EQ(now < 0 ? QString() : topics[now], c.expected);
        EXPECT_EQ(announced.count(), 0) << "not while the rows change";
        // The announcement is queued, so it arrives only after the queued events run. It comes
        // once when the index changed, as when "six" pushes "three" from row 2 to row 3.
        test_support::runQueuedEvents();
        EXPECT_EQ(announced.count(), now == before ? 0 : 1);
        EXPECT_EQ(library.currentIndex(), now);
    }
}

TEST_F(Library, SettingTheCurrentTileIsClamped)
{
    LibraryController library(store.get(), &analysis, nullptr);
    library.setCurrentIndex(0);
    EXPECT_EQ(library.currentIndex(), -1) << "no rows, no current tile";
    for (int i = 0; i < 3; ++i)
        add(QStringLiteral("q%1").arg(i));
    QSignalSpy changed(&library, &LibraryController::currentIndexChanged);
    // With 3 rows, 99 clamps to 2 and -7 to -1. Setting 1 twice announces only once, so 4
    // announcements in all.
    const QList<std::pair<int, int>> cases{{1, 1}, {1, 1}, {99, 2}, {-7, -1}, {0, 0}};
    int expectedSignals = 0;
    int last = -1;
    for (const auto &[set, expected] : cases) {
        library.setCurrentIndex(set);
        EXPECT_EQ(library.currentIndex(), expected) << set;
        expectedSignals += expected != last;
        last = expected;
        // Unlike row-driven moves, an explicit set is announced synchronously.
        EXPECT_EQ(changed.count(), expectedSignals) << "set " << set << ": announced at once, and only a change";
    }
}

TEST_F(Library, TileTexts)
{
    QuestionRecord *q = add("Algebra", 0, "my note", "Linear equations");
    // 75 s reads as "1m 15s".
    q->setDurationSeconds(75);
    QuestionListModel model(store.get());
    auto text = [&](int role) { return model.data(model.index(0), role).toString(); };
    // The subtitle prefers the subtopic, then the note, then a status text.
    EXPECT_EQ(text(QuestionListModel::SubtitleRole), "Linear equations");
    EXPECT_EQ(text(QuestionListModel::DurationTextRole), "First try: 1m 15s");
    EXPECT_EQ(text(QuestionListModel::TroubleSymbolRole), "");
    q->setSubtopic({});
    EXPECT_EQ(text(QuestionListModel::SubtitleRole), "my note");
    q->setNote({});
    q->setAiStatus(QStringLiteral("complete"));
    EXPECT_EQ(text(QuestionListModel::SubtitleRole), "Being analysed…");
    EXPECT_FALSE(model.data(model.index(0), QuestionListModel::FailedRole).toBool());
    q->setAiStatus(AiStatus::failed("offline")); // a failure says so and offers to try again
    EXPECT_EQ(text(QuestionListModel::SubtitleRole), "Analysis failed");
    EXPECT_TRUE(model.data(model.index(0), QuestionListModel::FailedRole).toBool());
    EXPECT_FALSE(model.data(model.index(0), QuestionListModel::PendingRole).toBool());
    q->setTrouble(1);
    // Trouble 1 shows a symbol without the warm colour. Trouble 3 shows a different symbol and is
    // warm.
    EXPECT_EQ(text(QuestionListModel::TroubleSymbolRole), "tortoise.fill");
    EXPECT_FALSE(model.data(model.index(0), QuestionListModel::TroubleWarmRole).toBool());
    q->setTrouble(3);
    EXPECT_EQ(text(QuestionListModel::TroubleSymbolRole), "exclamationmark.circle.fill");
    EXPECT_TRUE(model.data(model.index(0), QuestionListModel::TroubleWarmRole).toBool());
    const QString url = text(QuestionListModel::ThumbnailRole);
    // The address carries the record id and, after a slash, a part that changes with a new image,
    // so views do not show a cached old picture.
    EXPECT_TRUE(url.startsWith("image://thumbnail/" + q->idString() + "/"));
    q->setImageData(encodedImage(QSize(8, 8), Qt::red)); // a new image, a new address
    EXPECT_NE(text(QuestionListModel::ThumbnailRole), url);
    q->setImageData(std::nullopt);
    // Without an image the address is empty.
    EXPECT_EQ(text(QuestionListModel::ThumbnailRole), "");
}

TEST_F(Library, RelativeTimeFollowsOneSharedTick)
{
    QDateTime now = base.addSecs(60 * 5);
    // The clock is injected, so the test moves time without waiting.
    RelativeTime relative([&] { return now; });
    add("one");
    QuestionListModel model(store.get(), &relative);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The first record was created at base plus one minute and now is base plus five minutes, so
    // it reads "4 min ago".
    EXPECT_EQ(model.data(model.index(0), QuestionListModel::RelativeTimeRole).toString(), "4 min ago");
    now = now.addSecs(3 * 3600);
    emit relative.tick();
    ASSERT_EQ(changed.count(), 1);
    // The third dataChanged argument is the roles list: one tick refreshes only the relative-time
    // text.
    EXPECT_EQ(changed.at(0).at(2).value<QList<int>>(), QList<int>{QuestionListModel::RelativeTimeRole});
    EXPECT_EQ(model.data(model.index(0), QuestionListModel::RelativeTimeRole).toString(), "3 h ago");
}

TEST(RelativeTimeText, Wording)
{
    // Each case gives seconds before now. Negative ones lie in the future and still read "Just
    // now".
    const QDateTime now(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    const QList<std::pair<qint64, QString>> cases{
        {-30, "Just now"},
        {0, "Just now"},
        {59, "Just now"},
        {60, "1 min ago"},
        {3599, "59 min ago"},
        {3600, "1 h ago"},
        {86399, "23 h ago"},
        {86400, "Yesterday"},
        {2 * 86400, "2 days ago"},
        {7 * 86400, "1 week ago"},
        {15 * 86400, "2 weeks ago"},
        {45 * 86400, "1 month ago"},
        {200 * 86400, "6 months ago"},
        {400 * 86400, "1 year ago"},
        {800 * 86400, "2 years ago"},
    };
    for (const auto &[ago, text] : cases)
        EXPECT_EQ(RelativeTime::text(now.addSecs(-ago), now), text) << ago;
}

TEST_F(Library, ReanalyseWritesTheReplyAndSaves)
{
    QuestionRecord *q = add("Unsorted", 3, "my words");
    q->setDurationSeconds(95);
    q->setSessionContext("worksheet 7");
    q->setSourceURL("https://example.org/w7");
    const QDateTime updated = q->updatedAt();
    // Saving first means the later hasChanges check can only be satisfied by the save that
    // re-analysis makes.
    store->save();
    LibraryController library(store.get(), &analysis, nullptr);
    QSignalSpy finished(&library, &LibraryController::reanalysisFinished);
    // Holding the reply shows the pending state that the controller sets before any answer.
    analysis.holding = true;
    library.reanalyse(q->idString());
    EXPECT_EQ(q->aiStatus(), "pending");
    EXPECT_TRUE(library.questions()->data(library.questions()->index(0), QuestionListModel::PendingRole).toBool());
    analysis.holding = false;
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    ASSERT_EQ(analysis.calls.size(), 1);
    EXPECT_EQ(analysis.calls[0].note, "my words");
    EXPECT_EQ(analysis.calls[0].context, "worksheet 7");
    EXPECT_EQ(analysis.calls[0].sourceURL, "https://example.org/w7");
    EXPECT_EQ(analysis.calls[0].trouble, 0); // never the record's own
    EXPECT_EQ(analysis.calls[0].durationSeconds, 0);
    EXPECT_FALSE(store->hasChanges()); // saved
    const QString id = q->idString();
    store.reset();
    store = StudyStore::open(dir.filePath("store"));
    QuestionRecord *r = store->question(QUuid::fromString(id));
    ASSERT_TRUE(r);
    // Reopening from disk shows the reply's fields were saved, while the user's trouble and
    // duration stay as they were.
    EXPECT_EQ(r->aiStatus(), "complete");
    EXPECT_EQ(r->extractedQuestion(), "Solve 3x + 5 = 20 for x.");
    EXPECT_EQ(r->topic(), "Algebra");
    EXPECT_EQ(r->subtopic(), "Linear equations");
    EXPECT_EQ(r->tags(), (QStringList{"linear", "equations"}));
    EXPECT_EQ(r->embedding(), (QList<double>{0.6, 0.8, 0.0}));
    EXPECT_EQ(r->globalQuestionID(), "bank-42");
    EXPECT_EQ(r->trouble(), 3);
    EXPECT_EQ(r->durationSeconds(), 95);
    // Re-analysis leaves updatedAt as it was.
    EXPECT_EQ(r->updatedAt(), updated);
}

TEST_F(Library, FailedReanalysisKeepsEarlierResults)
{
    QuestionRecord *q = add("Geometry", 0, {}, "Triangles");
    q->setExtractedQuestion("Find the angle.");
    q->setAiStatus(AiStatus::complete);
    LibraryController library(store.get(), &analysis, nullptr);
    QSignalSpy finished(&library, &LibraryController::reanalysisFinished);
    analysis.failure = QStringLiteral("Could not reach Lernox Cloud.");
    library.reanalyse(q->idString());
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    // The status is "failed: " followed by the thrown message, and the earlier topic, subtopic and
    // text stay.
    EXPECT_EQ(q->aiStatus(), "failed: Could not reach Lernox Cloud.");
    EXPECT_EQ(q->topic(), "Geometry");
    EXPECT_EQ(q->subtopic(), "Triangles");
    EXPECT_EQ(q->extractedQuestion(), "Find the angle.");
    // The additions were never saved in this test, so no remaining changes means the failed
    // outcome was saved too.
    EXPECT_FALSE(store->hasChanges());
}

TEST_F(Library, ReanalysisWithoutImageSendsNothing)
{
    QuestionRecord *q = add("Algebra", 0, {}, {}, std::nullopt);
    LibraryController library(store.get(), &analysis, nullptr);
    QSignalSpy finished(&library, &LibraryController::reanalysisFinished);
    library.reanalyse(q->idString());
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    // Without image data no request is sent, and the record fails with its own message.
    EXPECT_TRUE(analysis.calls.isEmpty());
    EXPECT_EQ(q->aiStatus(), "failed: A question image is required.");
}

TEST_F(Library, SeveralAtOnceTheLastToFinishDecides)
{
    QuestionRecord *one = add("one");
    QuestionRecord *two = add("two");
    LibraryController library(store.get(), &analysis, nullptr);
    QSignalSpy finished(&library, &LibraryController::reanalysisFinished);
    analysis.holding = true;
    library.reanalyse(one->idString());
    library.reanalyse(two->idString());
    // A second request for the same record while the first is held still reaches the analysis,
    // giving three recorded calls.
    library.reanalyse(one->idString()); // again while the first runs
    ASSERT_EQ(analysis.calls.size(), 3);
    EXPECT_EQ(one->aiStatus(), "pending");
    EXPECT_EQ(two->aiStatus(), "pending");
    analysis.holding = false;
    ASSERT_TRUE(waitFor([&] { return finished.count() == 3; }));
    EXPECT_EQ(one->aiStatus(), "complete");
    EXPECT_EQ(two->aiStatus(), "complete");
    // Both records are written from the fake's reply, and everything ends saved.
    EXPECT_EQ(two->topic(), "Algebra");
    EXPECT_FALSE(store->hasChanges());
}

TEST_F(Library, DeletedWhileOutstandingGetsNothingWrittenOrSaved)
{
    QuestionRecord *gone = add("two");
    const QUuid goneID = gone->id();
    // Saving here means the only unsaved change at the end is the deletion.
    store->save();
    LibraryController library(store.get(), &analysis, nullptr);
    QSignalSpy finished(&library, &LibraryController::reanalysisFinished);
    analysis.holding = true;
    library.reanalyse(gone->idString());
    library.remove(gone->idString());
    QPointer<QuestionRecord> watch(gone);
    // The record is freed asynchronously after removal. The QPointer shows it is gone before the
    // held reply is released.
    ASSERT_TRUE(waitFor([&] { return watch.isNull(); })); // really freed before the reply
    EXPECT_EQ(library.questions()->rowCount(), 0);
    analysis.holding = false;
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    EXPECT_EQ(store->question(goneID), nullptr);
    // No save came from the analysis: the deletion still waits for the automatic one.
    EXPECT_TRUE(store->hasChanges());
}

TEST_F(Library, DeleteLeavesPracticeAttempts)
{
    QuestionRecord *q = add("one");
    // The attempt refers to the question only by its id and is itself saved.
    store->insert(new PracticeAttempt(q->id(), 40, 1, base));
    store->save();
    LibraryController library(store.get(), &analysis, nullptr);
    library.remove(q->idString());
    EXPECT_EQ(store->questionCount(), 0);
    EXPECT_EQ(library.questions()->rowCount(), 0);
    store->save();
    store.reset();
    store = StudyStore::open(dir.filePath("store"));
    EXPECT_EQ(store->questionCount(), 0);
    // Deleting the question leaves its attempt in the store.
    ASSERT_EQ(store->attemptCount(), 1);
}

TEST(Thumbnails, DecodeFitsTheBoxAndNeverEnlarges)
{
    const QByteArray wide = encodedImage(QSize(1600, 400), Qt::white);
    // 1600 by 400 in a 300 by 113 box scales by the smaller ratio, 300/1600, giving 300 by 75. A
    // 100 by 100 box gives 100 by 25.
    const QList<std::tuple<QSize, QSize>> cases{
        {QSize(300, 113), QSize(300, 75)},
        {QSize(100, 100), QSize(100, 25)},
        {QSize(4000, 4000), QSize(1600, 400)}, // never enlarged
        {QSize(), QSize(512, 128)},            // no size asked: bounded all the same
    };
    for (const auto &[box, expected] : cases)
        EXPECT_EQ(ThumbnailCache::decode({}, wide, box).size(), expected) << box.width() << "x" << box.height();
    // Undecodable bytes and a missing file both give a null image, not an error.
    EXPECT_TRUE(ThumbnailCache::decode({}, QByteArray("not an image"), QSize(100, 100)).isNull());
    EXPECT_TRUE(ThumbnailCache::decode("/nonexistent/file.png", {}, QSize(100, 100)).isNull());
}

// The engine keeps the thumbnail provider, and each answer a copy of it, after the
// cache that made it: answers asked for then must come (empty) without reaching for it.
TEST_F(Library, ThumbnailAnswersBeforeAndAfterTheCacheHasGone)
{
    QuestionRecord *q = add(QStringLiteral("Algebra"));
    // The request id is the record id and its image revision separated by a slash.
    const QString id = q->idString() + QStringLiteral("/") + QString::number(q->imageRevision());
    auto cache = std::make_unique<ThumbnailCache>(store.get());
    std::unique_ptr<QQuickAsyncImageProvider> provider(cache->createProvider());
    // What one request finally shows; nothing when it never finishes.
    const auto answer = [&]() -> std::optional<QSize> {
        // Each request makes its own response, owned here. The texture factory taken from it is
        // owned here too.
        std::unique_ptr<QQuickImageResponse> response(provider->requestImageResponse(id, QSize(64, 32)));
        bool finished = false;
        QObject::connect(response.get(), &QQuickImageResponse::finished, response.get(), [&] { finished = true; });
        // A response that never finishes within 5 s counts as no answer, not as an empty image.
        if (!test_support::waitFor([&] { return finished; }, 5000))
            return std::nullopt;
        std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
        return factory ? factory->image().size() : QSize();
    };
    // The 40 by 20 image is asked for at 64 by 32 and stays 40 by 20.
    EXPECT_EQ(answer(), QSize(40, 20)); // never enlarged
    cache.reset();
    // After the cache is destroyed, the provider still finishes each request with a 1 by 1 image.
    EXPECT_EQ(answer(), QSize(1, 1)); // the placeholder a tile shows its icon for
    EXPECT_EQ(answer(), QSize(1, 1));
}

} // namespace
