#pragma once

#include "core/Error.h"

#include <QString>

// The cloud function's own failures: a server message shown as is, or an unreadable answer.
class LernoxCloudError : public lernox::Error {
public:
    enum class Kind { Server, InvalidResponse };

    static LernoxCloudError server(QString message) { return LernoxCloudError(Kind::Server, std::move(message)); }
    static LernoxCloudError invalidResponse()
    {
        return LernoxCloudError(Kind::InvalidResponse, QStringLiteral("Lernox Cloud returned an unreadable response."));
    }

    Kind kind() const { return m_kind; }
    // The server's text for Kind::Server (may be empty).
    QString message() const { return m_kind == Kind::Server ? description() : QString(); }

private:
    LernoxCloudError(Kind kind, QString description) : lernox::Error(std::move(description)), m_kind(kind) {}
    Kind m_kind;
};

// A reply that is valid JSON but does not have the shape of the expected record,
// or is not JSON at all; the description names the member at fault.
class CloudDecodingError : public lernox::Error {
public:
    explicit CloudDecodingError(QString detail) :
        lernox::Error(QStringLiteral("The cloud reply could not be read: %1.").arg(detail))
    {}
};

// The request could not be turned into JSON (a number JSON cannot carry).
class CloudEncodingError : public lernox::Error {
public:
    explicit CloudEncodingError(QString detail) :
        lernox::Error(QStringLiteral("The cloud request could not be written: %1.").arg(detail))
    {}
};
