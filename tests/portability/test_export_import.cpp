/*
 * Tests that export the study library to JSON, CSV, backup and flashcard-package files, then read
 * those files back or inspect them. Each test gets a fresh sample store from
 * fixtures::makeLibrary, read back from disk as LibraryData. Round trips are checked with
 * describe, which flattens every field to text and hashes the images. The merge tests check the
 * added, updated and skipped counts, and that the record with the later updatedAt wins. Parser
 * tests feed bad input and look for a fragment of the PortabilityError text, and failure and
 * cancel tests check that no records or files are left behind.
 */
#include "PortabilityFixtures.h"
#include "support/Golden.h"
#include "portability/Backup.h"
#include "portability/Export.h"
#include "portability/Import.h"
#include "portability/Sqlite.h"
#include "portability/Zip.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace lernox::portability;
using fixtures::readAll;

namespace {

// Reads the library back through readStoreFile from the store's database file and image folder, so
// each comparison sees what was saved to disk rather than the in-memory records.
LibraryData libraryOf(const StudyStore &store)
{
    return readStoreFile(store.databasePath(), store.imagesPath(), noProgress());
}

// Every field of every record, images as bytes, in a comparable form.
QStringList describe(const LibraryData &data)
{
    // Builds one string per question, then one per attempt, with fields joined by " ~ ". Whole
    // lists are compared, so two libraries match only if their records also come in the same
    // order. A missing image hashes the text "none", and a missing embedding or review date
    // becomes a fixed word, so absent values compare equal to each other.
    QStringList out;
    for (const QuestionRow &q : data.questions) {
        out.append(QStringList{
            q.id.toString(),
            formatTimestamp(q.createdAt),
            formatTimestamp(q.updatedAt),
            QString::fromLatin1(
                QCryptographicHash::hash(q.imageBytes().value_or("none"), QCryptographicHash::Sha256).toHex()),
            q.note,
            q.extractedQuestion,
            q.topic,
            q.subtopic,
            QString::number(q.difficulty),
            QString::number(q.trouble),
            QString::number(q.durationSeconds),
            q.sourceURL,
            q.sessionContext,
            q.tags.join('|'),
            q.embeddingData ? QString::fromLatin1(q.embeddingData->toHex()) : "no embedding",
            QString::number(q.attemptCount),
            QString::number(q.successCount),
            q.lastReviewedAt ? formatTimestamp(*q.lastReviewedAt) : "never",
            q.aiStatus,
            q.globalQuestionID}
                       .join(" ~ "));
    }
    // Each attempt line carries its question id, so an attempt attached to a different question
    // also breaks equality.
    for (const AttemptRow &a : data.attempts)
        out.append(QStringList{a.id.toString(), a.questionID.toString(), formatTimestamp(a.createdAt),
                               QString::number(a.durationSeconds), QString::number(a.trouble)}
                       .join(" ~ "));
    return out;
}

// Each test gets a fresh temporary folder holding the sample store, and library is that store as
// read back from disk. The counts asserted below rely on the store holding six questions and
// twelve attempts, with four of the questions having images.
class ExportImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If the temporary folder cannot be made, this stops SetUp and gtest skips the test body.
        ASSERT_TRUE(dir.isValid());
        store = fixtures::makeLibrary(dir.filePath("store"));
        library = libraryOf(*store);
    }
    QTemporaryDir dir;
    std::unique_ptr<StudyStore> store;
    LibraryData library;
};

TEST_F(ExportImportTest, JsonRoundTripIntoAnEmptyStoreKeepsEverything)
{
    const QString out = dir.filePath("library.json");
    exportJson(library, out, noProgress());
    const QJsonObject head = QJsonDocument::fromJson(readAll(out)).object();
    EXPECT_EQ(head.value("format").toString(), "lernox-library");
    EXPECT_EQ(head.value("version").toInt(), jsonFormatVersion);

    auto empty = StudyStore::open(dir.filePath("empty"));
    // All six questions and all twelve attempts are new to the empty store, so each one counts as
    // added.
    const MergeCounts counts = mergeIntoStore(*empty, readLibraryJson(out));
    EXPECT_EQ(counts.added, 6);
    EXPECT_EQ(counts.attemptsAdded, 12);
    // After the merge, re-reading the store must give the same records field by field, images
    // included.
    EXPECT_EQ(describe(libraryOf(*empty)), describe(library));
    // Importing the same file again changes nothing.
    const MergeCounts again = mergeIntoStore(*empty, readLibraryJson(out));
    EXPECT_EQ(again.added, 0);
    EXPECT_EQ(again.updated, 0);
    // Ids that are already present with identical content count as skipped, so a repeated import
    // neither duplicates nor rewrites anything: 6 questions and 12 attempts are skipped.
    EXPECT_EQ(again.skipped, 6);
    EXPECT_EQ(again.attemptsSkipped, 12);
}

TEST_F(ExportImportTest, BackupImportMergesByIdAndTheNewerRecordWins)
{
    const QString backup = dir.filePath("b.lernox-backup");
    // The backup is written before the other store is edited below, so it holds the fixture's
    // original notes and timestamps.
    writeBackupFile(store->directory(), backup, noProgress());
    // Another machine: one question edited later than the backup, one edited earlier, one of its own.
    auto other = StudyStore::open(dir.filePath("other"));
    // Seeding from the same library gives the other store the same ids, so the backup later
    // matches record by record instead of adding new ones.
    mergeIntoStore(*other, library);
    QList<QuestionRecord *> qs = other->questions(StudyStore::Order::OldestFirst);
    qs[0]->setNote("edited here later");
    // qs[0] ends up ten days newer than the backup's copy, so the merge keeps the local note.
    // qs[1] ends up ten days older, so the backup's note replaces it. That gives 1 updated, and
    // the remaining 5 backup questions are skipped.
    qs[0]->setUpdatedAt(qs[0]->updatedAt().addDays(10));
    qs[1]->setNote("edited here earlier");
    qs[1]->setUpdatedAt(qs[1]->updatedAt().addDays(-10));
    // A question that only this store has is left alone by the merge, so the count afterwards is 6
    // + 1 = 7.
    other->insert(new QuestionRecord(fixtures::imageBytes(50), "only here", 2, 9, "", "", ""));
    other->save();

    QTemporaryDir work;
    // The backup is unpacked under a separate temporary folder, which is removed when work goes
    // out of scope.
    const LibraryData incoming = readBackupLibrary(backup, work.filePath("x"), noProgress());
    const MergeCounts c = mergeIntoStore(*other, incoming);
    EXPECT_EQ(c.added, 0);
    EXPECT_EQ(c.updated, 1);
    EXPECT_EQ(c.skipped, 5);
    // The seeding merge already copied the attempts in, so all twelve are skipped.
    EXPECT_EQ(c.attemptsSkipped, 12);
    EXPECT_EQ(c.summary(), "0 added, 1 updated, 5 skipped; 0 attempts added, 12 skipped.");
    EXPECT_EQ(other->question(qs[0]->id())->note(), "edited here later");
    // This check relies on library.questions[1] being the same record that the oldest-first order
    // placed at qs[1].
    EXPECT_EQ(other->question(qs[1]->id())->note(), library.questions[1].note);
    EXPECT_EQ(other->questionCount(), 7);
}

TEST_F(ExportImportTest, AFailedImportLeavesNoRecords)
{
    LibraryData data = library;
    for (QuestionRow &q : data.questions)
        q.id = QUuid::createUuid();
    data.questions.last().image.reset();
    // With its in-memory image dropped, the last question must load from a file that does not
    // exist, so the merge fails only after the other five questions were processed.
    data.questions.last().imagePath = dir.filePath("gone.png"); // read fails half way
    auto target = StudyStore::open(dir.filePath("target"));
    // Takes a content dump of the database before the merge. Equality afterwards shows that the
    // failed merge left the tables unchanged, not just the counts.
    const QByteArray before = databaseContentDump(target->databasePath());
    EXPECT_THROW(mergeIntoStore(*target, data), PortabilityError);
    EXPECT_EQ(target->questionCount(), 0);
    EXPECT_EQ(target->attemptCount(), 0);
    EXPECT_EQ(databaseContentDump(target->databasePath()), before);
}

TEST(LibraryJson, BadFilesAreRefused)
{
    // A valid start with format and version 1, so each case below fails only on the part that
    // follows it.
    const QByteArray head = R"({"format":"lernox-library","version":1,)";
    ImportLimits small;
    // The record-too-large case carries a 300-character note, which exceeds this 200-byte limit.
    // The other cases use the default limits.
    small.maxRecordBytes = 200;
    struct Case {
        const char *what;
        QByteArray json;
        ImportLimits limits;
        const char *message;
    };
    // Each case gives an input, its limits and a fragment that the error description must contain.
    // The deep nesting case opens 5000 arrays inside questions, and the unterminated string case
    // stops inside an id value.
    const QList<Case> cases{
        {"empty", "", {}, "ends too early"},
        {"not an object", "[1,2]", {}, "not laid out"},
        {"no format", R"({"version":1,"questions":[],"attempts":[]})", {}, "no format"},
        {"other format", R"({"format":"x","version":1})", {}, "lernox-library"},
        {"newer version", R"({"format":"lernox-library","version":2,"questions":[]})", {}, "newer version"},
        {"deep nesting", head + "\"questions\":[" + QByteArray(5000, '[') + QByteArray(5000, ']') + "]}", {}, "deeply"},
        {"trailing data", head + R"("questions":[],"attempts":[]} {})", {}, "more after"},
        {"record too large",
         head + R"("questions":[{"id":"00000000-0000-0000-0000-000000000001","note":")" + QByteArray(300, 'x') +
             "\"}]}",
         small, "too large"},
        {"question without id", head + R"("questions":[{"note":"x"}]})", {}, "no id"},
        {"image not Base64",
         head + R"("questions":[{"id":"00000000-0000-0000-0000-000000000001","image":"@@@"}]})",
         {},
         "Base64"},
        {"unterminated string", head + R"("questions":[{"id":")", {}, "too early"},
        {"record not an object", head + R"("questions":[7]})", {}, "not an object"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // Any input that parses counts as a failure. A refusal must be a PortabilityError
            // whose description contains the case's fragment; any other exception type escapes the
            // loop and fails the test.
            parseLibraryJson(c.json, noProgress(), c.limits);
            ADD_FAILURE() << "accepted";
        } catch (const PortabilityError &e) {
            EXPECT_TRUE(e.description().contains(QLatin1String(c.message))) << e.description().toStdString();
        }
    }
    // Members it does not know are skipped, whatever their shape.
    const LibraryData ok = parseLibraryJson(
        head +
        R"("extra":{"a":[1,{"b":"}]"}]},"questions":[{"id":"00000000-0000-0000-0000-000000000001","note":"n, \"q\""}]})");
    // The "}]" inside the unknown member's string must not end the skipped value early, so exactly
    // one question is read, with its escaped quotes decoded.
    ASSERT_EQ(ok.questions.size(), 1);
    EXPECT_EQ(ok.questions[0].note, "n, \"q\"");
}

TEST(Csv, CellsAreQuotedAndFormulasNeutralised)
{
    // A cell with a comma, a quote or a line break is wrapped in quotes, with inner quotes
    // doubled. A cell starting with =, +, -, @ or a tab gets a leading apostrophe. So does a cell
    // whose leading apostrophes are followed by such a sign: "'=A1 typed" becomes "''=A1 typed",
    // while "'plain" stays as it is. An = later in the cell, as in "x=1", changes nothing. The
    // HYPERLINK case gets both treatments: the apostrophe first, then quotes around the whole
    // cell.
    const QList<QPair<QString, QByteArray>> cases{
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "'+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tTAB", "'\tTAB"},
        {"x=1", "x=1"},
        {"Grüße ∑", "Grüße ∑"},
        {"'=A1 typed", "''=A1 typed"},
        {"''=A1", "'''=A1"},
        {"'plain", "'plain"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(csvCell(c.first), c.second) << c.first.toStdString();
}

TEST(Csv, ParsingFollowsTheRfcAndItsBounds)
{
    // Quoted fields keep their commas and turn doubled quotes into one. A final line break ends
    // the row without adding an empty one.
    EXPECT_EQ(parseCsv("a,b\r\n\"c,d\",\"e\"\"f\"\r\n"), (QList<QStringList>{{"a", "b"}, {"c,d", "e\"f"}}));
    // A leading UTF-8 byte order mark is dropped, a bare LF ends a row, and a quoted field may
    // span several lines.
    EXPECT_EQ(parseCsv("\xEF\xBB\xBFx\n\"multi\nline\",y"), (QList<QStringList>{{"x"}, {"multi\nline", "y"}}));
    // Trailing empty fields are kept, giving three cells.
    EXPECT_EQ(parseCsv("a,,\n"), (QList<QStringList>{{"a", "", ""}}));
    EXPECT_THROW(parseCsv("\"never closed"), PortabilityError);
    ImportLimits small;
    small.maxCsvColumns = 3;
    small.maxCsvFieldBytes = 10;
    // Four columns exceed the limit of three, and a twenty-byte field exceeds the limit of ten, so
    // both inputs are refused.
    EXPECT_THROW(parseCsv("a,b,c,d", small), PortabilityError);
    EXPECT_THROW(parseCsv("aaaaaaaaaaaaaaaaaaaa", small), PortabilityError);
}

TEST_F(ExportImportTest, CsvExportReadsBackThroughTheSpreadsheetImport)
{
    const QString out = dir.filePath("export/library.csv");
    QDir().mkpath(dir.filePath("export"));
    exportCsv(library, out, noProgress());
    // csvPathsFor gives the two file names the export writes: one for questions and one for
    // attempts.
    const CsvPaths paths = csvPathsFor(out);
    const QList<QStringList> rows = parseCsv(readAll(paths.questions));
    // A header row plus six question rows. The attempts file below has a header plus twelve rows.
    ASSERT_EQ(rows.size(), 7);
    EXPECT_EQ(rows[0][0], "id");
    // The fixture's second question holds a formula in column 4. After parsing, the cell still
    // shows the apostrophe that the export added.
    EXPECT_EQ(rows[2][4], "'=SUM(A1:A9)") << "the cell is neutralised in the file";
    const QList<QStringList> attempts = parseCsv(readAll(paths.attempts));
    EXPECT_EQ(attempts.size(), 13);

    const LibraryData back = readQuestionsCsv(out);
    ASSERT_EQ(back.questions.size(), library.questions.size());

    // What the student typed comes back exactly, an apostrophe before a formula sign included.
    LibraryData typed = library;
    // Each note exercises the apostrophe rule. "'=A1 is the first cell" is written as "''=A1 ..."
    // and one apostrophe is removed on reading, while "'just quoted" neither gains nor loses one.
    // The loop stops at whichever list is shorter.
    const QStringList notes{"'=A1 is the first cell", "''=twice", "'-5 degrees", "=SUM(B2)", "'just quoted", "-"};
    for (int i = 0; i < notes.size() && i < typed.questions.size(); ++i)
        typed.questions[i].note = notes[i];
    const QString typedOut = dir.filePath("export/typed.csv");
    exportCsv(typed, typedOut, noProgress());
    const LibraryData typedBack = readQuestionsCsv(typedOut);
    ASSERT_EQ(typedBack.questions.size(), typed.questions.size());
    for (int i = 0; i < typed.questions.size(); ++i)
        EXPECT_EQ(typedBack.questions[i].note, typed.questions[i].note);

    // Only the fields the spreadsheet format carries are compared. They are matched by position,
    // so the export must keep record order.
    for (int i = 0; i < back.questions.size(); ++i) {
        SCOPED_TRACE(i);
        const QuestionRow &a = library.questions[i];
        const QuestionRow &b = back.questions[i];
        EXPECT_EQ(b.id, a.id);
        EXPECT_EQ(b.note, a.note);
        EXPECT_EQ(b.extractedQuestion, a.extractedQuestion);
        EXPECT_EQ(b.topic, a.topic);
        EXPECT_EQ(b.tags, a.tags);
        EXPECT_EQ(b.trouble, a.trouble);
        EXPECT_EQ(b.createdAt, a.createdAt);
        EXPECT_EQ(b.imageBytes(), a.imageBytes());
    }
}

// Other programs and other installs read these files: their exact form is kept in golden
// files. Ids and the export time are made at run time, and images are long, so those are
// numbered or summarised first.
TEST_F(ExportImportTest, ExportedFilesKeepTheirExactForm)
{
    QDir().mkpath(dir.filePath("export"));
    exportJson(library, dir.filePath("export/library.json"), noProgress());
    exportCsv(library, dir.filePath("export/library.csv"), noProgress());
    const CsvPaths csv = csvPathsFor(dir.filePath("export/library.csv"));
    // stable replaces whatever changes between runs. Each UUID and the exportedAt value go through
    // golden::numbered with a label, and each Base64 image becomes its byte count plus the first
    // 16 hex digits of its SHA-256.
    const auto stable = [](QByteArray text) {
        text = golden::numbered(
            text, QRegularExpression("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"), "id");
        text = golden::numbered(text, QRegularExpression(R"((?<="exportedAt": ")[^"]+)"), "export time");
        const QRegularExpression image(R"re("image":"([A-Za-z0-9+/=]+)")re");
        QString out = QString::fromUtf8(text);
        // After each replacement, the search resumes one character past the start of the inserted
        // summary. The summary contains "<" and spaces, which the Base64 pattern does not accept,
        // so it is never matched again.
        for (auto m = image.match(out); m.hasMatch(); m = image.match(out, m.capturedStart() + 1)) {
            const QByteArray bytes = QByteArray::fromBase64(m.captured(1).toLatin1());
            const QString summary =
                QStringLiteral("\"image\":\"<%1 bytes, sha256 %2>\"")
                    .arg(bytes.size())
                    .arg(QString::fromLatin1(
                        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16)));
            out.replace(m.capturedStart(), m.capturedLength(), summary);
        }
        return out.toUtf8();
    };
    const std::pair<const char *, QString> files[] = {
        {"portability/library.json", dir.filePath("export/library.json")},
        {"portability/library.csv", csv.questions},
        {"portability/library-attempts.csv", csv.attempts},
    };
    // Each produced file, once made stable, must match the golden file of the same name.
    for (const auto &[name, made] : files)
        EXPECT_TRUE(golden::matchesFile(name, stable(readAll(made))));
}

TEST_F(ExportImportTest, SpreadsheetColumnsAreFoundByTheirNames)
{
    // Image paths in the sheet are resolved against dir.path(), so this file is found as pic.png.
    fixtures::writeAll(dir.filePath("pic.png"), fixtures::imageBytes(7));
    // Headers are matched by name regardless of case, so "TOPIC", "Question Text" and "Image Path"
    // are recognised. "Struggled" reads as trouble 2, and tags are split on the semicolon and
    // trimmed. A row with only an image gets the topic "Unsorted", and the all-empty row is
    // dropped, leaving two questions.
    const QByteArray sheet = "Question Text,Image Path,TOPIC,Trouble,Tags\r\n"
                             "What is 2+2?,,Arithmetic,Struggled,\"easy; warm-up\"\r\n"
                             ",pic.png,,3,\r\n"
                             ",,,,\r\n";
    const LibraryData d = parseQuestionsCsv(sheet, dir.path());
    ASSERT_EQ(d.questions.size(), 2);
    EXPECT_EQ(d.questions[0].extractedQuestion, "What is 2+2?");
    EXPECT_EQ(d.questions[0].topic, "Arithmetic");
    EXPECT_EQ(d.questions[0].trouble, 2);
    EXPECT_EQ(d.questions[0].tags, (QStringList{"easy", "warm-up"}));
    EXPECT_FALSE(d.questions[0].hasImage());
    EXPECT_EQ(d.questions[1].imageBytes(), fixtures::imageBytes(7));
    EXPECT_EQ(d.questions[1].topic, "Unsorted");
    EXPECT_EQ(d.questions[1].trouble, 3);

    // Another image format is stored as PNG; a file that is no image is refused when read.
    {
        QImage jpeg(8, 6, QImage::Format_RGB32);
        jpeg.fill(Qt::red);
        ASSERT_TRUE(jpeg.save(dir.filePath("photo.jpg"), "JPEG"));
        fixtures::writeAll(dir.filePath("secret.png"), "not an image at all");
        // Here the header is a lowercase "image". Both files parse: the JPEG is stored as a PNG of
        // the same 8 by 6 size, while the fake PNG is only refused when its bytes are requested.
        const LibraryData e = parseQuestionsCsv("image\nphoto.jpg\nsecret.png\n", dir.path());
        ASSERT_EQ(e.questions.size(), 2);
        const QImage back = QImage::fromData(*e.questions[0].imageBytes(), "PNG");
        EXPECT_EQ(back.size(), QSize(8, 6));
        EXPECT_THROW(e.questions[1].imageBytes(), PortabilityError);
    }

    // A missing image file, unlike a bad one, is refused at parse time.
    const QList<QPair<const char *, QByteArray>> refused{
        {"no usable column", "Note,Topic\r\nx,y\r\n"},
        {"missing image", "image\r\nnot-there.png\r\n"},
        {"empty", ""},
    };
    for (const auto &c : refused)
        EXPECT_THROW(parseQuestionsCsv(c.second, dir.path()), PortabilityError) << c.first;
}

TEST_F(ExportImportTest, FlashcardPackageHoldsACompleteCollection)
{
    const QString out = dir.filePath("lernox.apkg");
    exportApkg(library, out, noProgress());
    // The package is a zip holding the collection database and a "media" JSON map from zip entry
    // names to file names.
    ZipReader zip(out);
    const ZipEntry *collection = zip.find("collection.anki2");
    const ZipEntry *media = zip.find("media");
    ASSERT_NE(collection, nullptr);
    ASSERT_NE(media, nullptr);
    const QJsonObject mediaMap = QJsonDocument::fromJson(zip.read(*media, 1 << 20)).object();
    EXPECT_EQ(mediaMap.size(), 4) << "one file per question with an image";
    for (auto it = mediaMap.begin(); it != mediaMap.end(); ++it) {
        const ZipEntry *file = zip.find(it.key());
        ASSERT_NE(file, nullptr) << it.key().toStdString();
        // Media file names have the form "lernox-<uuid>.png". Skipping the 7 characters of
        // "lernox-" and taking the next 36 gives the question id, and that question's image bytes
        // must equal the zip entry.
        const QString id = it.value().toString().mid(7, 36);
        for (const QuestionRow &q : library.questions) {
            if (q.id.toString(QUuid::WithoutBraces) == id) {
                EXPECT_EQ(zip.read(*file, 1 << 20), q.imageBytes());
            }
        }
    }
    const QString dbPath = dir.filePath("collection.anki2");
    // The database is copied out to a real file so that SQLite can open it read-only.
    fixtures::writeAll(dbPath, zip.read(*collection, 64 << 20));

    SqliteDb db(dbPath, SqliteDb::Mode::ReadOnly);
    EXPECT_EQ(db.scalar("PRAGMA integrity_check").toString(), "ok");
    // Every table and column the collection format needs, in its order.
    const QList<QPair<QString, QStringList>> tables{
        {"col", {"id", "crt", "mod", "scm", "ver", "dty", "usn", "ls", "conf", "models", "decks", "dconf", "tags"}},
        {"notes", {"id", "guid", "mid", "mod", "usn", "tags", "flds", "sfld", "csum", "flags", "data"}},
        {"cards",
         {"id", "nid", "did", "ord", "mod", "usn", "type", "queue", "due", "ivl", "factor", "reps", "lapses", "left",
          "odue", "odid", "flags", "data"}},
        {"revlog", {"id", "cid", "usn", "ease", "ivl", "lastIvl", "factor", "time", "type"}},
        {"graves", {"usn", "oid", "type"}},
    };
    for (const auto &t : tables) {
        SqliteStatement s(db, QString("PRAGMA table_info(%1)").arg(t.first));
        QStringList columns;
        while (s.step())
            columns.append(s.text(1));
        EXPECT_EQ(columns, t.second) << t.first.toStdString();
    }
    // The ver value and the JSON columns models, decks, dconf and conf are read from col and
    // checked below.
    EXPECT_EQ(db.scalar("SELECT ver FROM col").toInt(), 11);
    const QJsonObject models =
        QJsonDocument::fromJson(db.scalar("SELECT models FROM col").toString().toUtf8()).object();
    const QJsonObject decks = QJsonDocument::fromJson(db.scalar("SELECT decks FROM col").toString().toUtf8()).object();
    const QJsonObject dconf = QJsonDocument::fromJson(db.scalar("SELECT dconf FROM col").toString().toUtf8()).object();
    const QJsonObject conf = QJsonDocument::fromJson(db.scalar("SELECT conf FROM col").toString().toUtf8()).object();
    ASSERT_EQ(models.size(), 1);
    const QJsonObject model = models.begin().value().toObject();
    // The model's numeric id must equal its key in the models object. It is read as a double, as
    // JSON numbers are, then printed as an integer.
    EXPECT_EQ(QString::number(qint64(model.value("id").toDouble())), models.begin().key());
    // Fixed, so that a later export updates these notes rather than bringing a second note type.
    EXPECT_EQ(models.begin().key(), "1734048000000");
    EXPECT_EQ(model.value("flds").toArray().size(), 6);
    EXPECT_EQ(model.value("tmpls").toArray().size(), 1);
    for (const char *key : {"qfmt", "afmt"})
        EXPECT_FALSE(model.value("tmpls").toArray().at(0).toObject().value(key).toString().isEmpty());
    // Deck options group "1" must exist, and the settings must point the current model at the one
    // note type.
    EXPECT_TRUE(dconf.contains("1"));
    EXPECT_EQ(conf.value("curModel").toString(), models.begin().key());
    EXPECT_EQ(db.scalar("SELECT count(*) FROM notes").toInt(), 6);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM cards").toInt(), 6);
    // No note may use another note type, and a LEFT JOIN must find no card without its note.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM notes WHERE mid != " + models.begin().key()).toInt(), 0);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM cards c LEFT JOIN notes n ON n.id = c.nid WHERE n.id IS NULL").toInt(),
              0);
    SqliteStatement cards(db, "SELECT DISTINCT did FROM cards");
    // Whatever deck ids the cards use, each one must name the Lernox deck in the decks JSON.
    while (cards.step()) {
        const QJsonObject deck = decks.value(QString::number(cards.integer(0))).toObject();
        EXPECT_EQ(deck.value("name").toString(), "Lernox");
    }
    // Notes ordered by id must line up with library.questions, so note ids must follow library
    // order.
    SqliteStatement notes(db, "SELECT flds, sfld, csum, tags, guid FROM notes ORDER BY id");
    int i = 0;
    QSet<QString> guids;
    while (notes.step()) {
        const QuestionRow &q = library.questions[i++];
        // Fields are separated by the 0x1f character. There must be six, with the image first and
        // the HTML-escaped topic third.
        const QStringList fields = notes.text(0).split(QChar(0x1f));
        ASSERT_EQ(fields.size(), 6);
        EXPECT_EQ(fields[0].isEmpty(), !q.hasImage());
        EXPECT_EQ(fields[2], q.topic.toHtmlEscaped());
        EXPECT_EQ(notes.text(1), q.extractedQuestion) << "the sort field, untrimmed";
        // The duplicate check reads the first field, the image, by its media name between spaces.
        const QString firstPlain =
            q.hasImage() ? QStringLiteral(" lernox-%1.png ").arg(q.id.toString(QUuid::WithoutBraces)) : QString();
        const QByteArray sha1 = QCryptographicHash::hash(firstPlain.toUtf8(), QCryptographicHash::Sha1);
        // csum is the first 8 hex digits of that text's SHA-1 read as a number, so it fits in 32
        // bits.
        EXPECT_EQ(notes.integer(2), qint64(sha1.toHex().left(8).toULongLong(nullptr, 16)));
        const QString tags = notes.text(3);
        // Tags are space-separated, with a space at each end, so spaces in the topic become
        // underscores. A "trouble::" tag must also be present.
        EXPECT_TRUE(tags.startsWith(' ') && tags.endsWith(' '));
        EXPECT_TRUE(tags.contains(QString(q.topic).replace(' ', '_')));
        EXPECT_TRUE(tags.contains("trouble::"));
        guids.insert(notes.text(4));
    }
    // Six distinct guids mean no two notes share one.
    EXPECT_EQ(guids.size(), 6);
}

TEST_F(ExportImportTest, CancelledExportsLeaveNoFiles)
{
    const QDir out(dir.filePath("out"));
    out.mkpath(".");
    struct Case {
        const char *what;
        std::function<void(Progress &)> run;
    };
    const QList<Case> cases{
        {"json", [&](Progress &p) { exportJson(library, out.filePath("a.json"), p); }},
        {"csv", [&](Progress &p) { exportCsv(library, out.filePath("a.csv"), p); }},
        {"apkg", [&](Progress &p) { exportApkg(library, out.filePath("a.apkg"), p); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The Progress is cancelled before the export starts, so each exporter must throw
        // Cancelled and remove anything it had begun.
        Progress p;
        p.cancel();
        EXPECT_THROW(c.run(p), Cancelled);
        // The folder is checked after every case, hidden entries included, so a leftover partial
        // or temporary file from any exporter fails the test.
        EXPECT_EQ(out.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
}

} // namespace
