#include "app/shell/AppDestination.h"
#include "app/shell/Symbols.h"
#include "app/theme/TavilTheme.h"
#include "app/capture/TroubleLevels.h"
#include "core/TroubleLevel.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QFontDatabase>
#include <QRawFont>
#include <gtest/gtest.h>

namespace {

const char *kFontFile = "/usr/share/fonts/truetype/materialdesignicons-webfont/materialdesignicons-webfont.ttf";

TEST(Symbols, EveryTableEntryIsAGlyphOfTheIconFont)
{
    ASSERT_TRUE(QFile::exists(kFontFile)) << "fonts-materialdesignicons-webfont is missing";
    QRawFont font(QString::fromLatin1(kFontFile), 16);
    ASSERT_TRUE(font.isValid());
    EXPECT_EQ(font.familyName(), Symbols::fontFamily());
    for (const QString &name : Symbols::names())
        EXPECT_TRUE(font.supportsCharacter(Symbols::codePoint(name))) << name.toStdString();
}

// Symbols named in C++ tables; the screens' own are checked in their files below, and
// any name that reaches the icon at run time warns when unknown (the QML tests fail on it).
TEST(Symbols, TablesNameOnlyKnownSymbols)
{
    for (AppDestination d : AppDestinations::all())
        EXPECT_TRUE(Symbols::isKnown(AppDestinations::symbol(d))) << AppDestinations::symbol(d).toStdString();
    for (const auto &level : TroubleLevel::all)
        EXPECT_TRUE(Symbols::isKnown(QString::fromLatin1(level.symbol))) << level.symbol;
}

// Every literal bound to a `name`, `symbol` or `icon` property in the screens' files, also
// on branches no test reaches.
TEST(Symbols, ScreensNameOnlyKnownSymbols)
{
    static const QRegularExpression binding(QStringLiteral(R"re(^\s*(?:name|symbol|icon)\s*:\s*(.+)$)re"),
                                            QRegularExpression::MultilineOption);
    static const QRegularExpression literal(QStringLiteral(R"re("([^"]*)")re"));
    QStringList files;
    for (QDirIterator it(QStringLiteral(LERNOX_APP_DIR), {QStringLiteral("*.qml")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        files.append(it.next());
    ASSERT_FALSE(files.isEmpty());
    int seen = 0;
    for (const QString &file : files) {
        QFile source(file);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << file.toStdString();
        const QString text = QString::fromUtf8(source.readAll());
        for (auto line = binding.globalMatch(text); line.hasNext();) {
            for (auto name = literal.globalMatch(line.next().captured(1)); name.hasNext(); ++seen) {
                const QString symbol = name.next().captured(1);
                EXPECT_TRUE(Symbols::isKnown(symbol)) << file.toStdString() << ": " << symbol.toStdString();
            }
        }
    }
    EXPECT_GT(seen, 0) << "the pattern no longer finds the screens' symbols";
}

TEST(Symbols, AnUnknownNameWarnsAndShowsTheStandIn)
{
    EXPECT_FALSE(Symbols::isKnown("no.such.symbol"));
    EXPECT_EQ(Symbols::codePoint("no.such.symbol"), char32_t(0xF2D7)); // help-circle stands in
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
            if (type == QtWarningMsg)
                warnings.append(message);
        });
    const QString standIn = Symbols::glyph(QStringLiteral("no.such.symbol"));
    const QString known = Symbols::glyph(QStringLiteral("plus"));
    const QString none = Symbols::glyph(QString());
    qInstallMessageHandler(previous);
    const char32_t helpCircle = 0xF2D7;
    EXPECT_EQ(standIn, QString::fromUcs4(&helpCircle, 1));
    EXPECT_EQ(known.toUcs4().value(0), Symbols::codePoint(QStringLiteral("plus")));
    EXPECT_TRUE(none.isEmpty());
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(QLatin1String("no.such.symbol"))) << warnings[0].toStdString();
}

// What the trouble row shows comes from the one table in core: titles and symbols in
// order, the two trouble levels in the warm colour.
TEST(TroubleLevels, RowsFollowTheCoreTable)
{
    const QVariantList rows = TroubleLevels::all();
    ASSERT_EQ(rows.size(), 4);
    for (int level = 0; level < 4; ++level) {
        const QVariantMap row = rows.at(level).toMap();
        EXPECT_EQ(row.value("level").toInt(), level);
        EXPECT_EQ(row.value("title").toString(), TroubleLevel::label(level));
        EXPECT_EQ(row.value("symbol").toString(), TroubleLevel::symbol(level));
        EXPECT_EQ(row.value("color").value<QColor>(),
                  TroubleLevel::isTrouble(level) ? TavilTheme::warm() : TavilTheme::mint());
    }
}

} // namespace
