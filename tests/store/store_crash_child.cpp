// Inserts and saves questions in a loop until killed; after every save that
// returned, prints the question's id and image digest so the parent knows
// what must survive.
#include "store/PracticeAttempt.h"
#include "store/QuestionRecord.h"
#include "store/StudyStore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <cstdio>

QByteArray imageFor(const QUuid &id, int size)
{
    QByteArray out;
    QByteArray block = id.toByteArray();
    while (out.size() < size) {
        block = QCryptographicHash::hash(block, QCryptographicHash::Sha256);
        out.append(block);
    }
    out.truncate(size);
    return out;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    auto store = StudyStore::open(QString::fromLocal8Bit(argv[1]));
    for (int i = 0;; ++i) {
        auto *q = new QuestionRecord(std::nullopt, QStringLiteral("note %1").arg(i), i % 4, i, "", "", "");
        q->setImageData(imageFor(q->id(), 4096 + (i % 7) * 9000));
        q->setEmbedding(QList<double>{double(i), 0.5});
        store->insert(q);
        store->insert(new PracticeAttempt(q->id(), i, i % 4, QDateTime::currentDateTimeUtc()));
        // Touch an earlier question so updates run alongside inserts.
        if (i > 0)
            store->questions().last()->setNote(QStringLiteral("updated %1").arg(i));
        store->save();
        const QByteArray digest = QCryptographicHash::hash(*q->imageData(), QCryptographicHash::Sha256).toHex();
        std::printf("%s %s\n", q->idString().toLatin1().constData(), digest.constData());
        std::fflush(stdout);
    }
}
