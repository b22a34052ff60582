#include "AppwriteFormat.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cstdio>
#include <sodium.h>

namespace cloud {

QString appwriteDate(const QDateTime &time)
{
    // Written from the parts: QDateTime::toString with a format was a tenth of a ping execution.
    const QDateTime utc = time.toUTC();
    const QDate date = utc.date();
    const QTime clock = utc.time();
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d+00:00", date.year(), date.month(), date.day(),
                  clock.hour(), clock.minute(), clock.second(), clock.msec());
    return QString::fromLatin1(text);
}

QDateTime parseAppwriteDate(const QString &text)
{
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    return time.toUTC();
}

QString uniqueId(const QDateTime &now)
{
    const qint64 micros = now.toMSecsSinceEpoch() * 1000;
    const auto seconds = quint32(micros / 1000000);
    const auto fraction = quint32(micros % 1000000);
    // uniqid(): 8 hex digits of seconds and 5 of microseconds, then 7 random hex digits.
    QString id = QStringLiteral("%1%2").arg(seconds, 8, 16, QLatin1Char('0')).arg(fraction, 5, 16, QLatin1Char('0'));
    // Ids need to be unique, not secret: Qt's seeded generator, without a system call each.
    id += QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(1u << 28), 7, 16, QLatin1Char('0'));
    return id;
}

bool isValidCustomId(const QString &id)
{
    // anchoredPattern ends at the very end: "$" would also match before a final newline.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9][A-Za-z0-9._-]{0,35}")));
    return pattern.match(id).hasMatch();
}

bool isValidLabel(const QString &label)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]{1,36}")));
    return pattern.match(label).hasMatch();
}

bool isValidEmail(const QString &email)
{
    // Close to PHP's FILTER_VALIDATE_EMAIL for the forms people type.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
                       "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)+")));
    if (email.size() > 254)
        return false;
    const QString local = email.section(QLatin1Char('@'), 0, 0);
    if (local.startsWith(QLatin1Char('.')) || local.endsWith(QLatin1Char('.')) || local.contains(QStringLiteral("..")))
        return false;
    return pattern.match(email).hasMatch();
}

bool isValidName(const QString &name)
{
    if (name.size() > 128)
        return false;
    return std::none_of(name.cbegin(), name.cend(), [](QChar c) {
        const auto category = c.category();
        return category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph;
    });
}

QByteArray randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    randombytes_buf(raw.data(), size_t(raw.size()));
    QByteArray hex = raw.toHex();
    sodium_memzero(raw.data(), size_t(raw.size()));
    return hex;
}

QByteArray sha256Hex(const QByteArray &data)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(data.constData()), quint64(data.size()));
    return QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex();
}

std::optional<QByteArray> decodeStrictBase64(const QByteArray &text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        const bool alphabet =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (alphabet)
            continue;
        // '=' only as the last one or two characters.
        if (c == '=' && i >= text.size() - 2 && (i == text.size() - 1 || text.at(text.size() - 1) == '='))
            continue;
        return std::nullopt;
    }
    const auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    // Non-canonical trailing bits would let two texts name one image; refuse them.
    if (result.decoded.toBase64() != text)
        return std::nullopt;
    return result.decoded;
}

QByteArray phpJson(const QJsonObject &object)
{
    QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // '/' never appears outside strings in JSON, so this is json_encode's escaping.
    json.replace("/", "\\/");
    return json;
}

} // namespace cloud
