#pragma once

#include "CloudStore.h"
#include "PasswordHasher.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <optional>

// The command-line side of lernox-cloud, apart from the event loop: the data folder,
// the listen address rules and the `user` commands.
namespace cloud {

QString defaultDataDir();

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
