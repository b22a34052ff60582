/*
 * Checks cloud replies member by member and builds the reply records from them, throwing
 * CloudDecodingError with the path of the first member at fault. parseObject turns the bytes into
 * an ObjectReader for the top-level object. Each decode specialisation pulls required members
 * through typed getters, and objectArray hands out nested readers whose paths extend the parent's,
 * so an error can name "users[3].email". Members are read in the order written, so the first bad
 * one decides the message; members that are never asked for are never looked at.
 */
#include "CloudDecoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>
#include <limits>

namespace CloudDecoding {

namespace {

// Names the JSON type for error texts; Undefined, which is what QJsonObject::value returns for an
// absent key, reads as "missing".
const char *typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null: return "null";
    case QJsonValue::Bool: return "a boolean";
    case QJsonValue::Double: return "a number";
    case QJsonValue::String: return "a string";
    case QJsonValue::Array: return "an array";
    case QJsonValue::Object: return "an object";
    case QJsonValue::Undefined: break;
    }
    return "missing";
}

// JSON numbers arrive as doubles; an integer member must hold a whole number that fits an int.
std::optional<int> exactInt(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // Examples: 7.0 gives 7; 2.5 fails the trunc test; 3e9 is above the int maximum; NaN and
    // infinity are rejected by isfinite before any comparison or cast.
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || d < std::numeric_limits<int>::min() ||
        d > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(d);
}

} // namespace

QString ObjectReader::where(const char *name) const
{
    // At the top level the path is empty, so "id" stays "id"; inside "questions[2]" it becomes
    // "questions[2].id".
    return m_path.isEmpty() ? QString::fromLatin1(name) : m_path + QLatin1Char('.') + QLatin1String(name);
}

QJsonValue ObjectReader::require(const char *name, const char *expected) const
{
    const QJsonValue value = m_object.value(QLatin1String(name));
    // Missing and null are reported separately, and a null required member never reaches the type
    // check.
    if (value.isUndefined())
        throw CloudDecodingError(QStringLiteral("member \"%1\" is missing").arg(where(name)));
    if (value.isNull())
        throw CloudDecodingError(
            QStringLiteral("member \"%1\" is null, expected %2").arg(where(name), QLatin1String(expected)));
    return value;
}

QJsonValue ObjectReader::require(const char *name, QJsonValue::Type type, const char *expected) const
{
    const QJsonValue value = require(name, expected);
    // Example text: member "score" is a string, expected a number.
    if (value.type() != type)
        throw CloudDecodingError(QStringLiteral("member \"%1\" is %2, expected %3")
                                     .arg(where(name), QLatin1String(typeName(value)), QLatin1String(expected)));
    return value;
}

QString ObjectReader::string(const char *name) const
{
    return require(name, QJsonValue::String, "a string").toString();
}

bool ObjectReader::boolean(const char *name) const
{
    return require(name, QJsonValue::Bool, "a boolean").toBool();
}

int ObjectReader::integer(const char *name) const
{
    // Presence is checked without a JSON type and exactInt decides the rest, so a string "5" and
    // the number 2.5 both give the same "not an integer" error.
    const QJsonValue value = require(name, "an integer");
    const auto result = exactInt(value);
    if (!result)
        throw CloudDecodingError(QStringLiteral("member \"%1\" is not an integer").arg(where(name)));
    return *result;
}

double ObjectReader::number(const char *name) const
{
    return require(name, QJsonValue::Double, "a number").toDouble();
}

std::optional<double> ObjectReader::optionalNumber(const char *name) const
{
    const QJsonValue value = m_object.value(QLatin1String(name));
    // Only an absent or null member gives nullopt; a present value of another type still throws
    // through number().
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return number(name);
}

template<typename T, typename Convert>
QList<T> ObjectReader::elements(const char *name, QJsonValue::Type type, const char *expected, Convert convert) const
{
    const QJsonArray array = require(name, QJsonValue::Array, "an array").toArray();
    QList<T> out;
    out.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue element = array.at(i);
        // The first element of the wrong type ends the whole decode and is named by its index,
        // e.g. element 1 of "tags" is a number, expected a string.
        if (element.type() != type)
            throw CloudDecodingError(QStringLiteral("element %1 of \"%2\" is %3, expected %4")
                                         .arg(i)
                                         .arg(where(name), QLatin1String(typeName(element)), QLatin1String(expected)));
        out.append(convert(element, i));
    }
    return out;
}

QStringList ObjectReader::stringArray(const char *name) const
{
    return elements<QString>(name, QJsonValue::String, "a string",
                             [](const QJsonValue &v, qsizetype) { return v.toString(); });
}

QList<double> ObjectReader::numberArray(const char *name) const
{
    return elements<double>(name, QJsonValue::Double, "a number",
                            [](const QJsonValue &v, qsizetype) { return v.toDouble(); });
}

QList<ObjectReader> ObjectReader::objectArray(const char *name) const
{
    return elements<ObjectReader>(name, QJsonValue::Object, "an object", [&](const QJsonValue &v, qsizetype i) {
        // Each element gets a path such as "users[0]", so its own members report as
        // "users[0].email".
        return ObjectReader(v.toObject(), QStringLiteral("%1[%2]").arg(where(name)).arg(i));
    });
}

ObjectReader parseObject(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // The parser's own message and byte offset go into the error text.
    if (error.error != QJsonParseError::NoError)
        throw CloudDecodingError(
            QStringLiteral("not valid JSON (%1 at offset %2)").arg(error.errorString()).arg(error.offset));
    // Valid JSON whose top level is an array, a string or a number is refused.
    if (!document.isObject())
        throw CloudDecodingError(QStringLiteral("expected a JSON object"));
    return ObjectReader(document.object(), QString());
}

GlobalBankQuestion readGlobalBankQuestion(const ObjectReader &r)
{
    GlobalBankQuestion q;
    q.id = r.string("id");
    q.question = r.string("question");
    q.topic = r.string("topic");
    q.subtopic = r.string("subtopic");
    // difficulty, communityDifficulty and totalAttempts must be whole numbers that fit an int;
    // successRate and averageSeconds may be absent or null.
    q.difficulty = r.integer("difficulty");
    q.tags = r.stringArray("tags");
    q.score = r.number("score");
    q.communityDifficulty = r.integer("communityDifficulty");
    q.totalAttempts = r.integer("totalAttempts");
    q.successRate = r.optionalNumber("successRate");
    q.averageSeconds = r.optionalNumber("averageSeconds");
    return q;
}

template<>
GlobalBankQuestion decode<GlobalBankQuestion>(const QByteArray &json)
{
    return readGlobalBankQuestion(parseObject(json));
}

template<>
GlobalQuizResponse decode<GlobalQuizResponse>(const QByteArray &json)
{
    GlobalQuizResponse reply;
    // An empty questions array gives an empty list; one malformed question fails the whole reply.
    for (const ObjectReader &item : parseObject(json).objectArray("questions"))
        reply.questions.append(readGlobalBankQuestion(item));
    return reply;
}

template<>
QuestionSubmission decode<QuestionSubmission>(const QByteArray &json)
{
    const ObjectReader r = parseObject(json);
    QuestionSubmission s;
    s.question = r.string("question");
    s.topic = r.string("topic");
    s.subtopic = r.string("subtopic");
    s.difficulty = r.integer("difficulty");
    s.tags = r.stringArray("tags");
    s.embedding = r.numberArray("embedding");
    s.globalQuestionID = r.string("globalQuestionID");
    s.alreadyInBank = r.boolean("alreadyInBank");
    return s;
}

template<>
EmbeddingResponse decode<EmbeddingResponse>(const QByteArray &json)
{
    return EmbeddingResponse{parseObject(json).numberArray("embedding")};
}

template<>
ImageResponse decode<ImageResponse>(const QByteArray &json)
{
    return ImageResponse{parseObject(json).string("imageBase64")};
}

template<>
AnswerGrade decode<AnswerGrade>(const QByteArray &json)
{
    const ObjectReader r = parseObject(json);
    AnswerGrade grade;
    grade.correct = r.boolean("correct");
    grade.feedback = r.string("feedback");
    return grade;
}

template<>
AdminOverview decode<AdminOverview>(const QByteArray &json)
{
    const ObjectReader r = parseObject(json);
    AdminOverview o;
    o.userCount = r.integer("userCount");
    o.activeSubscriptions = r.integer("activeSubscriptions");
    o.estimatedMonthlyRevenue = r.number("estimatedMonthlyRevenue");
    o.availableBalance = r.number("availableBalance");
    // The users, moderation and safety arrays are required even when empty; a missing one throws.
    for (const ObjectReader &u : r.objectArray("users")) {
        AdminUserItem item;
        item.id = u.string("id");
        item.email = u.string("email");
        item.name = u.string("name");
        item.labels = u.stringArray("labels");
        item.status = u.boolean("status");
        item.createdAt = u.string("createdAt");
        o.users.append(item);
    }
    for (const ObjectReader &m : r.objectArray("moderation")) {
        AdminModerationItem item;
        item.id = m.string("id");
        item.userId = m.string("userId");
        item.category = m.string("category");
        item.reason = m.string("reason");
        item.createdAt = m.string("createdAt");
        o.moderation.append(item);
    }
    for (const ObjectReader &s : r.objectArray("safety")) {
        AdminSafetyItem item;
        item.userId = s.string("userId");
        item.strikeCount = s.integer("strikeCount");
        item.status = s.string("status");
        item.contributionBlocked = s.boolean("contributionBlocked");
        o.safety.append(item);
    }
    return o;
}

template<>
ProbeResponse decode<ProbeResponse>(const QByteArray &json)
{
    // Only checks that the reply is one JSON object; its members are ignored.
    parseObject(json);
    return {};
}

template<>
CloudErrorBody decode<CloudErrorBody>(const QByteArray &json)
{
    // A missing or non-string "error" member throws CloudDecodingError, which execute catches and
    // replaces with a message that gives the HTTP status.
    return CloudErrorBody{parseObject(json).string("error")};
}

} // namespace CloudDecoding
