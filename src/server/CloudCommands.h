#pragma once

#include "CloudStore.h"
#include "PasswordHasher.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <memory>
#include <optional>

// The command-line side of lernox-cloud, apart from the event loop: the data folder,
// the listen address rules and the `user` commands.
namespace cloud {

QString defaultDataDir();

// Where the data lives: a SQLite folder for one instance, or a PostgreSQL database that
// several instances share. Opening creates or updates the schema; throws StoreError.
struct StoreLocation {
    QString dataDir;     // used when databaseUrl is empty
    QString databaseUrl; // "postgresql://…" or a libpq "key=value …" string
};
std::unique_ptr<CloudStore> openStore(const StoreLocation &location);
// "data in DIR" or "database postgresql://user@host/db" (never a password), for the log.
QString describeStore(const StoreLocation &location);
// Empty when usable; otherwise why not.
QString databaseUrlProblem(const QString &url);

struct ListenAddress {
    QHostAddress address;
    quint16 port = 8787;
};

// "127.0.0.1:8787", "[::1]:8787", "localhost:8787", "0.0.0.0:80"; nullopt when unreadable.
std::optional<ListenAddress> parseListenAddress(const QString &text);

// Empty when serving is allowed; otherwise why not. Beyond loopback the server needs
// TLS or an explicit --insecure-listen.
QString listenRefusal(const ListenAddress &listen, bool tls, bool insecureAllowed);

// `user list`, `user add EMAIL [--name NAME]` (password read from the input, never an
// argument), `user label EMAIL LABEL`, `user unlabel EMAIL LABEL`. Returns the exit code.
int runUserCommand(const QStringList &args, CloudStore &store, const PasswordHasher &hasher, QTextStream &in,
                   QTextStream &out, QTextStream &err);

} // namespace cloud
