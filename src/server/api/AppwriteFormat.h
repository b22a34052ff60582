#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// Small pieces of Appwrite's wire format that several routes share.
namespace cloud {

inline constexpr auto appwriteVersion = "1.6.2";

// ISO 8601 with milliseconds and an explicit offset, as Appwrite writes dates.
QString appwriteDate(const QDateTime &time);
QDateTime parseAppwriteDate(const QString &text);

// 20 lowercase hex characters: 13 of time (uniqid style) and 7 random.
QString uniqueId(const QDateTime &now);

// Appwrite's custom id rule: 1..36 of [A-Za-z0-9._-], not starting with . - _
bool isValidCustomId(const QString &id);

// Labels: 1..36 letters and digits.
bool isValidLabel(const QString &label);

bool isValidEmail(const QString &email);
// An account name: at most 128 characters, none of them a control character or a
// line or paragraph separator (names reach listings and logs).
bool isValidName(const QString &name);

// Lowercase hex of cryptographically random bytes.
QByteArray randomHex(int bytes);

QByteArray sha256Hex(const QByteArray &data);

// Compact JSON as PHP's json_encode writes it ("/" escaped as "\/").
QByteArray phpJson(const QJsonObject &object);

// A JSON string as phpJson writes it ("/" escaped too), appended to out.
void appendJsonString(QByteArray &out, QStringView text);
// appendJsonString for UTF-8 text, escaped straight from the bytes: of valid UTF-8 only
// ASCII bytes ever need an escape, and the rest is copied as appendJsonString would write
// it again. Text that is not valid UTF-8 goes the long way, which replaces what is broken.
void appendJsonUtf8(QByteArray &out, QByteArrayView text);

// What the answer to an execution reports.
struct ExecutionRecord {
    QDateTime started;
    QDateTime finished;
    double duration = 0; // seconds
    QString userId;
    QString functionId;
    QJsonArray requestHeaders; // {"name", "value"} objects
    QString requestMethod;
    QString requestPath;
    int responseStatus = 200;
    QByteArray responseBody; // the function's answer, UTF-8
};

// The execution document as Appwrite answers it, in phpJson's form.
QByteArray executionJson(const ExecutionRecord &execution);

} // namespace cloud
