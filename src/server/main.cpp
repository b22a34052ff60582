// lernox-cloud: the Lernox backend. `serve` runs the server, `user` manages accounts,
// `seed` fills the shared bank from a question file, `migrate` copies a SQLite folder
// into PostgreSQL.
#include "AppwriteApi.h"
#include "BankSeeder.h"
#include "CloudCommands.h"
#include "CloudEngines.h"
#include "CloudLog.h"
#include "PostgresCloudStore.h"
#include "TavilFunction.h"
#include "net/HttpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QThread>
#include <QSocketNotifier>
#include <csignal>
#include <memory>
#include <unistd.h>

#ifndef LERNOX_VERSION
#define LERNOX_VERSION "0.0.0"
#endif

namespace {

int signalPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// The starter bank `seed` reads without --from: the installed copy beside the program
// (any prefix, also an unpacked package), else the source tree's.
QString defaultSeedFile()
{
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QStringList candidates{
        // Installed, then in a build tree (build/src/server/ beside data/); no path of the
        // machine that built it is kept in the program.
        QDir::cleanPath(programDir.filePath(QStringLiteral("../share/lernox-cloud/starter-bank.jsonl"))),
        QDir::cleanPath(programDir.filePath(QStringLiteral("../../../data/questions-dev.jsonl"))),
    };
    for (const QString &candidate : candidates) {
        if (QFile::exists(candidate))
            return candidate;
    }
    return candidates.first();
}

void usage(QTextStream &err)
{
    err << "Usage:\n"
           "  lernox-cloud serve [--listen 127.0.0.1:8787] [--data DIR | --database URL] [--tls-cert FILE --tls-key "
           "FILE] "
           "[--insecure-listen] [--trusted-proxy ADDRESS]... [--io-threads N] [--project ID] [--index-file FILE] "
           "[--worker-nice N]\n"
           "  lernox-cloud user list|add|label|unlabel ... [--data DIR | --database URL]\n"
           "  lernox-cloud seed [--data DIR | --database URL] [--from FILE] [--if-empty]\n"
           "  lernox-cloud migrate --from-sqlite DIR --database URL\n"
           "  lernox-cloud --help | --version\n"
           "URL: postgresql://USER@HOST:PORT/DATABASE (password from ~/.pgpass or PGPASSWORD)\n"
           "DIR: by default "
        << cloud::defaultDataDir()
        << "\n"
           "FILE: by default the starter bank, "
        << defaultSeedFile()
        << "\n"
           "--if-empty: seed only a bank that holds no question yet (a service's first start)\n";
}

// Takes "--name value" out of args; empty when absent.
QString takeOption(QStringList &args, const QString &name, bool *missingValue)
{
    const qsizetype at = args.indexOf(name);
    if (at < 0)
        return {};
    if (at + 1 >= args.size()) {
        *missingValue = true;
        args.removeAt(at);
        return {};
    }
    const QString value = args.at(at + 1);
    args.remove(at, 2);
    return value;
}

int serve(QStringList args, const cloud::StoreLocation &location, QTextStream &err)
{
    bool missing = false;
    const QString listenText = takeOption(args, QStringLiteral("--listen"), &missing);
    QList<QHostAddress> proxies;
    for (QString proxy; !(proxy = takeOption(args, QStringLiteral("--trusted-proxy"), &missing)).isEmpty();) {
        QHostAddress address;
        if (!address.setAddress(proxy)) {
            err << "Cannot read the proxy address " << proxy << " (expected an IP address).\n";
            return 2;
        }
        proxies << address;
    }
    const QString certFile = takeOption(args, QStringLiteral("--tls-cert"), &missing);
    const QString keyFile = takeOption(args, QStringLiteral("--tls-key"), &missing);
    const bool insecure = args.removeAll(QStringLiteral("--insecure-listen")) > 0;
    const QString project = takeOption(args, QStringLiteral("--project"), &missing);
    // An id as Appwrite allows it: letters, digits, '.', '-', '_', not starting with a sign, at most 36.
    static const QRegularExpression projectId(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,35}$"));
    if (!project.isEmpty() && !projectId.match(project).hasMatch()) {
        err << "Cannot use the project id " << project << " (letters, digits, '.', '-', '_'; at most 36).\n";
        return 2;
    }
    const QString ioThreadsText = takeOption(args, QStringLiteral("--io-threads"), &missing);
    // The bank index between runs: beside a SQLite store unless named; a shared store's
    // instances each name their own (none: built from the store at every start).
    QString indexFile = takeOption(args, QStringLiteral("--index-file"), &missing);
    if (indexFile.isEmpty() && location.databaseUrl.isEmpty() && !location.dataDir.isEmpty())
        indexFile = QDir(location.dataDir).filePath(QStringLiteral("bank.index"));
    // Searches, grading, image analysis and password hashing run this much nicer than
    // the thread answering requests (0 to 19).
    const QString niceText = takeOption(args, QStringLiteral("--worker-nice"), &missing);
    bool niceValid = true;
    const int workerNice =
        niceText.isEmpty() ? cloud::TavilFunction::defaultWorkerNiceness : niceText.toInt(&niceValid);
    if (!niceValid || workerNice < 0 || workerNice > 19) {
        err << "Cannot read the worker niceness " << niceText << " (expected 0 to 19).\n";
        return 2;
    }
    bool ioThreadsValid = true;
    // Connections are read and written on threads of their own, one per core by default;
    // requests are still handled on the main thread. 0 keeps everything on the main thread.
    const int ioThreads = ioThreadsText.isEmpty() ? QThread::idealThreadCount() : ioThreadsText.toInt(&ioThreadsValid);
    if (!ioThreadsValid || ioThreads < 0 || ioThreads > 64) {
        err << "Cannot read the number of I/O threads " << ioThreadsText << " (expected 0 to 64).\n";
        return 2;
    }
    if (missing || !args.isEmpty() || certFile.isEmpty() != keyFile.isEmpty()) {
        usage(err);
        return 2;
    }
    const auto listen = cloud::parseListenAddress(listenText.isEmpty() ? QStringLiteral("127.0.0.1:8787") : listenText);
    if (!listen) {
        err << "Cannot read the listen address " << listenText << " (expected HOST:PORT).\n";
        return 2;
    }
    const bool tls = !certFile.isEmpty();
    if (const QString refusal = cloud::listenRefusal(*listen, tls, insecure); !refusal.isEmpty()) {
        err << refusal << '\n';
        return 2;
    }

    const std::unique_ptr<cloud::CloudStore> store = cloud::openStore(location);
    cloud::TavilFunction function(*store, cloud::CloudEngines::standard(), cloud::systemClock(), {}, indexFile);
    function.setWorkerNiceness(workerNice);
    cloud::AppwriteConfig config;
    config.logRequests = true;
    if (!project.isEmpty())
        config.projectId = project;
    config.secureCookies = tls;
    config.trustedProxies = proxies;
    cloud::AppwriteApi api(*store, function, cloud::PasswordHasher(), cloud::systemClock(), config);

    net::HttpServerLimits limits;
    limits.maxBodyBytes = 24 * 1024 * 1024; // a 10 MiB image travels as base64 inside JSON
    limits.maxBufferedBytes = 4 * limits.maxBodyBytes;
    limits.uncappedAddresses = proxies; // a proxy speaks for many clients
    limits.ioThreads = ioThreads;
    net::HttpServer server(api.handler(), limits);
    server.setPreparer(cloud::AppwriteApi::preparer());
    if (tls && !server.setTlsFiles(certFile, keyFile)) {
        err << "Cannot use the TLS certificate or key: " << server.errorString() << '\n';
        return 1;
    }
    if (!server.listen(listen->address, listen->port)) {
        err << "Cannot listen on " << listen->address.toString() << ':' << listen->port << ": " << server.errorString()
            << '\n';
        return 1;
    }

    if (::pipe(signalPipe) != 0) {
        err << "Cannot set up signal handling.\n";
        return 1;
    }
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, QCoreApplication::instance(), [&] {
        char byte;
        [[maybe_unused]] const auto got = ::read(signalPipe[0], &byte, 1);
        qInfo("stopping");
        server.close();
        QCoreApplication::quit();
    });
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGPIPE, SIG_IGN);

    const QString host = listen->address.protocol() == QAbstractSocket::IPv6Protocol
        ? QLatin1Char('[') + listen->address.toString() + QLatin1Char(']')
        : listen->address.toString();
    qInfo("Lernox Cloud " LERNOX_VERSION " listening on %s://%s:%d/v1 (project %s), %s, %lld bank questions",
          tls ? "https" : "http", qPrintable(host), int(server.serverPort()), qPrintable(config.projectId),
          qPrintable(cloud::describeStore(location)), qint64(function.index().size()));
    cloud::flushLog(); // scripts wait for this line
    const int code = QCoreApplication::exec();
    function.workers().waitForDone();
    qInfo("stopped");
    cloud::flushLog();
    return code;
}

int seed(QStringList args, const cloud::StoreLocation &location, QTextStream &out, QTextStream &err)
{
    bool missing = false;
    QString from = takeOption(args, QStringLiteral("--from"), &missing);
    const bool ifEmpty = args.removeAll(QStringLiteral("--if-empty")) > 0;
    if (missing || !args.isEmpty()) {
        usage(err);
        return 2;
    }
    if (from.isEmpty())
        from = defaultSeedFile();
    const std::unique_ptr<cloud::CloudStore> store = cloud::openStore(location);
    // Seeding draws and reads every question again (minutes for the starter bank), so a
    // service seeds once and leaves a bank that has questions as it is.
    if (ifEmpty && !store->popularQuestions(1, {}).isEmpty()) {
        out << "The bank already holds questions; nothing seeded.\n";
        return 0;
    }
    const cloud::CloudEngines engines = cloud::CloudEngines::standard();
    const cloud::SeedReport report =
        cloud::seedBank(*store, engines, from, cloud::systemClock(),
                        [&](int done, int total) { err << "\rseeding " << done << '/' << total << Qt::flush; });
    err << '\n';
    for (const auto &problem : report.problems)
        err << problem << '\n';
    out << "Seeded the bank from " << from << ": " << report.filed << " new, " << report.existing << " already there, "
        << report.skipped << " skipped.\n";
    return 0;
}

int migrate(QStringList args, const cloud::StoreLocation &location, QTextStream &out, QTextStream &err)
{
    bool missing = false;
    const QString from = takeOption(args, QStringLiteral("--from-sqlite"), &missing);
    if (missing || !args.isEmpty() || from.isEmpty() || location.databaseUrl.isEmpty()) {
        usage(err);
        return 2;
    }
    cloud::PostgresCloudStore store(location.databaseUrl);
    const cloud::ImportReport r = store.importSqlite(from);
    out << "Copied from " << QDir(from).absolutePath() << " to " << store.displayName() << ":\n"
        << "  accounts: " << r.users << " new, " << r.usersAlready << " already there\n"
        << "  sessions: " << r.sessions << " new, " << r.sessionsAlready << " already there or without account\n"
        << "  bank questions: " << r.questions << " new with " << r.attempts << " attempts, " << r.questionsAlready
        << " already there\n"
        << "  moderation entries: " << r.moderation << " new; strike records: " << r.strikes
        << " raised; plans: " << r.plans << " new; settings: " << r.settings << " new\n";
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Tesseract's threads only obey a limit set before the process starts.
    engines::ensureSingleThreadedOcr(argc, argv);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const QString command = args.value(0);

    std::unique_ptr<QCoreApplication> app;
    // Qt's own event dispatcher: the GLib one costs more for every socket event and
    // every hand-over between threads, and the server needs nothing of GLib.
    if (command == QLatin1String("serve") && qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    if (command == QLatin1String("seed")) {
        // Drawing the question pages needs fonts, not a screen.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("lernox-cloud"));
    // Paths, names and error texts come from callers: no line of theirs reaches the log raw.
    cloud::installEscapingLogHandler();

    QTextStream out(stdout);
    QTextStream err(stderr);
    QTextStream in(stdin);
    if (args.isEmpty()) {
        usage(err);
        return 2;
    }
    // Asked for, help and the version go to standard output; after a mistake, to standard error.
    if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help") ||
        args.contains(QLatin1String("--help"))) {
        usage(out);
        return 0;
    }
    if (command == QLatin1String("--version")) {
        out << "lernox-cloud " LERNOX_VERSION "\n";
        return 0;
    }
    args.removeFirst();
    bool missing = false;
    cloud::StoreLocation location;
    location.dataDir = takeOption(args, QStringLiteral("--data"), &missing);
    location.databaseUrl = takeOption(args, QStringLiteral("--database"), &missing);
    if (missing) {
        usage(err);
        return 2;
    }
    if (!location.dataDir.isEmpty() && !location.databaseUrl.isEmpty()) {
        err << "Give either --data (one instance, SQLite) or --database (PostgreSQL), not both.\n";
        return 2;
    }
    if (!location.databaseUrl.isEmpty()) {
        if (const QString problem = cloud::databaseUrlProblem(location.databaseUrl); !problem.isEmpty()) {
            err << problem << '\n';
            return 2;
        }
    }
    if (location.dataDir.isEmpty())
        location.dataDir = cloud::defaultDataDir();

    try {
        if (command == QLatin1String("serve"))
            return serve(args, location, err);
        if (command == QLatin1String("seed"))
            return seed(args, location, out, err);
        if (command == QLatin1String("migrate"))
            return migrate(args, location, out, err);
        if (command == QLatin1String("user")) {
            const std::unique_ptr<cloud::CloudStore> store = cloud::openStore(location);
            return cloud::runUserCommand(args, *store, cloud::PasswordHasher(), in, out, err);
        }
    } catch (const lernox::Error &error) {
        err << error.description() << '\n';
        return 1;
    }
    usage(err);
    return 2;
}
