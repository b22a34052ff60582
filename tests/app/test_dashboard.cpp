// The home screen's figures, recent tiles and study session, without a screen.
#include "app/today/DashboardController.h"
#include "Fakes.h"
#include "app/shell/SessionPreferences.h"
#include "app/today/SessionSetupController.h"
#include "app/shell/StudySession.h"
#include "store/QuestionRecord.h"
#include "store/StudyStore.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

// The dashboard reads a real store and session, and a lambda that returns the fixture's now, so a
// test can move time and call refresh().
class Dashboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(berlin.isValid());
        store = StudyStore::open(dir.filePath("store"));
        session = std::make_unique<StudySession>(dir.filePath("settings.ini"));
    }
    // Each record has no image and only a trouble rating, a duration and a topic. createdAt is
    // stored as UTC, so the dashboard has to convert it back to its own zone.
    QuestionRecord *add(const QDateTime &created, double seconds, int trouble = 0, const QString &topic = "Algebra")
    {
        auto *q = new QuestionRecord(std::nullopt, {}, trouble, seconds, {}, {}, {});
        q->setTopic(topic);
        q->setCreatedAt(created.toUTC());
        store->insert(q);
        return q;
    }
    std::unique_ptr<DashboardController> make()
    {
        return std::make_unique<DashboardController>(
            store.get(), session.get(), nullptr, [this] { return now; }, berlin);
    }
    // Builds a wall-clock time in the Berlin zone, which the controller is given as its local
    // zone.
    QDateTime local(int day, int h, int m, int s = 0) const
    {
        return QDateTime(QDate(2026, 3, day), QTime(h, m, s), berlin);
    }

    QTemporaryDir dir;
    QTimeZone berlin{"Europe/Berlin"};
    std::unique_ptr<StudyStore> store;
    std::unique_ptr<StudySession> session;
    QDateTime now;
};

// With no records the subtitle asks for a first capture, and every figure reads zero.
TEST_F(Dashboard, NothingYet)
{
    now = local(10, 12, 0);
    auto dash = make();
    EXPECT_EQ(dash->greetingSubtitle(), "Start with the question in your clipboard.");
    EXPECT_EQ(dash->todayCountText(), "0");
    EXPECT_EQ(dash->timeFocused(), "0s");
    EXPECT_EQ(dash->readyToRevisitText(), "0");
    EXPECT_EQ(dash->totalCount(), 0);
    EXPECT_EQ(dash->recent()->rowCount(), 0);
}

// Today is the local calendar day: a capture a minute before local midnight counts
// until midnight and not afterwards.
TEST_F(Dashboard, TodayEndsAtLocalMidnight)
{
    // Only the 23:59 capture (75 s) and the midnight capture (20 s) fall on the same local day as
    // now. That gives a count of 2 and 75 + 20 = 95 s, shown as "1m 35s".
    add(local(10, 23, 59), 75);
    add(local(11, 0, 1), 30.4);
    add(local(10, 0, 0), 20); // the first moment of the day belongs to it
    add(local(9, 23, 59, 59), 1000);
    now = local(10, 23, 59, 30);
    auto dash = make();
    EXPECT_EQ(dash->todayCount(), 2);
    EXPECT_EQ(dash->timeFocused(), "1m 35s");
    EXPECT_EQ(dash->greetingSubtitle(), "Keep the momentum going.");
    // Thirty seconds after midnight only the 00:01 capture belongs to the new day. It counts even
    // though its time is still ahead of now.
    now = local(11, 0, 0, 30);
    dash->refresh();
    EXPECT_EQ(dash->todayCount(), 1);
    EXPECT_EQ(dash->timeFocused(), "30s");
    // The same instants in another zone make another day.
    DashboardController utc(
        store.get(), session.get(), nullptr, [this] { return now; }, QTimeZone::utc());
    // The same stored instants, counted in UTC, shift the day boundary by the zone offset, so a
    // different pair of captures falls on today.
    EXPECT_EQ(utc.todayCount(), 2); // 22:59 and 23:01 UTC on the 10th
}

// Rounding each duration first would give 29 + 30 = 59 s. Summing first gives 59.6, which rounds
// to 60 and shows as "1m".
TEST_F(Dashboard, TimeFocusedSumsBeforeRounding)
{
    now = local(10, 12, 0);
    add(local(10, 9, 0), 29.3);
    add(local(10, 9, 5), 30.3); // 59.6 in all: rounds to 1m, not 29s + 30s
    auto dash = make();
    EXPECT_EQ(dash->timeFocused(), "1m");
}

// Every record with trouble of at least 2 counts, whatever its day. The trouble-3 record from
// earlier in the month and today's trouble-2 record give "2".
TEST_F(Dashboard, ReadyToRevisitCountsEveryDayFromTroubleTwo)
{
    now = local(10, 12, 0);
    add(local(1, 9, 0), 10, 3);
    add(local(10, 9, 0), 10, 2);
    add(local(10, 9, 1), 10, 1); // slowed me: not counted
    add(local(10, 9, 2), 10, 0);
    auto dash = make();
    EXPECT_EQ(dash->readyToRevisitText(), "2");
    QSignalSpy figures(dash.get(), &DashboardController::figuresChanged);
    // questions() lists the newest first, so index 1 is the 9:01 record. Raising its trouble to 2
    // is enough to update the figure, with no refresh() call.
    store->questions().at(1)->setTrouble(2); // the 9:01 one
    EXPECT_EQ(dash->readyToRevisitText(), "3");
    // Exactly one figuresChanged is emitted for the single edit.
    EXPECT_EQ(figures.count(), 1);
}

// Topics q0 to q6 follow creation order, so the six-row list runs from q6 down to q1 while the
// total counts all seven.
TEST_F(Dashboard, SevenQuestionsShowSixNewestAndTheFullCount)
{
    now = local(10, 12, 0);
    for (int i = 0; i < 7; ++i)
        add(local(10, 9, i), 10, 0, QStringLiteral("q%1").arg(i));
    auto dash = make();
    QuestionListModel *recent = dash->recent();
    ASSERT_EQ(recent->rowCount(), 6);
    EXPECT_EQ(recent->data(recent->index(0), QuestionListModel::TopicRole).toString(), "q6");
    EXPECT_EQ(recent->data(recent->index(5), QuestionListModel::TopicRole).toString(), "q1");
    EXPECT_EQ(dash->totalText(), "7 total");
    // A new capture pushes the oldest of the six out, row by row.
    QSignalSpy resets(recent, &QAbstractItemModel::modelReset);
    add(local(10, 11, 0), 10, 0, "q7");
    ASSERT_EQ(recent->rowCount(), 6);
    EXPECT_EQ(recent->data(recent->index(0), QuestionListModel::TopicRole).toString(), "q7");
    EXPECT_EQ(recent->data(recent->index(5), QuestionListModel::TopicRole).toString(), "q2");
    EXPECT_EQ(dash->totalText(), "8 total");
    // The newest capture is inserted and the oldest row dropped, with no model reset.
    EXPECT_EQ(resets.count(), 0);
    // Removing the newest record (q7) brings q1 back into the sixth row.
    store->remove(store->questions().first());
    EXPECT_EQ(recent->data(recent->index(5), QuestionListModel::TopicRole).toString(), "q1");
}

TEST_F(Dashboard, SessionStartsOnlyWithAContextAndLivesInThePreferences)
{
    now = local(10, 12, 0);
    auto dash = make();
    SessionSetupController sheet(session.get());
    QSignalSpy closes(&sheet, &SessionSetupController::closeRequested);
    EXPECT_FALSE(dash->sessionActive());
    EXPECT_EQ(sheet.saveTitle(), "Start session");
    // An empty context, or one made only of whitespace, keeps saving disabled.
    for (const QString &blank : {QString(), QStringLiteral("   "), QStringLiteral(" \n\t\n ")}) {
        sheet.setContext(blank);
        EXPECT_FALSE(sheet.canSave()) << blank.toStdString();
    }
    sheet.save(); // disabled: nothing happens
    EXPECT_FALSE(session->active());
    EXPECT_EQ(closes.count(), 0);

    sheet.setContext("  Advanced trig, worksheet 7\n");
    // The URL is stored without any check on its form.
    sheet.setUrl("not a url, and that is fine");
    EXPECT_TRUE(sheet.canSave());
    sheet.save();
    EXPECT_EQ(closes.count(), 1);
    EXPECT_TRUE(dash->sessionActive());
    // The context is neither trimmed nor normalised before it is stored.
    EXPECT_EQ(dash->sessionContext(), "  Advanced trig, worksheet 7\n"); // stored as typed
    EXPECT_EQ(sheet.saveTitle(), "Save");
    // What the capture sheet reads.
    const SessionPreferences stored = SessionPreferences::read(dir.filePath("settings.ini"));
    EXPECT_TRUE(stored.sessionActive);
    EXPECT_EQ(stored.sessionContext, "  Advanced trig, worksheet 7\n");
    EXPECT_EQ(stored.sessionURL, "not a url, and that is fine");
}

// Edits in the setup sheet go straight to the session, so cancel() cannot undo them. Ending a
// session clears only the active flag.
TEST_F(Dashboard, CancelKeepsWhatWasTypedAndEndKeepsTheContext)
{
    now = local(10, 12, 0);
    session->setContext("worksheet 7");
    session->setActive(true);
    auto dash = make();
    QSignalSpy sessionChanges(dash.get(), &DashboardController::sessionChanged);
    {
        SessionSetupController sheet(session.get());
        // Clearing the context takes effect right away, and the dashboard sees an active session
        // with an empty text.
        sheet.setContext({});
        sheet.cancel(); // not undone; the session stays active, with an empty text
    }
    EXPECT_TRUE(dash->sessionActive());
    EXPECT_EQ(dash->sessionContext(), "");
    EXPECT_GE(sessionChanges.count(), 1);
    {
        SessionSetupController sheet(session.get());
        // Even an active session cannot be saved with a blank context.
        EXPECT_FALSE(sheet.canSave()); // an active session cannot be re-saved blank
        sheet.setContext("worksheet 8");
        // endSession() keeps "worksheet 8", which was typed just before, as the stored context.
        sheet.endSession();
    }
    EXPECT_FALSE(dash->sessionActive());
    // Reopening shows the context again, also after a restart.
    StudySession restarted(dir.filePath("settings.ini"));
    SessionSetupController again(&restarted);
    EXPECT_EQ(again.context(), "worksheet 8");
    EXPECT_FALSE(again.active());
    EXPECT_EQ(again.saveTitle(), "Start session");
}

TEST_F(Dashboard, EditingSessionOpensAndClosesTheSheet)
{
    auto dash = make();
    EXPECT_FALSE(dash->editingSession());
    dash->setEditingSession(true);
    EXPECT_TRUE(dash->editingSession());
    // The capture hint reads the same whether or not the session sheet is open.
    EXPECT_EQ(dash->captureHint(), "Ctrl+Shift+U or Ctrl+V");
}

} // namespace
