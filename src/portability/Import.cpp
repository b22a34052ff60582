/*
 * Turns exported library JSON and spreadsheet CSV into LibraryData rows without touching the
 * store. For JSON, a Scanner walks the top-level object byte by byte and finds each member's
 * extent with valueEnd. It hands only single records, each under maxRecordBytes, to QJsonDocument,
 * so the whole file is never parsed as one tree; questionOf and attemptOf then turn each object
 * into a row, with defaults for absent fields. For CSV, parseCsv splits bytes into rows of cells,
 * and parseQuestionsCsv maps header names to fields and builds one question per non-empty row.
 * Every bound comes from ImportLimits, and every refusal is a thrown PortabilityError.
 */
#include "Import.h"

#include "Export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace lernox::portability {

namespace {

// Wraps the reason in the one message that every structural refusal shares, so the user sees that
// the file as a whole was rejected.
PortabilityError badJson(const QString &why)
{
    return PortabilityError(QStringLiteral("This is not a Lernox library file: %1").arg(why));
}

// These are the four whitespace bytes JSON allows between tokens; the scanner treats no other byte
// as space.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A bounded scan over one JSON value: finds where it ends without building it.
// Nesting beyond maxDepth is refused; every byte is looked at once.
class Scanner {
public:
    // Holds only a pointer into the caller's buffer and a reference to its limits, so both must
    // outlive the scanner; pos is the single cursor, and the free functions below move it too.
    Scanner(const char *data, qint64 size, const ImportLimits &limits) : m_data(data), m_size(size), m_limits(limits) {}

    qint64 pos = 0;

    void skipSpace()
    {
        while (pos < m_size && isSpace(m_data[pos]))
            ++pos;
    }
    // Skips space and returns the next byte without consuming it; running out of input here is
    // always an error, because every caller still expects a token.
    char peek()
    {
        skipSpace();
        if (pos >= m_size)
            throw badJson(QStringLiteral("it ends too early."));
        return m_data[pos];
    }
    void expect(char c)
    {
        if (peek() != c)
            throw badJson(QStringLiteral("it is not laid out as one."));
        ++pos;
    }
    // Returns the end of the value starting at pos (after skipping space).
    qint64 valueEnd()
    {
        skipSpace();
        const qint64 start = pos;
        // depth counts open braces and brackets outside strings; strings are tracked only so that
        // their contents are skipped.
        int depth = 0;
        bool inString = false;
        for (qint64 i = start; i < m_size; ++i) {
            const char c = m_data[i];
            if (inString) {
                // A backslash skips the byte after it, so in "a\"b" the escaped quote does not
                // close the string.
                if (c == '\\')
                    ++i;
                else if (c == '"') {
                    inString = false;
                    // A bare string at depth 0, such as a member name, ends right after its
                    // closing quote.
                    if (depth == 0)
                        return i + 1;
                }
                continue;
            }
            if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                // Depth is checked as each opener is seen, so with maxDepth 16 the 17th nested
                // opener throws before the rest is scanned.
                if (++depth > m_limits.maxDepth)
                    throw badJson(QStringLiteral("it nests too deeply."));
            } else if (c == '}' || c == ']') {
                if (depth == 0)
                    return i; // end of a scalar just before its container closes
                // Closing the outermost container ends the value just after the closer.
                if (--depth == 0)
                    return i + 1;
            } else if (depth == 0 && (c == ',' || isSpace(c))) {
                // A number, true, false or null at depth 0 ends at the first comma or space, so
                // for 42, the end is the comma's position and the caller then sees the comma.
                return i;
            }
        }
        // Reaching the end of input inside a string or container, or after a scalar with no
        // terminator, means the file is truncated.
        throw badJson(QStringLiteral("it ends too early."));
    }
    // Shares the scanned buffer's bytes instead of copying them, so the result is only valid while
    // that buffer is.
    QByteArray slice(qint64 from, qint64 to) const { return QByteArray::fromRawData(m_data + from, int(to - from)); }
    QString key()
    {
        if (peek() != '"')
            throw badJson(QStringLiteral("a member has no name."));
        // The name's extent is found like any value and capped at 256 bytes. It is then parsed
        // inside brackets, because QJsonDocument only accepts an array or object at top level;
        // that parse is what decodes the escapes.
        const qint64 end = valueEnd();
        if (end - pos > 256)
            throw badJson(QStringLiteral("a member name is too long."));
        const QJsonDocument d = QJsonDocument::fromJson("[" + QByteArray(m_data + pos, int(end - pos)) + "]");
        pos = end;
        // A name that does not parse yields an empty string here, which matches no known member.
        return d.array().at(0).toString();
    }

private:
    const char *m_data;
    qint64 m_size;
    const ImportLimits &m_limits;
};

QJsonObject parseRecord(Scanner &s, const ImportLimits &limits)
{
    // Sizes the record with the scanner first, so a record over maxRecordBytes is refused without
    // ever being built.
    const qint64 start = (s.skipSpace(), s.pos);
    const qint64 end = s.valueEnd();
    if (end - start > limits.maxRecordBytes)
        throw badJson(QStringLiteral("a record is too large."));
    QJsonParseError error;
    const QJsonDocument d = QJsonDocument::fromJson(s.slice(start, end), &error);
    // Arrays, strings or numbers in a record slot are refused; only objects become rows.
    if (error.error != QJsonParseError::NoError || !d.isObject())
        throw badJson(QStringLiteral("a record is not an object."));
    // The cursor moves past the record only after it parsed, leaving the caller to look for a
    // comma or closing bracket.
    s.pos = end;
    return d.object();
}

QUuid uuidOf(const QJsonValue &v)
{
    const QString t = v.toString();
    // Text over 40 characters is not parsed at all and gives a null id (a braced UUID has 38),
    // which the callers turn into an error.
    if (t.size() > 40)
        return {};
    return QUuid::fromString(t);
}

QDateTime timeOf(const QJsonValue &v, const QDateTime &fallback)
{
    // A missing or unreadable timestamp falls back instead of failing, so one bad date does not
    // reject the whole file.
    return parseTimestamp(v.toString()).value_or(fallback);
}

std::optional<QByteArray> base64Of(const QJsonValue &v)
{
    // A missing or non-string value means no data, while a string that is not strict Base64
    // rejects the whole import.
    if (!v.isString())
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw badJson(QStringLiteral("an image is not valid Base64."));
    return *decoded;
}

QString textOf(const QJsonObject &o, const char *key, const QString &fallback = QString())
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : fallback;
}

int intOf(const QJsonObject &o, const char *key, int fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // Only JSON numbers count; a quoted "3" falls back just like an absent key.
    return v.isDouble() ? v.toInt(fallback) : fallback;
}

QuestionRow questionOf(const QJsonObject &o)
{
    QuestionRow r;
    r.id = uuidOf(o.value(QStringLiteral("id")));
    if (r.id.isNull())
        throw badJson(QStringLiteral("a question has no id."));
    // now is read once per record, so createdAt and, through it, updatedAt share one fallback
    // instant.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    r.createdAt = timeOf(o.value(QStringLiteral("createdAt")), now);
    // updatedAt defaults to createdAt; mergeIntoStore compares this value against the local copy.
    r.updatedAt = timeOf(o.value(QStringLiteral("updatedAt")), r.createdAt);
    r.image = base64Of(o.value(QStringLiteral("image")));
    r.note = textOf(o, "note");
    r.extractedQuestion = textOf(o, "extractedQuestion");
    r.topic = textOf(o, "topic", QStringLiteral("Unsorted"));
    r.subtopic = textOf(o, "subtopic");
    r.difficulty = intOf(o, "difficulty", 2);
    // Trouble is forced into 0 to 3, so 7 becomes 3 and -1 becomes 0.
    r.trouble = std::clamp(intOf(o, "trouble", 0), 0, 3);
    r.durationSeconds = std::max(0.0, o.value(QStringLiteral("durationSeconds")).toDouble(0));
    r.sourceURL = textOf(o, "sourceURL");
    r.sessionContext = textOf(o, "sessionContext");
    for (const QJsonValue &t : o.value(QStringLiteral("tags")).toArray())
        if (t.isString())
            r.tags.append(t.toString());
    r.embeddingData = base64Of(o.value(QStringLiteral("embeddingData")));
    r.attemptCount = std::max(0, intOf(o, "attemptCount", 1));
    // Without counts, a question counts as tried once, and that try succeeded only when trouble is
    // 0; trouble 2 gives 1 attempt and 0 successes.
    r.successCount = std::max(0, intOf(o, "successCount", r.trouble == 0 ? 1 : 0));
    if (o.value(QStringLiteral("lastReviewedAt")).isString())
        r.lastReviewedAt = parseTimestamp(o.value(QStringLiteral("lastReviewedAt")).toString());
    r.aiStatus = textOf(o, "aiStatus", QStringLiteral("complete"));
    r.globalQuestionID = textOf(o, "globalQuestionID");
    return r;
}

AttemptRow attemptOf(const QJsonObject &o)
{
    AttemptRow a;
    a.id = uuidOf(o.value(QStringLiteral("id")));
    a.questionID = uuidOf(o.value(QStringLiteral("questionID")));
    // Both ids are required: an attempt without its question id rejects the file rather than being
    // dropped.
    if (a.id.isNull() || a.questionID.isNull())
        throw badJson(QStringLiteral("an attempt has no id."));
    a.createdAt = timeOf(o.value(QStringLiteral("createdAt")), QDateTime::currentDateTimeUtc());
    a.durationSeconds = std::max(0.0, o.value(QStringLiteral("durationSeconds")).toDouble(0));
    a.trouble = std::clamp(intOf(o, "trouble", 0), 0, 3);
    return a;
}

} // namespace

LibraryData parseLibraryJson(const QByteArray &json, Progress &progress, const ImportLimits &limits)
{
    if (json.size() > limits.maxFileBytes)
        throw badJson(QStringLiteral("it is too large."));
    Scanner s(json.constData(), json.size(), limits);
    // Progress is measured in input bytes and moves to the cursor after each record.
    progress.setTotal(json.size());
    LibraryData out;
    bool sawFormat = false;
    bool sawVersion = false;
    // The top level must be one object. Members may come in any order, and unknown members are
    // skipped.
    s.expect('{');
    if (s.peek() != '}') {
        for (;;) {
            progress.check();
            const QString key = s.key();
            s.expect(':');
            // Both arrays stream: each element is scanned, parsed and converted before the next
            // one is looked at, so memory holds rows, not a JSON tree of the file.
            if (key == QLatin1String("questions") || key == QLatin1String("attempts")) {
                s.expect('[');
                if (s.peek() != ']') {
                    for (;;) {
                        progress.check();
                        const QJsonObject record = parseRecord(s, limits);
                        // The count is checked after a record parsed but before it is kept, so at
                        // most maxRecords questions and attempts together are returned.
                        if (out.questions.size() + out.attempts.size() >= limits.maxRecords)
                            throw badJson(QStringLiteral("it holds too many records."));
                        if (key == QLatin1String("questions"))
                            out.questions.append(questionOf(record));
                        else
                            out.attempts.append(attemptOf(record));
                        progress.setDone(s.pos);
                        // A comma continues the array; anything else must be the closing bracket
                        // checked below. A trailing comma fails in the next parseRecord, whose
                        // record is then empty.
                        if (s.peek() == ',') {
                            ++s.pos;
                            continue;
                        }
                        break;
                    }
                }
                s.expect(']');
            } else {
                // Any other member is skipped by its extent. Only format and version are parsed,
                // and only when they are 4096 bytes or smaller.
                const qint64 start = (s.skipSpace(), s.pos);
                const qint64 end = s.valueEnd();
                if (end - start > 4096 && (key == QLatin1String("format") || key == QLatin1String("version")))
                    throw badJson(QStringLiteral("a member is too large."));
                if (key == QLatin1String("format")) {
                    const QJsonDocument d = QJsonDocument::fromJson("[" + s.slice(start, end) + "]");
                    // format must be exactly the string lernox-library; a non-string value reads
                    // as empty and fails.
                    if (d.array().at(0).toString() != QLatin1String("lernox-library"))
                        throw badJson(QStringLiteral("its format is not \"lernox-library\"."));
                    sawFormat = true;
                } else if (key == QLatin1String("version")) {
                    const QJsonDocument d = QJsonDocument::fromJson("[" + s.slice(start, end) + "]");
                    // A missing or non-numeric version reads as -1. A version above
                    // jsonFormatVersion gets its own message rather than the generic refusal.
                    const int version = d.array().at(0).toInt(-1);
                    if (version < 1)
                        throw badJson(QStringLiteral("it has no valid version."));
                    if (version > jsonFormatVersion)
                        throw PortabilityError(QStringLiteral("This file was made by a newer version of Lernox."));
                    sawVersion = true;
                }
                s.pos = end;
            }
            if (s.peek() == ',') {
                ++s.pos;
                continue;
            }
            break;
        }
    }
    s.expect('}');
    s.skipSpace();
    // Only whitespace may follow the closing brace, so two objects in one file are refused.
    if (s.pos != json.size())
        throw badJson(QStringLiteral("there is more after its end."));
    // format and version are checked last because they may come after the arrays; a file lacking
    // either is refused even after all its records were read.
    if (!sawFormat || !sawVersion)
        throw badJson(QStringLiteral("it has no format and version."));
    return out;
}

LibraryData readLibraryJson(const QString &path, Progress &progress, const ImportLimits &limits)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw PortabilityError(QStringLiteral("%1 cannot be read: %2").arg(path, f.errorString()));
    if (f.size() > limits.maxFileBytes)
        throw badJson(QStringLiteral("it is too large."));
    // An empty file gets its own message before any mapping.
    if (f.size() == 0)
        throw badJson(QStringLiteral("it is empty."));
    uchar *mapped = f.map(0, f.size());
    if (!mapped)
        throw PortabilityError(QStringLiteral("%1 cannot be read: %2").arg(path, f.errorString()));
    // The view shares the mapped pages, which are used only while f is open; f lives until
    // parseLibraryJson has returned.
    const QByteArray view = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), f.size());
    return parseLibraryJson(view, progress, limits);
}

QList<QStringList> parseCsv(const QByteArray &text, const ImportLimits &limits)
{
    if (text.size() > limits.maxCsvBytes)
        throw PortabilityError(QStringLiteral("The CSV file is too large."));
    QList<QStringList> rows;
    QStringList row;
    QByteArray field;
    // A UTF-8 byte order mark at the start is skipped.
    qint64 i = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const qint64 n = text.size();
    bool quoted = false;
    bool fieldWasQuoted = false;
    auto endField = [&] {
        // The column check runs before appending, so a row can hold exactly maxCsvColumns cells.
        // Each cell is decoded from UTF-8 as a whole, so multi-byte characters are never split.
        if (row.size() >= limits.maxCsvColumns)
            throw PortabilityError(QStringLiteral("The CSV file has too many columns."));
        row.append(QString::fromUtf8(field));
        field.clear();
        fieldWasQuoted = false;
    };
    auto endRow = [&] {
        endField();
        // A row that is a single empty cell is a blank line and is dropped, so the lines "a",
        // blank and "b" give two rows.
        if (!(row.size() == 1 && row.first().isEmpty()))
            rows.append(row);
        row.clear();
    };
    while (i < n) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                // Inside quotes, a doubled quote is one literal quote, so "say ""hi""" becomes say
                // "hi"; a single quote ends the quoted part.
                if (i + 1 < n && text[i + 1] == '"') {
                    field += '"';
                    i += 2;
                    continue;
                }
                quoted = false;
                ++i;
                continue;
            }
            field += c;
        } else if (c == '"' && field.isEmpty() && !fieldWasQuoted) {
            quoted = true;
            fieldWasQuoted = true;
        } else if (c == ',') {
            endField();
        } else if (c == '\r' || c == '\n') {
            // CR LF counts as one line end. A line end inside quotes never reaches here and stays
            // in the cell.
            if (c == '\r' && i + 1 < n && text[i + 1] == '\n')
                ++i;
            endRow();
        } else {
            field += c;
        }
        // The limit is checked after every byte, so an oversized cell is refused as soon as it
        // passes maxCsvFieldBytes.
        if (field.size() > limits.maxCsvFieldBytes)
            throw PortabilityError(QStringLiteral("The CSV file has a cell that is too large."));
        ++i;
    }
    if (quoted)
        throw PortabilityError(QStringLiteral("The CSV file ends inside a quoted cell."));
    // Text without a final newline still yields its last row.
    if (!field.isEmpty() || !row.isEmpty())
        endRow();
    return rows;
}

namespace {

// Header names as people write them: case, spaces and punctuation do not matter.
QString normalHeader(const QString &h)
{
    // For example, "Source URL" and "source_url" both become sourceurl.
    QString out;
    for (const QChar c : h)
        if (c.isLetterOrNumber())
            out += c.toLower();
    return out;
}

QString column(const QString &normal)
{
    // Maps a normalised header to the field it fills. Several spellings share one field, and an
    // unknown header gives an empty string, so its column is ignored.
    static const QHash<QString, QString> names{
        {"id", "id"},
        {"createdat", "createdAt"},
        {"created", "createdAt"},
        {"updatedat", "updatedAt"},
        {"image", "image"},
        {"imagepath", "image"},
        {"imagefile", "image"},
        {"picture", "image"},
        {"note", "note"},
        {"notes", "note"},
        {"question", "extractedQuestion"},
        {"questiontext", "extractedQuestion"},
        {"extractedquestion", "extractedQuestion"},
        {"text", "extractedQuestion"},
        {"topic", "topic"},
        {"subtopic", "subtopic"},
        {"difficulty", "difficulty"},
        {"trouble", "trouble"},
        {"troublelevel", "trouble"},
        {"durationseconds", "durationSeconds"},
        {"duration", "durationSeconds"},
        {"seconds", "durationSeconds"},
        {"sourceurl", "sourceURL"},
        {"url", "sourceURL"},
        {"sessioncontext", "sessionContext"},
        {"tags", "tags"},
        {"aistatus", "aiStatus"},
        {"globalquestionid", "globalQuestionID"},
        {"attemptcount", "attemptCount"},
        {"successcount", "successCount"},
        {"lastreviewedat", "lastReviewedAt"},
    };
    return names.value(normal);
}

// Undo the apostrophe a spreadsheet-safe export put before a formula character (after any
// apostrophes the student typed there).
QString cellValue(const QString &cell)
{
    qsizetype first = 0;
    // Counts leading apostrophes and strips exactly one when a formula character follows them:
    // '=A1 gives =A1, ''=A1 gives '=A1, and 'hello stays as written.
    while (first < cell.size() && cell.at(first) == QLatin1Char('\''))
        ++first;
    if (first >= 1 && first < cell.size() && QStringLiteral("=+-@\t\r").contains(cell.at(first)))
        return cell.mid(1);
    return cell;
}

int troubleOf(const QString &text)
{
    static const QStringList labels{"easy", "slowed me", "struggled", "couldn't do it"};
    bool ok = false;
    // A number is clamped, so 5 gives 3. Otherwise the label's position in the list is the level:
    // Struggled gives 2, and anything unknown gives 0.
    const int n = text.trimmed().toInt(&ok);
    if (ok)
        return std::clamp(n, 0, 3);
    const int i = int(labels.indexOf(text.trimmed().toLower()));
    return i >= 0 ? i : 0;
}

} // namespace

LibraryData parseQuestionsCsv(const QByteArray &text, const QString &baseFolder, Progress &progress,
                              const ImportLimits &limits)
{
    const QList<QStringList> rows = parseCsv(text, limits);
    if (rows.isEmpty())
        throw PortabilityError(QStringLiteral("The CSV file is empty."));
    QHash<QString, int> index;
    // The first row is the header; when two headers map to one field, the leftmost one wins.
    for (int i = 0; i < rows.first().size(); ++i) {
        const QString name = column(normalHeader(rows.first()[i]));
        if (!name.isEmpty() && !index.contains(name))
            index.insert(name, i);
    }
    if (!index.contains(QStringLiteral("image")) && !index.contains(QStringLiteral("extractedQuestion")))
        throw PortabilityError(
            QStringLiteral("The CSV file needs a column named \"image\" (a path) or \"question\" (its text)."));
    // Rows are counted without the header; parseCsv has already dropped blank lines.
    if (rows.size() - 1 > limits.maxRecords)
        throw PortabilityError(QStringLiteral("The CSV file has too many rows."));
    progress.setTotal(rows.size() - 1);
    const QDir base(baseFolder);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    LibraryData out;
    QSet<QUuid> ids;
    for (int r = 1; r < rows.size(); ++r) {
        progress.check();
        const QStringList &row = rows[r];
        // A missing column, or a row shorter than the header, gives an empty cell; every cell
        // passes through cellValue first.
        auto get = [&](const char *name) {
            const int i = index.value(QLatin1String(name), -1);
            return i >= 0 && i < row.size() ? cellValue(row[i]) : QString();
        };
        QuestionRow q;
        // An id that is absent, unreadable or already used earlier in this sheet is replaced with
        // a fresh one, so each row becomes its own question.
        q.id = QUuid::fromString(get("id").trimmed().left(40));
        if (q.id.isNull() || ids.contains(q.id))
            q.id = QUuid::createUuid();
        ids.insert(q.id);
        q.createdAt = parseTimestamp(get("createdAt").trimmed()).value_or(now);
        q.updatedAt = parseTimestamp(get("updatedAt").trimmed()).value_or(q.createdAt);
        const QString imageCell = get("image").trimmed();
        if (!imageCell.isEmpty()) {
            // Relative paths resolve against baseFolder. The file must exist and fit maxImageBytes
            // now, but its bytes are read and converted only later, through imageBytes.
            const QString path = QDir::isAbsolutePath(imageCell) ? imageCell : base.filePath(imageCell);
            const QFileInfo info(path);
            if (!info.isFile())
                throw PortabilityError(
                    QStringLiteral("Row %1: the image %2 does not exist.").arg(r + 1).arg(imageCell));
            if (info.size() > maxImageBytes)
                throw PortabilityError(QStringLiteral("Row %1: the image %2 is too large.").arg(r + 1).arg(imageCell));
            q.imagePath = info.absoluteFilePath();
            q.imageFromOutside = true;
        }
        q.note = get("note");
        q.extractedQuestion = get("extractedQuestion");
        if (q.imagePath.isEmpty() && q.extractedQuestion.trimmed().isEmpty())
            continue; // an empty line of the sheet
        const QString topic = get("topic").trimmed();
        q.topic = topic.isEmpty() ? QStringLiteral("Unsorted") : topic;
        q.subtopic = get("subtopic").trimmed();
        bool ok = false;
        const int difficulty = get("difficulty").trimmed().toInt(&ok);
        // Difficulty is clamped to 1 to 5, so 9 gives 5; an unreadable value gives 2.
        q.difficulty = ok ? std::clamp(difficulty, 1, 5) : 2;
        q.trouble = troubleOf(get("trouble"));
        const double seconds = get("durationSeconds").trimmed().toDouble(&ok);
        // Duration must be a number from 0 up to just below 1e7 seconds; anything else gives 0.
        q.durationSeconds = ok && seconds >= 0 && seconds < 1e7 ? seconds : 0;
        q.sourceURL = get("sourceURL").trimmed();
        q.sessionContext = get("sessionContext");
        // Tags split on semicolons or commas and are trimmed, so "algebra; proofs,," gives algebra
        // and proofs.
        for (const QString &t : get("tags").split(QRegularExpression(QStringLiteral("[;,]")), Qt::SkipEmptyParts))
            if (!t.trimmed().isEmpty())
                q.tags.append(t.trimmed());
        const int attempts = get("attemptCount").trimmed().toInt(&ok);
        q.attemptCount = ok && attempts >= 0 ? attempts : 1;
        const int successes = get("successCount").trimmed().toInt(&ok);
        // These are the same defaults as the JSON path: one attempt, which succeeded only when
        // trouble is 0.
        q.successCount = ok && successes >= 0 ? successes : (q.trouble == 0 ? 1 : 0);
        q.lastReviewedAt = parseTimestamp(get("lastReviewedAt").trimmed());
        const QString status = get("aiStatus").trimmed();
        q.aiStatus = status.isEmpty() ? QStringLiteral("complete") : status;
        q.globalQuestionID = get("globalQuestionID").trimmed();
        out.questions.append(std::move(q));
        progress.advance();
    }
    return out;
}

LibraryData readQuestionsCsv(const QString &path, Progress &progress, const ImportLimits &limits)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw PortabilityError(QStringLiteral("%1 cannot be read: %2").arg(path, f.errorString()));
    if (f.size() > limits.maxCsvBytes)
        throw PortabilityError(QStringLiteral("The CSV file is too large."));
    // The CSV's own folder is the base for relative image paths.
    return parseQuestionsCsv(f.readAll(), QFileInfo(path).absolutePath(), progress, limits);
}

} // namespace lernox::portability
