// Backups of the large store against `cp` of the same bytes (database and images),
// both measured in every iteration of the same run; the figure is the ratio.
//
//   LERNOX_BENCH_DIR        where the large store is built (kept between runs; shared with bench_store)
//   LERNOX_BENCH_QUESTIONS  default 10000;  LERNOX_BENCH_ATTEMPTS default 50000
//   LERNOX_BENCH_IMAGE_KB   default 200
#include "portability/Backup.h"
#include "store/StudyStore.h"
#include "support/StudyStoreGenerator.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {

QString largeStore()
{
    return sharedBenchStore();
}

qint64 storeBytes(const QString &path)
{
    qint64 total = QFileInfo(QDir(path).filePath("Lernox.store")).size();
    for (const QFileInfo &f : QDir(QDir(path).filePath("Lernox.images")).entryInfoList(QDir::Files))
        total += f.size();
    return total;
}

// The straightforward way: cp of the database file and the image folder.
double cpSeconds(const QString &store, const QString &target)
{
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    QElapsedTimer t;
    t.start();
    QProcess cp;
    cp.start("cp", {"-r", QDir(store).filePath("Lernox.store"), QDir(store).filePath("Lernox.images"), target});
    cp.waitForFinished(-1);
    const double s = t.nsecsElapsed() / 1e9;
    QDir(target).removeRecursively();
    return s;
}

template<typename Backup>
void compareWithCp(benchmark::State &state, Backup backup)
{
    const QString store = largeStore();
    QTemporaryDir out(QDir(store).filePath("../lernox-bench-out-XXXXXX"));
    double cpTotal = 0, backupTotal = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        backup(store, out.path());
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        backupTotal += s;
        cpTotal += cpSeconds(store, QDir(out.path()).filePath("cp"));
    }
    state.counters["store_MiB"] = double(storeBytes(store)) / (1024.0 * 1024.0);
    state.counters["cp_s"] = cpTotal / double(state.iterations());
    state.counters["ratio_to_cp"] = backupTotal / cpTotal;
}

// Back up now: one zip, SHA-256 of every entry, written, read back and checked.
void BM_BackupFileAgainstCp(benchmark::State &state)
{
    compareWithCp(state, [](const QString &store, const QString &out) {
        const QString file = QDir(out).filePath("b.lernox-backup");
        lernox::portability::writeBackupFile(store, file, lernox::portability::noProgress());
        QFile::remove(file);
    });
}
BENCHMARK(BM_BackupFileAgainstCp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The daily backup: snapshot, images linked, SHA-256 of every file, checked.
void BM_DailyBackupAgainstCp(benchmark::State &state)
{
    compareWithCp(state, [](const QString &store, const QString &) {
        const QString made = lernox::portability::runDailyBackup(store, QDate(2001, 1, 1));
        QDir(made).removeRecursively();
    });
}
BENCHMARK(BM_DailyBackupAgainstCp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
