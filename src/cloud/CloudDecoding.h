#pragma once

#include "core/CloudRecords.h"
#include "LernoxCloudError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <optional>

// Strict readers for the replies of the cloud function and of Appwrite itself.
// Required members must be present with the right JSON type (an integer rejects 2.5),
// optional members may be missing or null, unknown members are ignored.
// Every failure throws CloudDecodingError.

// Reply of "globalBank" and "globalQuiz".
struct GlobalQuizResponse {
    QList<GlobalBankQuestion> questions;
};

// Reply of "embedding".
struct EmbeddingResponse {
    QList<double> embedding;
};

// Reply of "globalQuestionImage"; the text is checked by strictBase64Decode.
struct ImageResponse {
    QString imageBase64;
};

// Any JSON object: the connection probe does not read the answer.
struct ProbeResponse {};

// The shape of a failure answer of the cloud function.
struct CloudErrorBody {
    QString error;
};

namespace CloudDecoding {

// Reads members of one JSON object; `path` names it in error texts ("questions[2]").
class ObjectReader {
public:
    ObjectReader(QJsonObject object, QString path) : m_object(std::move(object)), m_path(std::move(path)) {}

    QString string(const char *name) const;
    bool boolean(const char *name) const;
    int integer(const char *name) const;
    double number(const char *name) const;
    std::optional<double> optionalNumber(const char *name) const;
    QStringList stringArray(const char *name) const;
    QList<double> numberArray(const char *name) const;
    // The elements of an array of objects, each with its own path.
    QList<ObjectReader> objectArray(const char *name) const;

private:
    QJsonValue require(const char *name, const char *expected) const;
    // Present, not null and of the given JSON type.
    QJsonValue require(const char *name, QJsonValue::Type type, const char *expected) const;
    // Every element of an array member, checked for its type and converted.
    template<typename T, typename Convert>
    QList<T> elements(const char *name, QJsonValue::Type type, const char *expected, Convert convert) const;
    QString where(const char *name) const;

    QJsonObject m_object;
    QString m_path;
};

// Parses a whole reply that must be one JSON object.
ObjectReader parseObject(const QByteArray &json);

// One decoder per reply record; a template so the protocol code can name the type.
template<typename T>
T decode(const QByteArray &json);

template<>
GlobalBankQuestion decode<GlobalBankQuestion>(const QByteArray &json);
template<>
GlobalQuizResponse decode<GlobalQuizResponse>(const QByteArray &json);
template<>
QuestionSubmission decode<QuestionSubmission>(const QByteArray &json);
template<>
EmbeddingResponse decode<EmbeddingResponse>(const QByteArray &json);
template<>
ImageResponse decode<ImageResponse>(const QByteArray &json);
template<>
AnswerGrade decode<AnswerGrade>(const QByteArray &json);
template<>
AdminOverview decode<AdminOverview>(const QByteArray &json);
template<>
ProbeResponse decode<ProbeResponse>(const QByteArray &json);
template<>
CloudErrorBody decode<CloudErrorBody>(const QByteArray &json);

GlobalBankQuestion readGlobalBankQuestion(const ObjectReader &reader);

} // namespace CloudDecoding
