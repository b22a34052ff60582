#include "store/QuestionRecord.h"
#include "store/StudyStore.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#ifndef STORE_CRASH_CHILD
#error "STORE_CRASH_CHILD must name the child executable"
#endif

// A writer killed with SIGKILL at random moments never loses a question whose
// save() had returned, never leaves a damaged image, and leaves no orphan files.
TEST(StoreCrashSafety, KilledWriterLosesNothingSaved)
{
    QTemporaryDir dir;
    QHash<QString, QByteArray> saved; // id -> image digest
    QRandomGenerator rng(20261213);
    const int rounds = 60;
    int killedMidWork = 0;
    for (int round = 0; round < rounds; ++round) {
        QProcess child;
        child.setProgram(QStringLiteral(STORE_CRASH_CHILD));
        child.setArguments({dir.path()});
        child.start();
        ASSERT_TRUE(child.waitForStarted(5000));
        // Kill at a random moment after the writer is under way, however slow
        // its start (sanitizers, a loaded machine).
        QByteArray output;
        while (!output.contains('\n') && child.waitForReadyRead(20000))
            output += child.readAllStandardOutput();
        ASSERT_TRUE(output.contains('\n')) << "the writer never saved";
        QThread::msleep(rng.bounded(120));
        child.kill();
        ASSERT_TRUE(child.waitForFinished(5000));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << "round " << round;
        killedMidWork += child.exitStatus() == QProcess::CrashExit;
        output += child.readAllStandardOutput();
        const QList<QByteArray> lines = output.split('\n');
        for (const QByteArray &line : lines) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 2)
                saved.insert(QString::fromLatin1(parts[0]), parts[1]);
        }

        auto store = StudyStore::open(dir.path());
        for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
            QuestionRecord *q = store->question(QUuid::fromString(it.key()));
            ASSERT_NE(q, nullptr) << "round " << round << ": lost " << it.key().toStdString();
            const auto image = q->imageData();
            ASSERT_TRUE(image.has_value()) << it.key().toStdString();
            EXPECT_EQ(QCryptographicHash::hash(*image, QCryptographicHash::Sha256).toHex(), it.value());
        }
        // Every image file left after open belongs to a row.
        int withImage = 0;
        for (QuestionRecord *q : store->questions())
            withImage += q->hasImage();
        EXPECT_EQ(QDir(store->imagesPath()).entryList(QDir::Files | QDir::Hidden).size(), withImage);
    }
    EXPECT_GE(saved.size(), rounds); // every round saved something before the kill
    EXPECT_EQ(killedMidWork, rounds);
}
