/*
 * Formats and checks the pieces of Appwrite's wire format that the routes share: dates,
 * uniqid-style ids, id, label, email and name checks, random and SHA-256 hex, and JSON written the
 * way PHP's json_encode writes it. The two digit writers fill a pre-sized UTF-16 buffer from the
 * right, so dates and ids are built without formatting calls. The JSON string writers escape '/'
 * as well as the usual characters, matching phpJson. executionJson puts these together by hand
 * into the document an execution answer carries. The random and hash helpers go through libsodium.
 */
#include "AppwriteFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <sodium.h>

namespace cloud {

namespace {

// Writes the low `width` decimal digits of value right to left, zero-padded; higher digits are
// dropped, so callers pass values that fit (year ≤ 9999 is kept by appwriteDate's range check).
void putDigits(char16_t *out, int value, int width)
{
    for (int i = width - 1; i >= 0; --i, value /= 10)
        out[i] = char16_t(u'0' + value % 10);
}

// Same as putDigits in lowercase hex, four bits per character; for example 500000 with width 5
// gives "7a120".
void putHex(char16_t *out, quint32 value, int width)
{
    for (int i = width - 1; i >= 0; --i, value >>= 4)
        out[i] = char16_t(u"0123456789abcdef"[value & 15]);
}

// One ASCII character, escaped where JSON (as phpJson writes it) needs it.
void appendJsonAscii(QByteArray &out, char16_t u)
{
    switch (u) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '/': out += "\\/"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
        if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(u));
            out += escaped;
        } else {
            out += char(u);
        }
    }
}

} // namespace

QString appwriteDate(const QDateTime &time)
{
    // Every execution answer carries two of these: worked out from the epoch milliseconds
    // (days to civil date after H. Hinnant), not through QDate, QTime and snprintf.
    constexpr qint64 lastMs = 253'402'300'799'999; // 9999-12-31T23:59:59.999Z
    // An invalid time becomes -1 so that it takes the QDate/QTime path together with times before
    // the epoch or after year 9999.
    const qint64 ms = time.isValid() ? time.toMSecsSinceEpoch() : -1;
    if (ms < 0 || ms > lastMs) {
        const QDateTime utc = time.toUTC();
        const QDate date = utc.date();
        const QTime clock = utc.time();
        char text[40];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d+00:00", date.year(), date.month(),
                      date.day(), clock.hour(), clock.minute(), clock.second(), clock.msec());
        return QString::fromLatin1(text);
    }
    // Both values are non-negative here, so truncating division gives whole days and the time of
    // day. Worked through for ms = 0: z = 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear
    // 306, mp 10, giving day 1, month 1 and year 369 + 1600 + 1 = 1970.
    const qint64 days = ms / 86'400'000;
    const int msOfDay = int(ms % 86'400'000);
    const qint64 z = days + 719'468;
    const qint64 era = z / 146'097;
    const qint64 dayOfEra = z - era * 146'097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 mp = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const int year = int(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    // The 29 characters are filled at fixed offsets: the year at 0, the month at 5, the day at 8,
    // the hours at 11, the minutes at 14, the seconds at 17, the milliseconds at 20 and the zone
    // at 23. Every position is written, so the uninitialised buffer is fully covered.
    QString text(29, Qt::Uninitialized); // yyyy-MM-ddThh:mm:ss.zzz+00:00
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    putDigits(out, year, 4);
    out[4] = u'-';
    putDigits(out + 5, month, 2);
    out[7] = u'-';
    putDigits(out + 8, day, 2);
    out[10] = u'T';
    putDigits(out + 11, msOfDay / 3'600'000, 2);
    out[13] = u':';
    putDigits(out + 14, msOfDay / 60'000 % 60, 2);
    out[16] = u':';
    putDigits(out + 17, msOfDay / 1000 % 60, 2);
    out[19] = u'.';
    putDigits(out + 20, msOfDay % 1000, 3);
    const char16_t zone[] = u"+00:00";
    std::copy(zone, zone + 6, out + 23);
    return text;
}

QDateTime parseAppwriteDate(const QString &text)
{
    // Accepts the form appwriteDate writes, including its +00:00 offset; the result is converted
    // to UTC.
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    return time.toUTC();
}

QString uniqueId(const QDateTime &now)
{
    // Times before the epoch are clamped to zero. Microseconds come from milliseconds, so the last
    // three decimal digits are always zero. For example, 1500 ms gives "00000001" for the seconds
    // and "7a120" for 500000 µs.
    const qint64 micros = std::max<qint64>(0, now.toMSecsSinceEpoch()) * 1000;
    // uniqid(): 8 hex digits of seconds and 5 of microseconds, then 7 random hex digits.
    QString id(20, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(id.data());
    putHex(out, quint32(micros / 1000000), 8);
    putHex(out + 8, quint32(micros % 1000000), 5);
    // Ids need to be unique, not secret: Qt's seeded generator, without a system call each.
    putHex(out + 13, QRandomGenerator::global()->bounded(1u << 28), 7);
    return id;
}

// The first character excludes '.', '_' and '-'. Together with 0..35 more characters this gives a
// length of 1..36.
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
    // The character class allows dots anywhere in the local part. Leading, trailing and doubled
    // dots are therefore rejected separately, using the text before the first '@'. The domain
    // needs at least one dot, and each of its labels is at most 63 characters with no hyphen at
    // either end.
    if (email.size() > 254)
        return false;
    const QString local = email.section(QLatin1Char('@'), 0, 0);
    if (local.startsWith(QLatin1Char('.')) || local.endsWith(QLatin1Char('.')) || local.contains(QStringLiteral("..")))
        return false;
    return pattern.match(email).hasMatch();
}

bool isValidName(const QString &name)
{
    // The length counts UTF-16 code units, not characters. An empty name passes.
    if (name.size() > 128)
        return false;
    return std::none_of(name.cbegin(), name.cend(), [](QChar c) {
        const auto category = c.category();
        return category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph;
    });
}

// Returns 2 × bytes hex characters. The raw bytes are wiped before the buffer is freed.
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
    // Always 64 lowercase hex characters.
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(data.constData()), quint64(data.size()));
    return QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex();
}

QByteArray phpJson(const QJsonObject &object)
{
    QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // '/' never appears outside strings in JSON, so this is json_encode's escaping.
    json.replace("/", "\\/");
    return json;
}

void appendJsonString(QByteArray &out, QStringView text)
{
    out += '"';
    // Each pass first copies a run of ASCII that needs no escape, then handles the character that
    // stopped the run: it escapes one ASCII character or copies a whole run of non-ASCII as UTF-8.
    // For example, "a/é" gives "a\/é" in quotes.
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A run of ASCII that needs no escape goes in at once.
        qsizetype end = i;
        while (end < text.size()) {
            const char16_t c = text.at(end).unicode();
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '/')
                break;
            ++end;
        }
        if (end > i) {
            const qsizetype at = out.size();
            // Grows once for the whole run and writes into it directly, avoiding an append per
            // character.
            out.resize(at + (end - i));
            char *to = out.data() + at;
            for (qsizetype k = i; k < end; ++k)
                *to++ = char(text.at(k).unicode());
            i = end;
            if (i == text.size())
                break;
        }
        const char16_t u = text.at(i).unicode();
        if (u < 0x80) {
            appendJsonAscii(out, u);
        } else {
            // A run of non-ASCII at once, so surrogate pairs stay together.
            qsizetype end = i + 1;
            while (end < text.size() && text.at(end).unicode() >= 0x80)
                ++end;
            out += text.sliced(i, end - i).toUtf8();
            // Steps back one because the loop's ++i moves to end.
            i = end - 1;
        }
    }
    out += '"';
}

void appendJsonUtf8(QByteArray &out, QByteArrayView text)
{
    // Invalid UTF-8 is decoded with replacement characters and escaped as UTF-16, so the output is
    // always valid UTF-8.
    if (!text.isValidUtf8()) {
        appendJsonString(out, QString::fromUtf8(text));
        return;
    }
    // Reserves room for the text, about one escape in eight bytes and the two quotes.
    out.reserve(out.size() + text.size() + text.size() / 8 + 2);
    out += '"';
    qsizetype plain = 0; // start of the run not yet copied
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Bytes of 0x80 and above pass as plain, because in valid UTF-8 they belong to multibyte
        // characters that are copied unchanged. Runs of plain bytes are copied in one append when
        // an escape or the end is reached.
        if (uchar(c) >= 0x20 && c != '"' && c != '\\' && c != '/')
            continue;
        out.append(text.sliced(plain, i - plain));
        plain = i + 1;
        appendJsonAscii(out, char16_t(uchar(c)));
    }
    out.append(text.sliced(plain));
    out += '"';
}

QByteArray executionJson(const ExecutionRecord &execution)
{
    // Written directly, members in the order QJsonObject would sort them: building a
    // QJsonObject for every execution cost a fifth of a small execution's time.
    QByteArray json;
    json.reserve(execution.responseBody.size() + 640);
    // Puts "{" before the first name and "," before every later one, so the object is opened by
    // its first member.
    const auto member = [&json](const char *name) {
        json += json.isEmpty() ? "{\"" : ",\"";
        json += name;
        json += "\":";
    };
    member("$createdAt");
    appendJsonString(json, appwriteDate(execution.started));
    member("$id");
    // The id is derived from the start time plus fresh randomness, so the same record formatted
    // twice gets two different ids.
    appendJsonString(json, uniqueId(execution.started));
    member("$permissions");
    json += '[';
    appendJsonString(json, QLatin1String("read(\"user:") + execution.userId + QLatin1String("\")"));
    json += ']';
    member("$updatedAt");
    appendJsonString(json, appwriteDate(execution.finished));
    member("duration");
    // Shortest form that reads back as the same double, for example 0.25 rather than 0.250000.
    json += QByteArray::number(execution.duration, 'g', QLocale::FloatingPointShortest);
    member("errors");
    json += "\"\"";
    member("functionId");
    appendJsonString(json, execution.functionId);
    member("logs");
    json += "\"\"";
    member("requestHeaders");
    json += '[';
    for (qsizetype i = 0; i < execution.requestHeaders.size(); ++i) {
        const QJsonObject header = execution.requestHeaders.at(i).toObject();
        json += i ? ",{\"name\":" : "{\"name\":";
        // A header object missing "name" or "value" gives an empty string for that field.
        appendJsonString(json, header.value(QStringLiteral("name")).toString());
        json += ",\"value\":";
        appendJsonString(json, header.value(QStringLiteral("value")).toString());
        json += '}';
    }
    json += ']';
    member("requestMethod");
    appendJsonString(json, execution.requestMethod);
    member("requestPath");
    appendJsonString(json, execution.requestPath);
    member("responseBody");
    appendJsonUtf8(json, execution.responseBody);
    member("responseHeaders");
    json += "[{\"name\":\"content-type\",\"value\":\"application\\/json; charset=utf-8\"}]";
    member("responseStatusCode");
    json += QByteArray::number(execution.responseStatus);
    member("scheduledAt");
    json += "null";
    member("status");
    // Statuses of 500 and above report "failed"; everything else reports "completed". The final
    // member also closes the object.
    json += execution.responseStatus < 500 ? "\"completed\"" : "\"failed\"";
    member("trigger");
    json += "\"http\"}";
    return json;
}

} // namespace cloud
