/*
 * Writes a LibraryData out in three formats: one streamed JSON document, a pair of CSV files with
 * a folder of images, and a flashcard package, which is a zip holding an SQLite collection,
 * numbered media files and a media map. Each exporter sets a Progress total, calls check before
 * each record so a cancel can throw part way, and calls advance after it. Output goes through
 * QSaveFile, and a throw leaves it uncommitted, so the file already at the target stays as it was.
 * The small open, write and commit wrappers turn every file failure into a PortabilityError naming
 * the file.
 */
#include "Export.h"

#include "Sqlite.h"
#include "Zip.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <cstdio>

namespace lernox::portability {

namespace {

// Indexed by trouble level 0 to 3; troubleLabel checks the range before reading.
const char *const kTroubleLabels[] = {"Easy", "Slowed me", "Struggled", "Couldn't do it"};

// A level outside 0..3 falls back to its number, so 5 gives "5" instead of reading past the array,
// and the value still shows in every export.
QString troubleLabel(int level)
{
    return level >= 0 && level <= 3 ? QString::fromUtf8(kTroubleLabels[level]) : QString::number(level);
}

// A short write counts as a failure too. Throwing here leaves the QSaveFile uncommitted, so its
// target is not replaced.
void writeOrThrow(QSaveFile &file, const QByteArray &bytes)
{
    if (file.write(bytes) != bytes.size())
        throw PortabilityError(QStringLiteral("%1 cannot be written: %2").arg(file.fileName(), file.errorString()));
}

void openOrThrow(QSaveFile &file)
{
    if (!file.open(QIODevice::WriteOnly))
        throw PortabilityError(QStringLiteral("%1 cannot be written: %2").arg(file.fileName(), file.errorString()));
}

// Commit is the one step that puts the written data at the target path. Every exporter calls it
// only after its last progress check.
void commitOrThrow(QSaveFile &file)
{
    if (!file.commit())
        throw PortabilityError(QStringLiteral("%1 cannot be written: %2").arg(file.fileName(), file.errorString()));
}

// A missing time is written as JSON null, not as an empty string.
QJsonValue optionalTime(const std::optional<QDateTime> &t)
{
    return t ? QJsonValue(formatTimestamp(*t)) : QJsonValue(QJsonValue::Null);
}

} // namespace

// The document is assembled by hand from its header, the questions array and the attempts array,
// and each record is one compact JSON object. The total is questions plus attempts, with one
// advance per record written.
void exportJson(const LibraryData &library, const QString &outPath, Progress &progress)
{
    progress.setTotal(library.questions.size() + library.attempts.size());
    progress.setDone(0);
    QSaveFile file(outPath);
    openOrThrow(file);
    // Written record by record so a library of many images never sits in memory as one document.
    writeOrThrow(file,
                 QByteArray("{\n\"format\": \"lernox-library\",\n\"version\": ") +
                     QByteArray::number(jsonFormatVersion) + ",\n\"exportedAt\": \"" +
                     formatTimestamp(QDateTime::currentDateTimeUtc()).toUtf8() + "\",\n\"questions\": [\n");
    // Marks the first record of an array, which gets no comma before it; it is set back to true
    // before the attempts.
    bool first = true;
    for (const QuestionRow &q : library.questions) {
        // A cancel throws here, before commit, so a partly written document never reaches outPath.
        progress.check();
        const std::optional<QByteArray> image = q.imageBytes();
        // Binary values (image, embeddingData) are written as base64 text, and a missing one as
        // null. Ids are written without braces.
        QJsonObject o{{QStringLiteral("id"), q.id.toString(QUuid::WithoutBraces)},
                      {QStringLiteral("createdAt"), formatTimestamp(q.createdAt)},
                      {QStringLiteral("updatedAt"), formatTimestamp(q.updatedAt)},
                      {QStringLiteral("image"),
                       image ? QJsonValue(QString::fromLatin1(image->toBase64())) : QJsonValue(QJsonValue::Null)},
                      {QStringLiteral("note"), q.note},
                      {QStringLiteral("extractedQuestion"), q.extractedQuestion},
                      {QStringLiteral("topic"), q.topic},
                      {QStringLiteral("subtopic"), q.subtopic},
                      {QStringLiteral("difficulty"), q.difficulty},
                      {QStringLiteral("trouble"), q.trouble},
                      {QStringLiteral("durationSeconds"), q.durationSeconds},
                      {QStringLiteral("sourceURL"), q.sourceURL},
                      {QStringLiteral("sessionContext"), q.sessionContext},
                      {QStringLiteral("tags"), QJsonArray::fromStringList(q.tags)},
                      {QStringLiteral("embeddingData"),
                       q.embeddingData ? QJsonValue(QString::fromLatin1(q.embeddingData->toBase64()))
                                       : QJsonValue(QJsonValue::Null)},
                      {QStringLiteral("attemptCount"), q.attemptCount},
                      {QStringLiteral("successCount"), q.successCount},
                      {QStringLiteral("lastReviewedAt"), optionalTime(q.lastReviewedAt)},
                      {QStringLiteral("aiStatus"), q.aiStatus},
                      {QStringLiteral("globalQuestionID"), q.globalQuestionID}};
        // The comma goes before every record but the first, so the array never ends in a trailing
        // comma.
        writeOrThrow(file,
                     (first ? QByteArray() : QByteArray(",\n")) + QJsonDocument(o).toJson(QJsonDocument::Compact));
        first = false;
        progress.advance();
    }
    writeOrThrow(file, "\n],\n\"attempts\": [\n");
    first = true;
    for (const AttemptRow &a : library.attempts) {
        progress.check();
        QJsonObject o{{QStringLiteral("id"), a.id.toString(QUuid::WithoutBraces)},
                      {QStringLiteral("questionID"), a.questionID.toString(QUuid::WithoutBraces)},
                      {QStringLiteral("createdAt"), formatTimestamp(a.createdAt)},
                      {QStringLiteral("durationSeconds"), a.durationSeconds},
                      {QStringLiteral("trouble"), a.trouble}};
        writeOrThrow(file,
                     (first ? QByteArray() : QByteArray(",\n")) + QJsonDocument(o).toJson(QJsonDocument::Compact));
        first = false;
        progress.advance();
    }
    writeOrThrow(file, "\n]\n}\n");
    // A cancel arriving after the last record still discards the file.
    progress.check();
    commitOrThrow(file);
}

// For example, "=1+1" becomes "'=1+1", and "''=x" (first = 2, then '=') becomes "'''=x". "'hello"
// stays as it is because 'h' is not a trigger. After that step, "a,b" is wrapped as "\"a,b\"", and
// say "hi" becomes "\"say \"\"hi\"\"\"". An empty value passes through as empty bytes.
QByteArray csvCell(const QString &value)
{
    QString v = value;
    // A spreadsheet runs a cell that starts with one of these as a formula: an apostrophe
    // before it keeps it text. Cells the student began with apostrophes before such a sign get
    // one more as well, so the import, which takes one off those, gives back what was typed.
    qsizetype first = 0;
    while (first < v.size() && v.at(first) == QLatin1Char('\''))
        ++first;
    // Tab and carriage return are in the set along with the formula signs. A carriage return also
    // forces quoting below.
    if (first < v.size() && QStringLiteral("=+-@\t\r").contains(v.at(first)))
        v.prepend(QLatin1Char('\''));
    const bool quote = v.contains(QLatin1Char(',')) || v.contains(QLatin1Char('"')) || v.contains(QLatin1Char('\n')) ||
        v.contains(QLatin1Char('\r'));
    if (!quote)
        return v.toUtf8();
    v.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return '"' + v.toUtf8() + '"';
}

// For example, "/x/my.lib.csv" gives "/x/my.lib.csv", "/x/my.lib-attempts.csv" and
// "/x/my.lib-images". completeBaseName drops only the last suffix.
CsvPaths csvPathsFor(const QString &outPath)
{
    const QFileInfo info(outPath);
    QString base = info.completeBaseName();
    const QDir dir = info.absoluteDir();
    return {info.absoluteFilePath(), dir.filePath(base + QStringLiteral("-attempts.csv")),
            dir.filePath(base + QStringLiteral("-images"))};
}

namespace {
// Each cell is escaped by csvCell, the cells are joined by commas, and the row ends in CRLF.
QByteArray csvRow(const QStringList &cells)
{
    QByteArray out;
    for (int i = 0; i < cells.size(); ++i) {
        if (i)
            out += ',';
        out += csvCell(cells[i]);
    }
    return out + "\r\n";
}
// Up to 15 significant digits, without trailing zeros: 2.5 gives "2.5" and 1.0/3 gives
// "0.333333333333333".
QString number(double v)
{
    return QString::number(v, 'g', 15);
}
} // namespace

// Writes the questions CSV, the attempts CSV and one PNG per question that has an image, as laid
// out by csvPathsFor. The images folder and both files are put in place only after every row has
// been written.
void exportCsv(const LibraryData &library, const QString &outPath, Progress &progress)
{
    const CsvPaths paths = csvPathsFor(outPath);
    progress.setTotal(library.questions.size() + library.attempts.size());
    progress.setDone(0);
    struct Summary {
        int count = 0;
        double seconds = 0;
    };
    // The attempt count and total seconds for each question, gathered in one pass before the rows
    // are written. Attempts whose questionID matches no question are summed but never read.
    QHash<QUuid, Summary> redo;
    for (const AttemptRow &a : library.attempts) {
        Summary &s = redo[a.questionID];
        ++s.count;
        s.seconds += a.durationSeconds;
    }
    // Images go to a folder under a temporary name, renamed with the files.
    const QString imagesTmp = paths.images + QStringLiteral(".part");
    // A .part folder left by an earlier failed run is cleared first, so its stale images cannot
    // end up in this export.
    QDir(imagesTmp).removeRecursively();
    if (!QDir().mkpath(imagesTmp))
        throw PortabilityError(QStringLiteral("The folder %1 cannot be made.").arg(imagesTmp));
    // On any throw, including a cancel, the temporary image folder is removed. The two QSaveFiles
    // are destroyed uncommitted, so both CSV targets stay as they were.
    try {
        QSaveFile questions(paths.questions);
        QSaveFile attempts(paths.attempts);
        openOrThrow(questions);
        openOrThrow(attempts);
        writeOrThrow(questions, "\xEF\xBB\xBF"); // spreadsheets read UTF-8 only with the mark
        writeOrThrow(questions,
                     csvRow({"id",
                             "createdAt",
                             "updatedAt",
                             "image",
                             "note",
                             "extractedQuestion",
                             "topic",
                             "subtopic",
                             "difficulty",
                             "trouble",
                             "troubleLabel",
                             "durationSeconds",
                             "sourceURL",
                             "sessionContext",
                             "tags",
                             "aiStatus",
                             "globalQuestionID",
                             "attemptCount",
                             "successCount",
                             "successRate",
                             "lastReviewedAt",
                             "practiceAttempts",
                             "averageRedoSeconds"}));
        // The image cell is a path relative to the CSV, such as "lib-images/<id>.png", because the
        // folder sits beside it and is renamed into that name below.
        const QString imagesName = QFileInfo(paths.images).fileName();
        for (const QuestionRow &q : library.questions) {
            progress.check();
            QString imageCell;
            if (const auto image = q.imageBytes()) {
                const QString name = q.id.toString(QUuid::WithoutBraces) + QStringLiteral(".png");
                QSaveFile f(QDir(imagesTmp).filePath(name));
                openOrThrow(f);
                writeOrThrow(f, *image);
                commitOrThrow(f);
                imageCell = imagesName + QLatin1Char('/') + name;
            }
            // value() returns a zeroed Summary for a question with no attempts. Its
            // practiceAttempts is then "0" and its averageRedoSeconds is left empty.
            const Summary s = redo.value(q.id);
            // successRate is successCount divided by attemptCount, and 0 when attemptCount is 0,
            // so 3 of 4 gives "0.75". Attempts of 30 and 45 seconds give an averageRedoSeconds of
            // "37.5". Tags are joined with "; ".
            writeOrThrow(questions,
                         csvRow({q.id.toString(QUuid::WithoutBraces),
                                 formatTimestamp(q.createdAt),
                                 formatTimestamp(q.updatedAt),
                                 imageCell,
                                 q.note,
                                 q.extractedQuestion,
                                 q.topic,
                                 q.subtopic,
                                 QString::number(q.difficulty),
                                 QString::number(q.trouble),
                                 troubleLabel(q.trouble),
                                 number(q.durationSeconds),
                                 q.sourceURL,
                                 q.sessionContext,
                                 q.tags.join(QStringLiteral("; ")),
                                 q.aiStatus,
                                 q.globalQuestionID,
                                 QString::number(q.attemptCount),
                                 QString::number(q.successCount),
                                 number(q.attemptCount ? double(q.successCount) / q.attemptCount : 0.0),
                                 q.lastReviewedAt ? formatTimestamp(*q.lastReviewedAt) : QString(),
                                 QString::number(s.count),
                                 s.count ? number(s.seconds / s.count) : QString()}));
            progress.advance();
        }
        writeOrThrow(attempts, "\xEF\xBB\xBF");
        writeOrThrow(attempts, csvRow({"id", "questionID", "createdAt", "durationSeconds", "trouble", "troubleLabel"}));
        for (const AttemptRow &a : library.attempts) {
            progress.check();
            writeOrThrow(attempts,
                         csvRow({a.id.toString(QUuid::WithoutBraces), a.questionID.toString(QUuid::WithoutBraces),
                                 formatTimestamp(a.createdAt), number(a.durationSeconds), QString::number(a.trouble),
                                 troubleLabel(a.trouble)}));
            progress.advance();
        }
        // The last cancel point. After it come the folder swap and the two commits.
        progress.check();
        // The old images folder is removed first so that the rename below has no existing folder
        // in its way.
        QDir(paths.images).removeRecursively();
        // The folder is renamed before either CSV is committed, and the attempts file is committed
        // before the questions file.
        if (::rename(QFile::encodeName(imagesTmp).constData(), QFile::encodeName(paths.images).constData()) != 0)
            throw PortabilityError(QStringLiteral("The folder %1 cannot be written.").arg(paths.images));
        commitOrThrow(attempts);
        commitOrThrow(questions);
    } catch (...) {
        QDir(imagesTmp).removeRecursively();
        throw;
    }
}

namespace {

// For example, "a<b\nc" becomes "a&lt;b<br>c", so text shows as typed inside the card's HTML.
QString html(const QString &text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

// The note type and deck of every Lernox package (ids in the collection's millisecond style).
constexpr qint64 kNoteTypeId = 1734048000000;
constexpr qint64 kDeckId = 1734048000001;
// The question text is what notes sort by.
constexpr int sortField = 1;

// A field as the flashcard collection reads it for sorting and for its duplicate check: a media
// tag becomes its file name between spaces, other tags go, entities are decoded, and nothing is
// trimmed.
QString plainFieldKeepingMedia(const QString &field)
{
    // Captures the src value whether it is double-quoted, single-quoted or bare. The whole tag
    // becomes that name between spaces, so <img src="lernox-x.png"> becomes " lernox-x.png ".
    static const QRegularExpression media(QStringLiteral("<img[^>]*src=[\"']?([^\"'>]+)[\"']?[^>]*>"),
                                          QRegularExpression::CaseInsensitiveOption);
    // Runs after the media replacement, so only tags other than images are dropped here.
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    QString t = field;
    t.replace(media, QStringLiteral(" \\1 "));
    t.replace(tags, QString());
    // &amp; is decoded last, so "&amp;lt;" ends up as "&lt;" and not "<".
    return t.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&#39;"), QStringLiteral("'"))
        .replace(QStringLiteral("&nbsp;"), QStringLiteral("\u00a0"))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

// The duplicate check's sum: the first 8 hex digits of the SHA-1 of the first field, read as above.
qint64 fieldChecksum(const QString &firstField)
{
    const QByteArray digest =
        QCryptographicHash::hash(plainFieldKeepingMedia(firstField).toUtf8(), QCryptographicHash::Sha1);
    // Eight hex digits are 32 bits, so the unsigned value always fits in qint64 as a non-negative
    // number.
    return qint64(digest.toHex().left(8).toULongLong(nullptr, 16));
}

// A tag is one word: spaces become underscores.
QString tagOf(const QString &text)
{
    // For example, "  Linear  algebra " becomes "Linear_algebra". A blank topic gives an empty
    // tag, which the caller leaves out.
    QString t = text.trimmed();
    t.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral("_"));
    t.remove(QLatin1Char('"'));
    return t;
}

// Run in this order inside the export's one transaction, tables first and indexes after.
const char *const kApkgSchema[] = {
    "CREATE TABLE col (id integer primary key, crt integer not null, mod integer not null, scm integer not null,"
    " ver integer not null, dty integer not null, usn integer not null, ls integer not null, conf text not null,"
    " models text not null, decks text not null, dconf text not null, tags text not null)",
    "CREATE TABLE notes (id integer primary key, guid text not null, mid integer not null, mod integer not null,"
    " usn integer not null, tags text not null, flds text not null, sfld integer not null, csum integer not null,"
    " flags integer not null, data text not null)",
    "CREATE TABLE cards (id integer primary key, nid integer not null, did integer not null, ord integer not null,"
    " mod integer not null, usn integer not null, type integer not null, queue integer not null, due integer not null,"
    " ivl integer not null, factor integer not null, reps integer not null, lapses integer not null,"
    " left integer not null, odue integer not null, odid integer not null, flags integer not null, data text not null)",
    "CREATE TABLE revlog (id integer primary key, cid integer not null, usn integer not null, ease integer not null,"
    " ivl integer not null, lastIvl integer not null, factor integer not null, time integer not null,"
    " type integer not null)",
    "CREATE TABLE graves (usn integer not null, oid integer not null, type integer not null)",
    "CREATE INDEX ix_notes_usn on notes (usn)",
    "CREATE INDEX ix_cards_usn on cards (usn)",
    "CREATE INDEX ix_revlog_usn on revlog (usn)",
    "CREATE INDEX ix_cards_nid on cards (nid)",
    "CREATE INDEX ix_cards_sched on cards (did, queue, due)",
    "CREATE INDEX ix_revlog_cid on revlog (cid)",
    "CREATE INDEX ix_notes_csum on notes (csum)",
};

} // namespace

void exportApkg(const LibraryData &library, const QString &outPath, Progress &progress)
{
    progress.setTotal(library.questions.size() * 2);
    progress.setDone(0);
    // QTemporaryDir removes the folder, together with the collection and media files, when the
    // function returns or throws.
    QTemporaryDir work(QFileInfo(outPath).absoluteDir().filePath(QStringLiteral(".apkg-work-XXXXXX")));
    if (!work.isValid())
        throw PortabilityError(QStringLiteral("A working folder cannot be made beside %1.").arg(outPath));
    const QString collectionPath = QDir(work.path()).filePath(QStringLiteral("collection.anki2"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 nowMs = now.toMSecsSinceEpoch();
    // Seconds are used for the mod fields, and milliseconds for the collection times and the note
    // and card ids.
    const qint64 nowS = nowMs / 1000;
    // Fixed, not made anew per export: a second export then updates the notes of the first
    // (their guids are the questions' ids) instead of bringing a copy of the note type. A
    // change of the fields below needs new ids.
    const qint64 modelID = kNoteTypeId;
    const qint64 deckID = kDeckId;
    // The order here fixes each field's ordinal. The fields list built for each note must follow
    // it: sortField 1 is Question, and the checksum is taken over field 0, Image.
    const QStringList fieldNames{QStringLiteral("Image"),    QStringLiteral("Question"),   QStringLiteral("Topic"),
                                 QStringLiteral("Subtopic"), QStringLiteral("Difficulty"), QStringLiteral("Note")};
    // Maps zip entry names "0", "1" and so on to the media file names the notes refer to.
    QJsonObject mediaMap;
    ZipWriter zip(outPath);
    {
        // This block closes the database before the collection file is added to the zip, so the
        // file on disk is complete.
        SqliteDb db(collectionPath, SqliteDb::Mode::Create);
        // In DELETE mode no journal file is left after COMMIT, so the single collection file holds
        // all the data.
        db.exec(QStringLiteral("PRAGMA journal_mode=DELETE"));
        // The schema and every row go into one transaction, committed at the end of the loop.
        db.exec(QStringLiteral("BEGIN"));
        for (const char *sql : kApkgSchema)
            db.exec(QString::fromLatin1(sql));

        QJsonArray flds;
        for (int i = 0; i < fieldNames.size(); ++i)
            flds.append(QJsonObject{{"name", fieldNames[i]},
                                    {"ord", i},
                                    {"sticky", false},
                                    {"rtl", false},
                                    {"font", "Arial"},
                                    {"size", 20},
                                    {"media", QJsonArray()}});
        // Ids are passed as double to be stored as JSON numbers. Both constants are below 2^53, so
        // they stay exact. The front template shows the image when there is one and the question
        // text otherwise; the back adds the question under the image.
        const QJsonObject model{
            {"id", double(modelID)},
            {"name", "Lernox question"},
            {"type", 0},
            {"mod", double(nowS)},
            {"usn", -1},
            {"sortf", sortField},
            {"did", double(deckID)},
            {"tmpls",
             QJsonArray{
                 QJsonObject{{"name", "Card 1"},
                             {"ord", 0},
                             {"qfmt", "{{Image}}{{^Image}}{{Question}}{{/Image}}"},
                             {"afmt",
                              "{{FrontSide}}<hr id=answer>{{#Image}}{{Question}}<br>{{/Image}}"
                              "<b>{{Topic}}</b>{{#Subtopic}} · {{Subtopic}}{{/Subtopic}}<br>Difficulty {{Difficulty}}"
                              "{{#Note}}<br><i>{{Note}}</i>{{/Note}}"},
                             {"did", QJsonValue::Null},
                             {"bqfmt", ""},
                             {"bafmt", ""}}}},
            {"flds", flds},
            {"css",
             ".card { font-family: arial; font-size: 20px; text-align: center; color: black; background-color: white; }"
             " img { max-width: 100%; }"},
            {"latexPre",
             "\\documentclass[12pt]{article}\n\\special{papersize=3in,5in}\n\\usepackage[utf8]{inputenc}\n"
             "\\usepackage{amssymb,amsmath}\n\\pagestyle{empty}\n\\setlength{\\parindent}{0in}\n"
             "\\begin{document}\n"},
            {"latexPost", "\\end{document}"},
            {"tags", QJsonArray()},
            {"vers", QJsonArray()},
            {"req", QJsonArray{QJsonArray{0, "any", QJsonArray{0, 1}}}}};
        // These four counters are copied into every deck by the lambda below.
        const QJsonObject deckCounts{{"newToday", QJsonArray{0, 0}},
                                     {"revToday", QJsonArray{0, 0}},
                                     {"lrnToday", QJsonArray{0, 0}},
                                     {"timeToday", QJsonArray{0, 0}}};
        auto deck = [&](qint64 id, const QString &name) {
            QJsonObject d{{"id", double(id)},          {"name", name},   {"desc", ""},
                          {"mod", double(nowS)},       {"usn", -1},      {"collapsed", false},
                          {"browserCollapsed", false}, {"dyn", 0},       {"conf", 1},
                          {"extendNew", 10},           {"extendRev", 50}};
            for (auto it = deckCounts.begin(); it != deckCounts.end(); ++it)
                d.insert(it.key(), it.value());
            return d;
        };
        // Keys are the deck ids as text. The Default deck with id 1 is written beside the Lernox
        // deck.
        const QJsonObject decks{{"1", deck(1, "Default")}, {QString::number(deckID), deck(deckID, "Lernox")}};
        // The option group with id "1" is the one each deck names through its "conf": 1.
        const QJsonObject dconf{{"1",
                                 QJsonObject{{"id", 1},
                                             {"name", "Default"},
                                             {"mod", 0},
                                             {"usn", 0},
                                             {"maxTaken", 60},
                                             {"autoplay", true},
                                             {"timer", 0},
                                             {"replayq", true},
                                             {"dyn", false},
                                             {"new",
                                              QJsonObject{{"delays", QJsonArray{1, 10}},
                                                          {"ints", QJsonArray{1, 4, 7}},
                                                          {"initialFactor", 2500},
                                                          {"order", 1},
                                                          {"perDay", 20},
                                                          {"bury", true},
                                                          {"separate", true}}},
                                             {"rev",
                                              QJsonObject{{"perDay", 200},
                                                          {"ease4", 1.3},
                                                          {"fuzz", 0.05},
                                                          {"minSpace", 1},
                                                          {"ivlFct", 1},
                                                          {"maxIvl", 36500},
                                                          {"bury", true},
                                                          {"hardFactor", 1.2}}},
                                             {"lapse",
                                              QJsonObject{{"delays", QJsonArray{10}},
                                                          {"mult", 0},
                                                          {"minInt", 1},
                                                          {"leechFails", 8},
                                                          {"leechAction", 0}}}}}};
        // Cards get the due positions 1..n below, so the next free position is n + 1.
        const QJsonObject conf{{"nextPos", library.questions.size() + 1},
                               {"estTimes", true},
                               {"activeDecks", QJsonArray{double(deckID)}},
                               {"sortType", "noteFld"},
                               {"timeLim", 0},
                               {"sortBackwards", false},
                               {"addToCur", true},
                               {"curDeck", double(deckID)},
                               {"newBury", true},
                               {"newSpread", 0},
                               {"dueCounts", true},
                               {"curModel", QString::number(modelID)},
                               {"collapseTime", 1200}};
        // Turns the JSON objects into text for the collection's text columns.
        const auto compact = [](const QJsonObject &o) {
            return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
        };
        SqliteStatement col(db, QStringLiteral("INSERT INTO col VALUES (1,?,?,?,11,0,0,0,?,?,?,?,'{}')"));
        // crt is today's date at 04:00 UTC, in seconds.
        col.bind(1, QDateTime(now.date(), QTime(4, 0), Qt::UTC).toSecsSinceEpoch());
        // mod and scm both take the export time in milliseconds.
        col.bind(2, nowMs);
        col.bind(3, nowMs);
        col.bind(4, compact(conf));
        col.bind(5, compact(QJsonObject{{QString::number(modelID), model}}));
        col.bind(6, compact(decks));
        col.bind(7, compact(dconf));
        col.step();

        // Both statements are prepared once and reset before each row. usn is -1, and the
        // remaining columns are fixed literals.
        SqliteStatement note(db, QStringLiteral("INSERT INTO notes VALUES (?,?,?,?,-1,?,?,?,?,0,'')"));
        SqliteStatement card(db, QStringLiteral("INSERT INTO cards VALUES (?,?,?,0,?,-1,0,0,?,0,0,0,0,0,0,0,0,'')"));
        int position = 0;
        for (const QuestionRow &q : library.questions) {
            progress.check();
            QString imageField;
            // The entry name is the map's current size, so images are numbered 0, 1, 2 in the
            // order they are written. They are stored uncompressed.
            if (const auto image = q.imageBytes()) {
                const QString mediaName = QStringLiteral("lernox-%1.png").arg(q.id.toString(QUuid::WithoutBraces));
                const QString entry = QString::number(mediaMap.size());
                mediaMap.insert(entry, mediaName);
                const QString mediaPath = QDir(work.path()).filePath(QStringLiteral("media-") + entry);
                QSaveFile media(mediaPath);
                openOrThrow(media);
                writeOrThrow(media, *image);
                commitOrThrow(media);
                zip.addFile(entry, mediaPath, ZipWriter::Compression::Store);
                imageField = QStringLiteral("<img src=\"%1\">").arg(mediaName);
            }
            // A question without extracted text falls back to the note as its question text.
            const QString questionText = q.extractedQuestion.isEmpty() ? q.note : q.extractedQuestion;
            // Same order as fieldNames. The image field is raw HTML, the text fields are escaped,
            // and difficulty is written as a number.
            const QStringList fields{
                imageField,  html(questionText), html(q.topic), html(q.subtopic), QString::number(q.difficulty),
                html(q.note)};
            QStringList tags;
            if (!tagOf(q.topic).isEmpty())
                tags.append(tagOf(q.topic));
            // For example, trouble 3 gives "Couldn't do it", then "Couldn't_do_it", then
            // "trouble::Couldnt_do_it" once the apostrophe is removed. Level 7 gives "trouble::7".
            tags.append(QStringLiteral("trouble::") + tagOf(troubleLabel(q.trouble)).remove(QLatin1Char('\'')));
            // Position 0 gives note nowMs+10 and card nowMs+11, and position 1 gives nowMs+12 and
            // nowMs+13. Stepping by two keeps every note and card id distinct.
            const qint64 id = nowMs + 10 + qint64(position) * 2;
            // The guid stays the same for the same question, so exporting again updates notes instead of copying them.
            const QString guid = QString::fromLatin1(q.id.toRfc4122().toBase64(QByteArray::OmitTrailingEquals));
            note.reset();
            note.bind(1, id);
            note.bind(2, guid);
            note.bind(3, modelID);
            note.bind(4, nowS);
            // Tags are separated by spaces, with a space at both ends.
            note.bind(5, QLatin1Char(' ') + tags.join(QLatin1Char(' ')) + QLatin1Char(' '));
            // Fields are separated by the 0x1f unit separator.
            note.bind(6, fields.join(QChar(0x1f)));
            note.bind(7, plainFieldKeepingMedia(fields[sortField]));
            // Field 0 is the image, so for a question with an image the checksum is taken over "
            // lernox-<id>.png ". For a question without one it is taken over the empty string.
            note.bind(8, fieldChecksum(fields[0]));
            note.step();
            card.reset();
            card.bind(1, id + 1);
            card.bind(2, id);
            card.bind(3, deckID);
            card.bind(4, nowS);
            // Due positions start at 1 and follow the order of library.questions.
            card.bind(5, position + 1);
            card.step();
            ++position;
            progress.advance();
        }
        db.exec(QStringLiteral("COMMIT"));
    }
    // The collection is compressed, and the media map is added as an entry named "media".
    zip.addFile(QStringLiteral("collection.anki2"), collectionPath, ZipWriter::Compression::Deflate);
    zip.addBytes(QStringLiteral("media"), QJsonDocument(mediaMap).toJson(QJsonDocument::Compact),
                 ZipWriter::Compression::Deflate);
    // close receives the progress and the question count; commit is called only after close
    // returns.
    zip.close(progress, library.questions.size());
    zip.commit();
}

} // namespace lernox::portability
