/*
 * Reads a JSON Lines seed file and turns each usable record into a bank question. The file is read
 * one line at a time and each line's number is kept. Records then go in chunks of 64: the question
 * image is drawn and analysed on several threads at once, and the rows are built in file order.
 * Each chunk is filed with one fileQuestions call. The report counts lines read, filed, already
 * present and skipped, and progress is reported after each chunk.
 */
#include "BankSeeder.h"

#include "AppwriteFormat.h"
#include "QuestionRenderer.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent>

namespace cloud {

namespace {

struct SeedItem {
    int line = 0;
    QString question;
    QString answer;
    int level = 0; // 0 when the source has none
};

struct Prepared {
    SeedItem item;
    QByteArray png;
    engines::QuestionAnalysis analysis;
    // Non-empty when analyzeText threw; the item is then skipped and its message goes into the
    // report.
    QString problem;
};

} // namespace

SeedReport seedBank(CloudStore &store, const CloudEngines &engines, const QString &file, const Clock &clock,
                    const std::function<void(int, int)> &progress)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        throw lernox::Error(QStringLiteral("Could not read the seed file %1: %2").arg(file, input.errorString()));

    SeedReport report;
    QList<SeedItem> items;
    int lineNumber = 0;
    while (!input.atEnd()) {
        // Blank lines still advance lineNumber, so a reported line number matches the line in the
        // file.
        const QByteArray line = input.readLine().trimmed();
        ++lineNumber;
        if (line.isEmpty())
            continue;
        ++report.read;
        // A line that is not a JSON object yields an empty object, so it is skipped as having no
        // question text instead of failing the seed.
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        const QString question = object.value(QStringLiteral("question")).toString();
        if (question.trimmed().isEmpty()) {
            ++report.skipped;
            report.problems << QStringLiteral("line %1: no question text").arg(lineNumber);
            continue;
        }
        SeedItem item;
        item.line = lineNumber;
        item.question = question;
        const QJsonValue answer = object.value(QStringLiteral("answer"));
        // A numeric answer is formatted with QString::number's defaults: 42 gives "42" and
        // 3.14159265 gives "3.14159". A value that is neither a number nor a string becomes empty.
        item.answer = answer.isDouble() ? QString::number(answer.toDouble()) : answer.toString();
        item.level = object.value(QStringLiteral("level")).toInt(0);
        items << item;
    }

    // Drawing and analysis are independent per question: spread them over the cores,
    // then file in order, so ids and the bank's order follow the file.
    const auto analyzer = engines.analyzer;
    // The lambda runs on worker threads, so analyzeText is called from several threads at once
    // through one shared analyzer.
    const auto prepare = [analyzer](const SeedItem &item) {
        Prepared prepared;
        prepared.item = item;
        const QString text = engines::readableMath(item.question);
        prepared.png = renderQuestionPng(text);
        engines::AnalysisInput input;
        // Maps level to trouble as (level - 1) * 3 / 4, clamped to 0..3: levels 1 and 2 give 0, 3
        // gives 1, 5 gives 3, and 9 gives 6, clamped to 3. With no level, trouble is 1.
        input.trouble = item.level > 0 ? std::clamp((item.level - 1) * 3 / 4, 0, 3) : 1;
        try {
            prepared.analysis = analyzer->analyzeText(text, input);
            if (prepared.analysis.question.trimmed().isEmpty())
                prepared.analysis.question = text;
        } catch (const std::exception &failure) {
            prepared.problem = QString::fromUtf8(failure.what());
        }
        return prepared;
    };

    constexpr int chunk = 64;
    for (qsizetype start = 0; start < items.size(); start += chunk) {
        const QList<SeedItem> slice = items.mid(start, chunk);
        // blockingMapped returns results in the slice's order, which keeps both ids and filing
        // order following the file.
        const QList<Prepared> done = QtConcurrent::blockingMapped(slice, prepare);
        QList<QPair<BankQuestionRow, QByteArray>> batch;
        for (const auto &prepared : done) {
            if (!prepared.problem.isEmpty()) {
                ++report.skipped;
                report.problems << QStringLiteral("line %1: %2").arg(prepared.item.line).arg(prepared.problem);
                continue;
            }
            BankQuestionRow row;
            const QDateTime now = clock();
            row.id = uniqueId(now);
            row.question = prepared.analysis.question;
            row.topic = prepared.analysis.topic;
            row.subtopic = prepared.analysis.subtopic;
            // A level given by the source outranks an estimate.
            row.difficulty =
                std::clamp(prepared.item.level > 0 ? prepared.item.level : prepared.analysis.difficulty, 1, 5);
            row.tags = prepared.analysis.tags;
            row.embedding = prepared.analysis.embedding;
            row.referenceAnswer = prepared.item.answer.trimmed();
            row.imageSha256 = sha256Hex(prepared.png);
            row.createdAt = now;
            batch.append({row, prepared.png});
        }
        // One write per chunk: a seed of thousands of questions is not thousands of syncs.
        for (const auto &filed : store.fileQuestions(batch)) {
            if (filed.alreadyInBank)
                ++report.existing;
            else
                ++report.filed;
        }
        if (progress)
            progress(int(std::min<qsizetype>(start + chunk, items.size())), int(items.size()));
    }
    return report;
}

} // namespace cloud
