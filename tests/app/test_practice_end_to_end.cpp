// Practising against a real lernox-cloud on loopback, seeded from the development
// questions, and a real store: three captured questions plus the shared bank make
// "Slow algebra questions"; a bank question answered with its reference answer is
// graded correct by the server, and every redo is on disk after a restart.
#include "app/ActiveQuizController.h"
#include "app/CaptureSheetController.h"
#include "app/CloudAdapters.h"
#include "Fakes.h"
#include "LocalCloud.h"
#include "app/QuizBuilderController.h"
#include "cloud/AppwriteService.h"
#include "store/PracticeAttempt.h"
#include "store/QuestionRecord.h"
#include "store/StudyStore.h"
#include "net/HttpClient.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString cloudProgram = QStringLiteral(LERNOX_CLOUD_BINARY);
const QString devQuestions = QStringLiteral(LERNOX_DEV_QUESTIONS);

QByteArray questionPng(const QString &text)
{
    QImage image(1000, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(Qt::black);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(40);
    p.setFont(font);
    p.drawText(QRect(30, 20, 940, 160), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Every other algebra question of the development set and every twentieth of the
// rest: the bank a student meets, at a size that seeds in a few seconds.
QString writeSeedSubset(const QString &path)
{
    QFile in(devQuestions);
    QFile out(path);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot copy %1").arg(devQuestions);
    int algebra = 0, other = 0;
    while (!in.atEnd()) {
        const QByteArray text = in.readLine();
        const bool isAlgebra = text.contains("\"topic\": \"Algebra\"");
        if (isAlgebra ? algebra++ % 2 == 0 : other++ % 20 == 0)
            out.write(text);
    }
    return QString();
}

class PracticeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(data.isValid() && home.isValid());
        const QString seedFile = home.filePath("seed.jsonl");
        ASSERT_EQ(writeSeedSubset(seedFile), QString());
        QProcess seed;
        seed.start(cloudProgram, {"seed", "--data", data.path(), "--from", seedFile});
        ASSERT_TRUE(seed.waitForFinished(120000));
        ASSERT_EQ(seed.exitCode(), 0) << seed.readAllStandardError().toStdString();

        QString serverLog;
        ASSERT_TRUE(server.start(cloudProgram, data.path(), &serverLog)) << serverLog.toStdString();
    }

    // The server's own record of a bank question's reference answer.
    QString referenceAnswer(const QString &bankID)
    {
        QString answer;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bank"));
            db.setDatabaseName(QDir(data.path()).filePath("lernox-cloud.sqlite"));
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (db.open()) {
                QSqlQuery q(db);
                q.prepare(QStringLiteral("SELECT reference_answer FROM bank_questions WHERE id = ?"));
                q.addBindValue(bankID);
                if (q.exec() && q.next())
                    answer = q.value(0).toString();
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bank"));
        return answer;
    }

    QTemporaryDir data;
    QTemporaryDir home;
    LocalCloud server;
};

TEST_F(PracticeEndToEnd, SlowAlgebraQuizGradesARedoAndKeepsEveryAttempt)
{
    const auto service = server.service(home.filePath("cloud-session"));
    AppwriteService &cloud = *service;
    ASSERT_NO_THROW(runTask(
        cloud.createAccount(QStringLiteral("Ada"), QStringLiteral("ada@example.org"), QStringLiteral("correct horse")),
        20000));
    AppwriteQuestionAnalysis analysis(cloud);
    auto store = StudyStore::open(home.filePath("store"));

    // Three captured questions, analysed by the server.
    const QStringList captures{QStringLiteral("Solve 3x + 5 = 20 for x."),
                               QStringLiteral("Simplify the algebra expression 2(x + 3) - 4."),
                               QStringLiteral("What is the area of a circle with radius 3?")};
    for (int i = 0; i < captures.size(); ++i) {
        CaptureSheetController sheet(questionPng(captures[i]), &analysis, store.get(), {},
                                     home.filePath("settings.ini"));
        sheet.setTrouble(i == 2 ? 0 : 2);
        sheet.setElapsed(90);
        sheet.save();
        // Saving stays on after success until the sheet is gone.
        ASSERT_TRUE(waitFor([&] { return store->questionCount() == i + 1 || !sheet.saving(); }, 60000));
        ASSERT_EQ(sheet.errorMessage(), QString());
        ASSERT_EQ(store->questionCount(), i + 1);
    }
    // Each captured question with its first-try successes (only the "Easy" one has one).
    QHash<QUuid, int> captured;
    for (QuestionRecord *q : store->questions())
        captured.insert(q->id(), q->successCount());

    // "Slow algebra questions" with 8: the three local ones, then two copied bank questions.
    ManualClock clock;
    AppwritePracticeCloud practiceCloud(cloud);
    QuizBuilderController builder(store.get(), &practiceCloud, clock.fn());
    builder.useQuickIdea(QStringLiteral("Slow algebra questions"));
    ASSERT_EQ(builder.count(), 8);
    builder.build();
    ASSERT_TRUE(waitFor([&] { return !builder.building(); }, 60000));
    ASSERT_EQ(builder.errorMessage(), QString());
    ActiveQuizController *quiz = builder.activeQuiz();
    ASSERT_TRUE(quiz);
    ASSERT_EQ(quiz->count(), 5);
    QList<QuestionRecord *> bankCopies;
    for (int i = 0; i < quiz->count(); ++i) {
        QuestionRecord *q = quiz->candidates()[i].question;
        ASSERT_TRUE(q);
        EXPECT_EQ(captured.contains(q->id()), i < 3) << "local questions come first";
        if (i >= 3)
            bankCopies.append(q);
    }
    EXPECT_EQ(store->questionCount(), 5);
    for (QuestionRecord *copy : std::as_const(bankCopies)) {
        EXPECT_FALSE(copy->globalQuestionID().isEmpty());
        EXPECT_EQ(copy->aiStatus(), "complete");
        EXPECT_EQ(copy->attemptCount(), 0);
        EXPECT_EQ(copy->successCount(), 0);
        ASSERT_TRUE(copy->imageData().has_value());
        EXPECT_FALSE(QImage::fromData(*copy->imageData()).isNull());
        EXPECT_FALSE(copy->extractedQuestion().isEmpty());
    }
    const QString bankAlgebra = bankCopies.first()->topic();

    // The captured questions are in the bank too: a wrong answer, checked, then recorded.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(quiz->index(), i);
        ASSERT_TRUE(quiz->showsCheck());
        quiz->setAnswer(QStringLiteral("-1000"));
        quiz->setSelectedTrouble(1);
        clock.advance(30 + i);
        quiz->check();
        ASSERT_TRUE(waitFor([&] { return quiz->answerChecked(); }, 20000));
        EXPECT_FALSE(quiz->answerCorrect()) << quiz->feedback().toStdString();
        EXPECT_FALSE(quiz->feedback().isEmpty());
        quiz->record();
    }

    // The first bank question, answered with its reference answer and rated "Couldn't do it".
    QuestionRecord *target = bankCopies.first();
    const QUuid targetID = target->id();
    const QString reference = referenceAnswer(target->globalQuestionID());
    ASSERT_FALSE(reference.isEmpty());
    ASSERT_EQ(quiz->progressText(), "Question 4 of 5");
    quiz->setAnswer(reference);
    quiz->setSelectedTrouble(3);
    clock.advance(42);
    quiz->check();
    ASSERT_TRUE(waitFor([&] { return quiz->answerChecked(); }, 20000));
    EXPECT_TRUE(quiz->answerCorrect()) << reference.toStdString() << ": " << quiz->feedback().toStdString();
    quiz->record();
    EXPECT_EQ(target->attemptCount(), 1);
    EXPECT_EQ(target->successCount(), 1);

    // Close on the last question: it is not recorded.
    ASSERT_EQ(quiz->recordTitle(), "Finish quiz");
    quiz->close();
    EXPECT_FALSE(builder.showingQuiz());

    // After a restart every redo is there.
    store.reset();
    store = StudyStore::open(home.filePath("store"));
    const QList<PracticeAttempt *> attempts = store->attempts(StudyStore::Order::OldestFirst);
    ASSERT_EQ(attempts.size(), 4);
    EXPECT_EQ(attempts[3]->questionID(), targetID);
    EXPECT_DOUBLE_EQ(attempts[3]->durationSeconds(), 42);
    EXPECT_EQ(attempts[3]->trouble(), 3);
    QuestionRecord *reopened = store->question(targetID);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->attemptCount(), 1);
    EXPECT_EQ(reopened->successCount(), 1);
    EXPECT_TRUE(reopened->lastReviewedAt().has_value());
    EXPECT_EQ(reopened->topic(), bankAlgebra);
    for (auto it = captured.cbegin(); it != captured.cend(); ++it) {
        EXPECT_EQ(store->question(it.key())->attemptCount(), 2);
        EXPECT_EQ(store->question(it.key())->successCount(), it.value()) << "wrong answers add no success";
    }
}

} // namespace
