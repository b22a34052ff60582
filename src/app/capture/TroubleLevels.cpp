/*
 * Turns each entry of TroubleLevel's table into a map for QML, in table order; all() builds each
 * row from the same title, symbol and color lookups that QML can also call one level at a time.
 */
#include "TroubleLevels.h"

#include "TavilTheme.h"
#include "core/TroubleLevel.h"

#include <QVariantMap>

QVariantList TroubleLevels::all()
{
    QVariantList rows;
    for (const TroubleLevel::Info &info : TroubleLevel::all) {
        rows.append(QVariantMap{{QStringLiteral("level"), info.level},
                                {QStringLiteral("title"), title(info.level)},
                                {QStringLiteral("symbol"), symbol(info.level)},
                                {QStringLiteral("color"), color(info.level)}});
    }
    return rows;
}

QString TroubleLevels::title(int level)
{
    return TroubleLevel::label(level);
}

QString TroubleLevels::symbol(int level)
{
    return TroubleLevel::symbol(level);
}

QColor TroubleLevels::color(int level)
{
    // Only levels that isTrouble accepts get the warm colour; every other level gets mint.
    return TroubleLevel::isTrouble(level) ? TavilTheme::warm() : TavilTheme::mint();
}
