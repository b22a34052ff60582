// The quiz builder: request and count rules, quick ideas, the footer, and the
// assembly opening and closing the active quiz (fake cloud, real store).
#include "app/practice/ActiveQuizController.h"
#include "FakePracticeCloud.h"
#include "Fakes.h"
#include "app/practice/QuizBuilderController.h"
#include "store/QuestionRecord.h"
#include "store/StudyStore.h"
#include "practice/QuizAssembly.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace {

// Fixture giving each test a fresh store in a temporary directory, a fake cloud and a manual
// clock; builder() wires all three into a new controller.
class QuizBuilder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If the temporary directory could not be made, the store would have no usable path, so
        // the test stops here.
        ASSERT_TRUE(dir.isValid());
        store = StudyStore::open(dir.path());
    }

    // Adds one stored question with the given topic and returns it; each call raises the store's
    // question count by one, which the footer and build tests count on.
    QuestionRecord *question(const QString &topic, int trouble = 2)
    {
        auto *q = new QuestionRecord(QByteArray("png"), QString(), trouble, 40, {}, {}, {});
        q->setTopic(topic);
        store->insert(q);
        return q;
    }

    // A shared-bank entry for the fake cloud to return from a quiz request; only the id differs
    // between entries, so tests tell bank questions apart by it.
    GlobalBankQuestion bankQuestion(const QString &id)
    {
        GlobalBankQuestion b;
        b.id = id;
        b.question = QStringLiteral("Solve 2x = 8.");
        b.topic = QStringLiteral("Algebra");
        b.score = 0.61;
        return b;
    }

    // The controller takes the store and cloud by pointer, so both must outlive it; as fixture
    // members they do.
    std::unique_ptr<QuizBuilderController> builder()
    {
        return std::make_unique<QuizBuilderController>(store.get(), &cloud, clock.clocks());
    }

    QTemporaryDir dir;
    std::unique_ptr<StudyStore> store;
    FakePracticeCloud cloud;
    ManualClock clock;
};

TEST_F(QuizBuilder, RequestAndCountRules)
{
    auto b = builder();
    // A fresh builder starts with a non-empty sample request and a count of 8, so it can build at
    // once.
    EXPECT_EQ(b->request(), "Questions I struggled with on advanced trigonometry");
    EXPECT_EQ(b->count(), 8);
    EXPECT_EQ(b->countText(), "8 questions");
    EXPECT_TRUE(b->canBuild());

    // A request of only spaces, tabs and newlines counts as blank: canBuild turns false and
    // canBuildChanged fires exactly once.
    QSignalSpy enablement(b.get(), &QuizBuilderController::canBuildChanged);
    b->setRequest(QStringLiteral(" \n\t \n"));
    EXPECT_FALSE(b->canBuild());
    EXPECT_EQ(enablement.count(), 1);
    b->build();
    // No embedding text was sent, so build() returned before any cloud call.
    EXPECT_TRUE(cloud.embeddingTexts.isEmpty()) << "a blank request builds nothing";
    // Whitespace around real text does not make a request blank.
    b->setRequest(QStringLiteral("\n trig \n"));
    EXPECT_TRUE(b->canBuild());

    // Thirty steps up from 8 would reach 38, but the count stops at 20; thirty steps down from 20
    // stop at 1, never 0.
    for (int i = 0; i < 30; ++i)
        b->setCount(b->count() + 1);
    EXPECT_EQ(b->count(), 20);
    for (int i = 0; i < 30; ++i)
        b->setCount(b->count() - 1);
    EXPECT_EQ(b->count(), 1);
    // The noun is singular only at exactly one.
    EXPECT_EQ(b->countText(), "1 question");
    b->setCount(2);
    EXPECT_EQ(b->countText(), "2 questions");
}

TEST_F(QuizBuilder, QuickIdeaReplacesTheRequestAndStartsNothing)
{
    auto b = builder();
    EXPECT_EQ(b->quickIdeas(),
              (QStringList{"Things I couldn't do", "Slow algebra questions", "A mixed hard test",
                           "Topics I haven't reviewed lately"}));
    b->setRequest(QStringLiteral("something typed"));
    // Picking a quick idea overwrites what was typed but does not start a build.
    b->useQuickIdea(QStringLiteral("Slow algebra questions"));
    EXPECT_EQ(b->request(), "Slow algebra questions");
    EXPECT_FALSE(b->building());
    // Draining queued events shows no build was deferred either.
    test_support::runQueuedEvents(); // nothing left to start later either
    EXPECT_TRUE(cloud.embeddingTexts.isEmpty());
    EXPECT_TRUE(cloud.quizCalls.isEmpty());
}

TEST_F(QuizBuilder, FooterCountsStoredQuestionsWithTheRightNoun)
{
    // footerText is static and picks its sentence from the number alone: zero mentions only the
    // bank, one uses the singular noun, more the plural.
    EXPECT_EQ(QuizBuilderController::footerText(0), "Lernox will draw from the protected shared question bank.");
    EXPECT_EQ(QuizBuilderController::footerText(1),
              "Lernox combines your 1 saved question with the protected shared question bank.");
    EXPECT_EQ(QuizBuilderController::footerText(2),
              "Lernox combines your 2 saved questions with the protected shared question bank.");

    auto b = builder();
    EXPECT_EQ(b->storedQuestionCount(), 0);
    // Adding a question to the store emits storedQuestionCountChanged once, so the builder follows
    // the store instead of reading the count only when made.
    QSignalSpy footer(b.get(), &QuizBuilderController::storedQuestionCountChanged);
    question(QStringLiteral("Algebra"));
    EXPECT_EQ(footer.count(), 1);
    EXPECT_EQ(b->footerText(), "Lernox combines your 1 saved question with the protected shared question bank.");
}

TEST_F(QuizBuilder, BuildOpensTheActiveQuizAndClosingLeavesTheBuilderAsItWas)
{
    // Ten local questions and two bank questions with the default count of 8: the quiz holds 8,
    // the bank entries take positions 6 and 7, and six local questions come first.
    for (int i = 0; i < 10; ++i)
        question(QStringLiteral("Trigonometry %1").arg(i));
    cloud.bank = {bankQuestion("b1"), bankQuestion("b2")};
    auto b = builder();
    b->setRequest(QStringLiteral("Slow algebra questions"));
    QSignalSpy opened(b.get(), &QuizBuilderController::activeQuizChanged);
    b->build();
    // building is already true straight after build(), so the result arrives later and is awaited
    // below.
    EXPECT_TRUE(b->building());
    EXPECT_FALSE(b->canBuild()) << "the button is disabled while building";
    ASSERT_TRUE(waitFor([&] { return b->showingQuiz(); }));
    EXPECT_FALSE(b->building());
    ActiveQuizController *active = b->activeQuiz();
    ASSERT_TRUE(active);
    ASSERT_EQ(active->count(), 8);
    EXPECT_EQ(active->candidates()[6].question->globalQuestionID(), "b1");
    EXPECT_EQ(active->candidates()[7].question->globalQuestionID(), "b2");
    EXPECT_EQ(active->matchText(), ActiveQuizController::matchText(active->candidates()[0].match));
    // 10 local plus 2 bank gives 12: building the quiz also adds the bank questions to the store.
    EXPECT_EQ(b->storedQuestionCount(), 12) << "bank questions were copied into the store";

    // While a quiz sheet is open, build() is ignored.
    b->build(); // the sheet is open: nothing starts
    EXPECT_FALSE(b->building());

    // record() saves one attempt; the QPointer shows when the active quiz is later deleted after
    // close().
    active->record();
    QPointer<ActiveQuizController> gone(active);
    active->close();
    EXPECT_FALSE(b->showingQuiz());
    EXPECT_EQ(b->activeQuiz(), nullptr);
    // Closing the quiz leaves the request, count and empty error as they were before the build.
    EXPECT_EQ(b->request(), "Slow algebra questions");
    EXPECT_EQ(b->count(), 8);
    EXPECT_TRUE(b->errorMessage().isEmpty());
    EXPECT_TRUE(waitFor([&] { return gone.isNull(); }));
    EXPECT_EQ(store->attemptCount(), 1);
}

TEST_F(QuizBuilder, NoticeOfTheLastBuildClearsWhenTheNextStarts)
{
    question(QStringLiteral("Algebra"));
    // The cloud fails the quiz request while one local question exists, so a quiz still opens,
    // with the bank-unavailable notice in place of the raw failure text.
    cloud.quizFailure = QStringLiteral("The server at 127.0.0.1:8787 refused the connection.");
    auto b = builder();
    b->build();
    ASSERT_TRUE(waitFor([&] { return b->showingQuiz(); }));
    EXPECT_EQ(b->errorMessage(), QuizAssembly::bankUnavailableNotice);
    b->activeQuiz()->close();

    cloud.quizFailure.reset();
    // Starting the next build clears the old notice at once, before its result arrives.
    b->build();
    EXPECT_TRUE(b->errorMessage().isEmpty());
    ASSERT_TRUE(waitFor([&] { return b->showingQuiz(); }));
    EXPECT_TRUE(b->errorMessage().isEmpty());
}

// What the screen shows while a build runs and after it ends, for each way it can end.
TEST_F(QuizBuilder, BuildingThenTheQuizOrTheReason)
{
    // One way a build can end; quizSize is the expected number of questions in the opened quiz.
    struct Case {
        const char *name;
        int localQuestions;
        int bankQuestions;
        std::optional<QString> bankFailure;
        int quizSize; // 0: the builder stays as it was
        QString errorMessage;
    };
    const QString unreadable = QStringLiteral("Lernox Cloud returned an unreadable response.");
    // With the count set to 4: 3 local plus 1 bank fill 4; 2 bank alone give 2; bank down with 2
    // local gives those 2 plus the notice; bank down with nothing local shows the bank's own error
    // and no quiz; nothing at all gives neither quiz nor error.
    const QList<Case> cases{
        {"local and bank questions", 3, 1, std::nullopt, 4, {}},
        {"bank questions only", 0, 2, std::nullopt, 2, {}},
        {"bank down, local questions: the quiz with a notice", 2, 0, unreadable, 2,
         QuizAssembly::bankUnavailableNotice},
        {"bank down, nothing local: the bank's error", 0, 0, unreadable, 0, unreadable},
        {"nothing anywhere: no quiz and no error", 0, 0, std::nullopt, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store and cloud per case.
        QTemporaryDir caseDir;
        ASSERT_TRUE(caseDir.isValid());
        // Replacing the fixture's store means question() below writes into this case's store.
        store = StudyStore::open(caseDir.path());
        FakePracticeCloud caseCloud;
        for (int i = 0; i < c.localQuestions; ++i)
            question(QStringLiteral("Algebra %1").arg(i));
        for (int i = 0; i < c.bankQuestions; ++i)
            caseCloud.bank.append(bankQuestion(QStringLiteral("b%1").arg(i)));
        caseCloud.quizFailure = c.bankFailure;
        auto b = std::make_unique<QuizBuilderController>(store.get(), &caseCloud, clock.clocks());
        b->setCount(4);
        QList<bool> building;
        // Records building at every change; expecting exactly true then false shows the second
        // press emits nothing.
        QObject::connect(b.get(), &QuizBuilderController::buildingChanged, [&] { building.append(b->building()); });
        QSignalSpy errors(b.get(), &QuizBuilderController::errorMessageChanged);

        b->build();
        EXPECT_TRUE(b->building());
        EXPECT_FALSE(b->canBuild()) << "the button is disabled while building";
        EXPECT_FALSE(b->showingQuiz());
        b->build(); // a second press while building starts nothing
        ASSERT_TRUE(waitFor([&] { return !b->building(); }));

        EXPECT_EQ(building, (QList<bool>{true, false}));
        // Two presses, one quiz request.
        EXPECT_EQ(caseCloud.quizCalls.size(), 1);
        EXPECT_EQ(b->showingQuiz(), c.quizSize > 0);
        EXPECT_EQ(b->activeQuiz() ? b->activeQuiz()->count() : 0, c.quizSize);
        EXPECT_EQ(b->errorMessage(), c.errorMessage);
        // errorMessageChanged fires only when a message is set, never for an empty one.
        EXPECT_EQ(errors.count(), c.errorMessage.isEmpty() ? 0 : 1);
        EXPECT_TRUE(b->canBuild());
        if (b->activeQuiz())
            b->activeQuiz()->close();
        EXPECT_FALSE(b->showingQuiz());
        // The builder is destroyed before the store it points at, and before caseCloud leaves
        // scope.
        b.reset();
        store.reset();
    }
}

TEST_F(QuizBuilder, ScreenClosedWhileBuildingDoesNothingMore)
{
    for (int i = 0; i < 3; ++i)
        question(QStringLiteral("Algebra %1").arg(i));
    cloud.bank = {bankQuestion("b1")};
    auto b = builder();
    // The fake cloud destroys the controller while the embedding request is still in flight.
    cloud.whileEmbeddingInFlight = [&] { b.reset(); };
    // A raw pointer is kept so build() can be called; b itself is reset from inside the cloud.
    QuizBuilderController *closing = b.get();
    closing->build();
    ASSERT_TRUE(waitFor([&] { return cloud.embeddingArrived; }));
    // Once the embedding arrives and queued work runs, nothing follows: no quiz request, no image
    // request, and no bank copies in the store, which still holds 3.
    test_support::runQueuedEvents();
    EXPECT_FALSE(b);
    EXPECT_TRUE(cloud.quizCalls.isEmpty());
    EXPECT_TRUE(cloud.imageRequests.isEmpty());
    EXPECT_EQ(store->questionCount(), 3);
}

} // namespace
