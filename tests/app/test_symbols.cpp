#include "app/AppDestination.h"
#include "app/Symbols.h"
#include "app/TavilTheme.h"
#include "app/TroubleLevels.h"
#include "core/TroubleLevel.h"

#include <QFile>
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

TEST(Symbols, ScreensNameOnlyKnownSymbols)
{
    for (AppDestination d : AppDestinations::all())
        EXPECT_TRUE(Symbols::isKnown(AppDestinations::symbol(d))) << AppDestinations::symbol(d).toStdString();
    for (const auto &level : TroubleLevel::all)
        EXPECT_TRUE(Symbols::isKnown(QString::fromLatin1(level.symbol))) << level.symbol;
    for (const char *name : {"plus.viewfinder", "plus", "bolt.fill", "pause.fill", "play.fill", "function",
                             "exclamationmark.triangle.fill"})
        EXPECT_TRUE(Symbols::isKnown(QString::fromLatin1(name))) << name;
    EXPECT_FALSE(Symbols::isKnown("no.such.symbol"));
    EXPECT_EQ(Symbols::codePoint("no.such.symbol"), char32_t(0xF2D7)); // help-circle stands in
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

TEST(Theme, BrandColoursAsEightBitValues)
{
    EXPECT_EQ(TavilTheme::accent().rgba(), qRgb(97, 82, 245));
    EXPECT_EQ(TavilTheme::mint().rgba(), qRgb(41, 199, 173));
    EXPECT_EQ(TavilTheme::warm().rgba(), qRgb(255, 140, 82));
}

} // namespace
