// The question bank screen's controller against a fake cloud and a hand-moved clock.
#include "app/services/BankCloud.h"
#include "app/bank/BankController.h"
#include "Fakes.h"

#include <QImage>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

namespace {

GlobalBankQuestion bankQuestion(QString id, QString topic, std::optional<double> rate = std::nullopt,
                                std::optional<double> seconds = std::nullopt)
{
    GlobalBankQuestion q;
    q.id = id;
    q.question = QStringLiteral("Question ") + id;
    q.topic = std::move(topic);
    q.communityDifficulty = 3;
    q.totalAttempts = 12;
    q.successRate = rate;
    q.averageSeconds = seconds;
    return q;
}

// Answers searches from a table; each request can be held until the test lets it go.
class FakeBankCloud : public BankCloud {
public:
    struct Call {
        QString query;
        int count = 0;
    };
    QList<Call> calls;
    QHash<QString, QList<GlobalBankQuestion>> answers;
    QHash<QString, QString> failures;
    bool hold = false;
    QList<std::shared_ptr<Gate>> gates; // one per search, in order
    int answered = 0;                   // searches that have returned or thrown

    QHash<QString, QByteArray> images;
    QStringList imageCalls;
    bool holdImages = false;
    QList<std::shared_ptr<Gate>> imageGates;
    int imagesAnswered = 0;

    QCoro::Task<QList<GlobalBankQuestion>> globalBank(QString query, int count) override
    {
        calls.append({query, count});
        auto gate = std::make_shared<Gate>();
        gate->holding = hold;
        gates.append(gate);
        co_await gate->pass();
        ++answered;
        if (failures.contains(query))
            throw lernox::Error(failures.value(query));
        co_return answers.value(query);
    }
    QCoro::Task<QByteArray> globalQuestionImage(QString questionID) override
    {
        imageCalls.append(questionID);
        auto gate = std::make_shared<Gate>();
        gate->holding = holdImages;
        imageGates.append(gate);
        co_await gate->pass();
        ++imagesAnswered;
        if (!images.contains(questionID))
            throw lernox::Error(QStringLiteral("Lernox Cloud returned an unreadable response."));
        co_return images.value(questionID);
    }
};

class Bank : public ::testing::Test {
protected:
    // Moves the clock and lets the controller look at it, as its timer would.
    void pass(double seconds)
    {
        clock.advance(seconds);
        bank.checkSearchDue();
    }
    QStringList cardIds() const
    {
        QStringList ids;
        for (const auto &q : bank.questions()->questions())
            ids << q.id;
        return ids;
    }

    FakeBankCloud cloud;
    ManualClock clock;
    BankController bank{&cloud, clock.clocks()};
};

TEST_F(Bank, AppearingSearchesOnceWithAnEmptyQueryAfterTheWait)
{
    cloud.answers[QString()] = {bankQuestion("a", "Algebra"), bankQuestion("b", "Geometry")};
    bank.appear();
    pass(0.349);
    EXPECT_TRUE(cloud.calls.isEmpty());
    pass(0.001);
    ASSERT_EQ(cloud.calls.size(), 1);
    EXPECT_EQ(cloud.calls[0].query, "");
    EXPECT_EQ(cloud.calls[0].count, 40);
    ASSERT_TRUE(waitFor([&] { return !bank.loading(); }));
    EXPECT_EQ(cardIds(), QStringList({"a", "b"}));
    pass(5);
    EXPECT_EQ(cloud.calls.size(), 1);
}

TEST_F(Bank, ABurstOfKeystrokesSendsOneSearchForTheFinalTextAsTyped)
{
    bank.appear();
    const QString typed = QStringLiteral("  probability of two dice ");
    for (int i = 1; i <= typed.size(); ++i) {
        bank.setSearch(typed.left(i));
        pass(0.3); // each key within the wait of the one before
    }
    EXPECT_TRUE(cloud.calls.isEmpty());
    pass(0.05);
    ASSERT_EQ(cloud.calls.size(), 1);
    EXPECT_EQ(cloud.calls[0].query, typed);
    EXPECT_EQ(cloud.calls[0].count, 40);

    // Clearing the field searches the empty text.
    bank.setSearch(QString());
    pass(0.35);
    ASSERT_EQ(cloud.calls.size(), 2);
    EXPECT_EQ(cloud.calls[1].query, "");
}

TEST_F(Bank, TheRealTimerRunsTheSearchOnItsOwn)
{
    BankController live(&cloud, {});
    live.setSearch(QStringLiteral("fractions"));
    EXPECT_TRUE(cloud.calls.isEmpty());
    ASSERT_TRUE(waitFor([&] { return cloud.calls.size() == 1; }, 5000));
    EXPECT_EQ(cloud.calls[0].query, "fractions");
}

// An older request's reply, success or failure, never replaces a newer one's outcome.
TEST(BankOrder, ALateReplyOfAnOlderSearchChangesNothing)
{
    for (const bool olderFails : {false, true}) {
        SCOPED_TRACE(olderFails ? "older fails" : "older succeeds");
        FakeBankCloud cloud;
        ManualClock clock;
        BankController bank(&cloud, clock.clocks());
        cloud.hold = true;
        cloud.answers["dice"] = {bankQuestion("old", "Probability")};
        if (olderFails)
            cloud.failures["dice"] = "The network connection was lost.";
        cloud.answers["two dice"] = {bankQuestion("new1", "Probability"), bankQuestion("new2", "Probability")};

        bank.setSearch("dice");
        clock.advance(0.35);
        bank.checkSearchDue();
        ASSERT_EQ(cloud.calls.size(), 1);
        EXPECT_TRUE(bank.loading());
        bank.setSearch("two dice");
        clock.advance(0.35);
        bank.checkSearchDue();
        ASSERT_EQ(cloud.calls.size(), 2);

        cloud.gates[1]->release();
        ASSERT_TRUE(waitFor([&] { return !bank.loading(); }));
        const QList<GlobalBankQuestion> shown = bank.questions()->questions();
        ASSERT_EQ(shown.size(), 2);

        QSignalSpy resets(bank.questions(), &QAbstractItemModel::modelReset);
        QSignalSpy errors(&bank, &BankController::errorMessageChanged);
        QSignalSpy loading(&bank, &BankController::loadingChanged);
        cloud.gates[0]->release();
        ASSERT_TRUE(waitFor([&] { return cloud.answered == 2; }));
        EXPECT_EQ(bank.questions()->questions().first().id, "new1");
        EXPECT_EQ(resets.count(), 0);
        EXPECT_EQ(errors.count(), 0);
        EXPECT_EQ(loading.count(), 0);
        EXPECT_TRUE(bank.errorMessage().isEmpty());
    }
}

TEST_F(Bank, ReplyOfASearchWhoseTextChangedWhileInFlightIsDropped)
{
    cloud.hold = true;
    cloud.answers["dice"] = {bankQuestion("old", "Probability")};
    bank.setSearch("dice");
    pass(0.35);
    ASSERT_TRUE(bank.loading());
    bank.setSearch("dice!"); // the search under way no longer counts
    EXPECT_FALSE(bank.loading());
    cloud.gates[0]->release();
    ASSERT_TRUE(waitFor([&] { return cloud.answered == 1; }));
    EXPECT_TRUE(cardIds().isEmpty());
    EXPECT_TRUE(bank.searchPending());
}

TEST_F(Bank, AFailedSearchKeepsTheCardsAndShowsTheErrorUntilTheNextSuccess)
{
    cloud.answers["algebra"] = {bankQuestion("a", "Algebra")};
    cloud.failures["geometry"] = "The Internet connection appears to be offline.";
    cloud.answers["calculus"] = {bankQuestion("c", "Calculus"), bankQuestion("d", "Calculus")};

    bank.setSearch("algebra");
    pass(0.35);
    ASSERT_TRUE(waitFor([&] { return !bank.loading(); }));
    EXPECT_EQ(cardIds(), QStringList({"a"}));

    cloud.hold = true;
    bank.setSearch("geometry");
    pass(0.35);
    EXPECT_TRUE(bank.loading()); // the cards stay while loading
    EXPECT_EQ(cardIds(), QStringList({"a"}));
    cloud.gates.last()->release();
    ASSERT_TRUE(waitFor([&] { return !bank.loading(); }));
    EXPECT_EQ(bank.errorMessage(), "The Internet connection appears to be offline.");
    EXPECT_EQ(cardIds(), QStringList({"a"}));

    bank.setSearch("calculus");
    pass(0.35);
    EXPECT_TRUE(bank.loading());
    EXPECT_EQ(bank.errorMessage(), "The Internet connection appears to be offline."); // kept while loading
    cloud.gates.last()->release();
    ASSERT_TRUE(waitFor([&] { return !bank.loading(); }));
    EXPECT_TRUE(bank.errorMessage().isEmpty());
    EXPECT_EQ(cardIds(), QStringList({"c", "d"}));

    // "Try again" searches the text as it is, at once, without the typing wait.
    cloud.hold = false;
    bank.setSearch("geometry");
    pass(0.35);
    ASSERT_TRUE(waitFor([&] { return !bank.loading() && !bank.errorMessage().isEmpty(); }));
    cloud.failures.remove("geometry");
    cloud.answers["geometry"] = {bankQuestion("g", "Geometry")};
    const auto searches = cloud.calls.size();
    bank.retry();
    ASSERT_TRUE(waitFor([&] { return !bank.loading(); }));
    EXPECT_EQ(cloud.calls.size(), searches + 1);
    EXPECT_TRUE(bank.errorMessage().isEmpty());
    EXPECT_EQ(cardIds(), QStringList({"g"}));
    cloud.hold = true;

    // An empty answer empties the grid, without any message.
    bank.setSearch("nothing like this");
    pass(0.35);
    cloud.gates.last()->release();
    ASSERT_TRUE(waitFor([&] { return !bank.loading(); }));
    EXPECT_TRUE(cardIds().isEmpty());
    EXPECT_TRUE(bank.errorMessage().isEmpty());
}

TEST(BankCards, TextsOfTheCardAndTheDetailSheet)
{
    struct Case {
        std::optional<double> rate;
        const char *card;
        const char *detail;
    };
    const Case cases[] = {
        {std::nullopt, "New", ""},
        {0.0, "0% correct", "0% correct"},
        {0.29, "28% correct", "28% correct"}, // 0.29 × 100 is 28.999999999999996
        {0.666, "66% correct", "66% correct"},
        {0.999, "99% correct", "99% correct"},
        {1.0, "100% correct", "100% correct"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.card);
        GlobalBankQuestion q = bankQuestion("q", "Probability", c.rate);
        BankQuestionListModel model;
        model.setQuestions({q});
        const QModelIndex index = model.index(0);
        EXPECT_EQ(model.data(index, BankQuestionListModel::RateTextRole).toString(), c.card);
        EXPECT_EQ(BankQuestionDetailController(q, nullptr).rateText(), c.detail);
    }

    GlobalBankQuestion q = bankQuestion("q", "Probability");
    q.communityDifficulty = 4;
    q.totalAttempts = 0;
    BankQuestionListModel model;
    model.setQuestions({q});
    EXPECT_EQ(model.data(model.index(0), BankQuestionListModel::LevelTextRole).toString(), "Level 4/5");
    EXPECT_EQ(model.data(model.index(0), BankQuestionListModel::AttemptsTextRole).toString(), "0 attempts");
    EXPECT_EQ(model.data(model.index(0), BankQuestionListModel::TopicRole).toString(), "Probability");

    const struct {
        std::optional<double> seconds;
        const char *text;
    } durations[] = {{std::nullopt, ""}, {45, "45s"}, {75.4, "1m 15s"}, {120, "2m"}};
    for (const auto &d : durations) {
        q.averageSeconds = d.seconds;
        BankQuestionDetailController detail(q, nullptr);
        EXPECT_EQ(detail.durationText(), d.text);
        EXPECT_EQ(detail.levelText(), "Community level 4/5");
    }
}

TEST_F(Bank, TheDetailSheetFetchesTheImageEachTimeItOpens)
{
    cloud.answers[QString()] = {bankQuestion("img", "Probability", 0.5, 90), bankQuestion("bad", "Algebra"),
                                bankQuestion("gone", "Geometry")};
    cloud.images["img"] = encodedImage(QSize(120, 60), Qt::white);
    cloud.images["bad"] = QByteArray("these bytes are no image");
    bank.appear();
    pass(0.35);
    ASSERT_TRUE(waitFor([&] { return bank.questions()->rowCount() == 3; }));

    cloud.holdImages = true;
    bank.select(0);
    ASSERT_TRUE(bank.detail());
    EXPECT_EQ(bank.detail()->topic(), "Probability");
    EXPECT_TRUE(bank.detail()->imageUrl().isEmpty()); // the progress indicator
    EXPECT_TRUE(bank.detail()->fetching());
    EXPECT_FALSE(bank.detail()->imageFailed());
    cloud.imageGates.last()->release();
    ASSERT_TRUE(waitFor([&] { return !bank.detail()->fetching(); }));
    EXPECT_TRUE(bank.detail()->imageUrl().toString().startsWith("data:image/png;base64,"));
    EXPECT_EQ(QImage::fromData(*bank.detail()->imageData()).size(), QSize(120, 60));

    // Closed and opened again: a fresh sheet that fetches again.
    QPointer<BankQuestionDetailController> first = bank.detail();
    bank.closeDetail();
    EXPECT_EQ(bank.detail(), nullptr);
    bank.select(0);
    ASSERT_TRUE(bank.detail());
    EXPECT_NE(bank.detail(), first.data());
    EXPECT_TRUE(bank.detail()->imageUrl().isEmpty());
    EXPECT_EQ(cloud.imageCalls, QStringList({"img", "img"}));

    // A sheet closed before its image arrives ignores the late answer.
    bank.closeDetail();
    cloud.imageGates.last()->release();
    ASSERT_TRUE(waitFor([&] { return cloud.imagesAnswered == 2; }));
    EXPECT_EQ(bank.detail(), nullptr);

    // A failed fetch, or bytes that are no image, say so (no endless progress indicator), and
    // "Try again" fetches anew.
    cloud.holdImages = false;
    for (int row : {1, 2}) {
        bank.select(row);
        ASSERT_TRUE(waitFor([&] { return !bank.detail()->fetching(); }));
        EXPECT_TRUE(bank.detail()->imageUrl().isEmpty());
        EXPECT_TRUE(bank.detail()->imageFailed());
        bank.closeDetail();
    }
    EXPECT_EQ(cloud.imageCalls, QStringList({"img", "img", "bad", "gone"}));
    bank.select(2);
    ASSERT_TRUE(waitFor([&] { return bank.detail()->imageFailed(); }));
    cloud.images["gone"] = encodedImage(QSize(30, 20), Qt::white);
    bank.detail()->fetchImage();
    EXPECT_FALSE(bank.detail()->imageFailed()) << "fetching again";
    ASSERT_TRUE(waitFor([&] { return bank.detail()->hasImage(); }));
    EXPECT_FALSE(bank.detail()->imageFailed());
    bank.closeDetail();

    bank.select(7); // no such card
    EXPECT_EQ(bank.detail(), nullptr);
}

TEST_F(Bank, ArrowKeysMoveBetweenCardsAndUpFromTheFirstRowLeavesTheGrid)
{
    EXPECT_FALSE(bank.moveCurrent(1)); // no cards
    for (int i = 0; i < 7; ++i)
        cloud.answers["dice"].append(bankQuestion(QString::number(i), "Probability"));
    bank.setSearch("dice");
    pass(0.35);
    ASSERT_TRUE(waitFor([&] { return bank.questions()->rowCount() == 7; }));
    EXPECT_EQ(bank.currentIndex(), -1);

    const int columns = 3;
    const struct {
        int step;
        bool moved;
        int current;
    } moves[] = {{1, true, 0}, {1, true, 1},        {columns, true, 4}, {columns, true, 6}, // last row is short
                 {1, true, 6}, {-columns, true, 3}, {-1, true, 2},      {-columns, false, 2}, {-columns, false, 2}};
    for (const auto &m : moves) {
        EXPECT_EQ(bank.moveCurrent(m.step), m.moved) << m.step;
        EXPECT_EQ(bank.currentIndex(), m.current) << m.step;
    }

    // New results start the keyboard again at no card.
    bank.setSearch("dice!");
    cloud.answers["dice!"] = {bankQuestion("x", "Probability")};
    pass(0.35);
    ASSERT_TRUE(waitFor([&] { return bank.questions()->rowCount() == 1; }));
    EXPECT_EQ(bank.currentIndex(), -1);
}

} // namespace
