/*
 * Turns command-line settings into server objects and runs the account subcommands. openStore and
 * describeStore both choose PostgreSQL when a database address is given and the SQLite folder
 * otherwise. parseListenAddress and listenRefusal decide where plain HTTP may be served.
 * runUserCommand dispatches list, add, label and unlabel to helpers that print results on out and
 * prompts and errors on err. They return 0 on success, 1 when the store refuses and 2 on bad
 * usage.
 */
#include "CloudCommands.h"

#include "AppwriteFormat.h"
#include "PostgresCloudStore.h"
#include "SqliteCloudStore.h"

#include <QDir>
#include <QStandardPaths>

namespace cloud {

QString defaultDataDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/lernox-cloud");
}

QString databaseUrlProblem(const QString &url)
{
    if (pg::isPostgresUrl(url) || url.contains(QLatin1Char('=')))
        return {};
    return QStringLiteral("Cannot read the database address (expected postgresql://USER@HOST:PORT/DATABASE).");
}

std::unique_ptr<CloudStore> openStore(const StoreLocation &location)
{
    if (!location.databaseUrl.isEmpty())
        return std::make_unique<PostgresCloudStore>(location.databaseUrl);
    return std::make_unique<SqliteCloudStore>(location.dataDir);
}

QString describeStore(const StoreLocation &location)
{
    if (!location.databaseUrl.isEmpty())
        return QStringLiteral("database ") + pg::redactedUrl(location.databaseUrl);
    return QStringLiteral("data in ") + QDir(location.dataDir).absolutePath();
}

std::optional<ListenAddress> parseListenAddress(const QString &text)
{
    QString host;
    QString port;
    // A bracketed host is the IPv6 form: "[::1]:8787" gives host "::1" and port "8787". A ']' that
    // is not directly followed by ':' is rejected.
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0 || text.mid(close + 1, 1) != QLatin1String(":"))
            return std::nullopt;
        host = text.mid(1, close - 1);
        port = text.mid(close + 2);
    } else {
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        if (colon <= 0)
            return std::nullopt;
        host = text.left(colon);
        port = text.mid(colon + 1);
    }
    bool ok = false;
    const uint number = port.toUInt(&ok);
    // An empty or non-numeric port fails toUInt, and the range check keeps the value within
    // quint16; port 0 passes.
    if (!ok || number > 65535)
        return std::nullopt;
    ListenAddress listen;
    listen.port = quint16(number);
    // localhost becomes the IPv4 loopback only, not ::1. Any other name that is not a literal
    // address is refused.
    if (host == QLatin1String("localhost"))
        listen.address = QHostAddress(QHostAddress::LocalHost);
    else if (!listen.address.setAddress(host))
        return std::nullopt;
    return listen;
}

QString listenRefusal(const ListenAddress &listen, bool tls, bool insecureAllowed)
{
    if (listen.address.isLoopback() || tls || insecureAllowed)
        return {};
    return QStringLiteral("Refusing to serve plain HTTP on %1, which is reachable from other machines: passwords and "
                          "sessions would cross the network in clear. Give --tls-cert and --tls-key, or "
                          "--insecure-listen if something in front of this server provides TLS.")
        .arg(listen.address.toString());
}

namespace {

int userList(CloudStore &store, QTextStream &out)
{
    const QList<UserRow> users = store.users();
    for (const auto &user : users)
        out << user.id << '\t' << user.email << '\t' << (user.name.isEmpty() ? QStringLiteral("-") : user.name) << '\t'
            << (user.labels.isEmpty() ? QStringLiteral("-") : user.labels.join(u',')) << '\t'
            << appwriteDate(user.createdAt) << '\n';
    // Each account is one tab-separated line, with "-" for an empty name or label list. A count
    // line follows, singular for exactly one account.
    out << users.size() << (users.size() == 1 ? " account\n" : " accounts\n");
    return 0;
}

int userAdd(const QStringList &args, CloudStore &store, const PasswordHasher &hasher, QTextStream &in, QTextStream &out,
            QTextStream &err)
{
    QString email;
    QString name;
    // --name consumes the next argument and the first other argument is the email; any further
    // argument is a usage error. A trailing --name with no value is taken as the email if none was
    // given yet.
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--name") && i + 1 < args.size())
            name = args[++i];
        else if (email.isEmpty())
            email = args[i];
        else {
            err << "Unexpected argument: " << args[i] << '\n';
            return 2;
        }
    }
    // The email is lowercased before validation and insertion, and userLabel lowercases before its
    // lookup, so addresses match regardless of case.
    email = email.toLower();
    if (!isValidEmail(email)) {
        err << "Give the account's email address: lernox-cloud user add EMAIL [--name NAME]\n";
        return 2;
    }
    if (!isValidName(name)) {
        err << "The name can have at most 128 characters and no control characters.\n";
        return 2;
    }
    // The prompt goes to err so that out carries only the created-account line.
    err << "Password for " << email << " (one line on standard input): " << Qt::flush;
    const QByteArray password = in.readLine().toUtf8();
    // Length is counted in UTF-8 bytes, so a non-ASCII character counts more than once toward the
    // 8 to 256 limit.
    if (password.size() < 8 || password.size() > 256) {
        err << "\nThe password must be between 8 and 256 characters long.\n";
        return 2;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    UserRow user;
    user.id = uniqueId(now);
    user.email = email;
    user.name = name;
    user.passwordHash = hasher.hash(password);
    user.createdAt = user.updatedAt = user.passwordUpdatedAt = user.accessedAt = now;
    try {
        store.insertUser(user);
    } catch (const DuplicateUserError &) {
        err << "\nAn account with the email " << email << " already exists.\n";
        return 1;
    }
    err << '\n';
    out << "Created account " << user.id << " for " << email << '\n';
    return 0;
}

int userLabel(const QStringList &args, bool add, CloudStore &store, QTextStream &out, QTextStream &err)
{
    if (args.size() != 2) {
        err << "Usage: lernox-cloud user " << (add ? "label" : "unlabel") << " EMAIL LABEL\n";
        return 2;
    }
    const QString label = args[1];
    if (!isValidLabel(label)) {
        err << "A label is 1 to 36 letters and digits.\n";
        return 2;
    }
    const std::optional<UserRow> user = store.userByEmail(args[0].toLower());
    if (!user) {
        err << "No account has the email " << args[0] << ".\n";
        return 1;
    }
    QStringList labels = user->labels;
    // Adding a label that is already there, or removing one that is missing, leaves the list
    // unchanged. setLabels is still called with the full list and a fresh time.
    if (add && !labels.contains(label))
        labels << label;
    if (!add)
        labels.removeAll(label);
    store.setLabels(user->id, labels, QDateTime::currentDateTimeUtc());
    out << user->email << ": " << (labels.isEmpty() ? QStringLiteral("no labels") : labels.join(u',')) << '\n';
    return 0;
}

} // namespace

int runUserCommand(const QStringList &args, CloudStore &store, const PasswordHasher &hasher, QTextStream &in,
                   QTextStream &out, QTextStream &err)
{
    // With no arguments, value(0) yields an empty verb, which falls through to the usage text.
    // list is accepted only with nothing after it.
    const QString verb = args.value(0);
    const QStringList rest = args.mid(1);
    try {
        if (verb == QLatin1String("list") && rest.isEmpty())
            return userList(store, out);
        if (verb == QLatin1String("add"))
            return userAdd(rest, store, hasher, in, out, err);
        if (verb == QLatin1String("label"))
            return userLabel(rest, true, store, out, err);
        if (verb == QLatin1String("unlabel"))
            return userLabel(rest, false, store, out, err);
    } catch (const StoreError &error) {
        err << error.description() << '\n';
        return 1;
    }
    err << "Usage: lernox-cloud user list | add EMAIL [--name NAME] | label EMAIL LABEL | unlabel EMAIL LABEL "
           "[--data DIR]\n";
    return 2;
}

} // namespace cloud
