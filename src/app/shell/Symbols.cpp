#include "Symbols.h"

#include <QDebug>

#include <array>

namespace {

constexpr char32_t kUnknown = 0xF2D7; // help-circle

// Every symbol name the screens use, in one place.
constexpr std::array<Symbols::Entry, 49> kTable{{
    // sidebar destinations and capture
    {"sparkles", 0xF068, "auto-fix"},
    {"square.stack.3d.up", 0xF328, "layers"},
    {"square.stack.3d.up.slash", 0xF329, "layers-off"},
    {"globe.europe.africa.fill", 0xF1E7, "earth"},
    {"target", 0xF4FE, "target"},
    {"chart.xyaxis.line", 0xF12A, "chart-line"},
    {"lock.shield.fill", 0xF483, "security"},
    {"plus.viewfinder", 0xF19F, "crop-free"},
    {"viewfinder", 0xF19F, "crop-free"},
    {"plus", 0xF415, "plus"},
    {"doc.on.clipboard.fill", 0xF192, "content-paste"},
    // capture sheet, trouble levels, stopwatch
    {"checkmark", 0xF12C, "check"},
    {"tortoise", 0xF583, "walk"},
    {"tortoise.fill", 0xF583, "walk"},
    {"exclamationmark", 0xF205, "exclamation"},
    {"xmark", 0xF156, "close"},
    {"pause.fill", 0xF3E4, "pause"},
    {"play.fill", 0xF40A, "play"},
    {"timer", 0xF51B, "timer"},
    {"stopwatch", 0xF51B, "timer"},
    {"photo", 0xF2E9, "image"},
    {"bolt", 0xF241, "flash"},
    {"bolt.fill", 0xF241, "flash"},
    {"bolt.circle.fill", 0xF241, "flash"},
    // messages and states
    {"exclamationmark.triangle", 0xF02A, "alert-outline"},
    {"exclamationmark.triangle.fill", 0xF026, "alert"},
    {"exclamationmark.circle.fill", 0xF028, "alert-circle"},
    {"xmark.circle.fill", 0xF159, "close-circle"},
    {"xmark.octagon.fill", 0xF15C, "close-octagon"},
    {"checkmark.circle", 0xF5E1, "check-circle-outline"},
    {"checkmark.circle.fill", 0xF5E0, "check-circle"},
    {"checkmark.seal", 0xF565, "verified"},
    {"checkmark.seal.fill", 0xF565, "verified"},
    {"hand.raised.fill", 0xF666, "stop-circle"},
    {"lock.trianglebadge.exclamationmark", 0xF33E, "lock"},
    // account gate, library, bank, stats, admin
    {"function", 0xF295, "function"},
    {"wand.and.stars", 0xF068, "auto-fix"},
    {"trash", 0xF1C0, "delete"},
    {"arrow.clockwise", 0xF450, "refresh"},
    {"person.2", 0xF00F, "account-multiple-outline"},
    {"chart.bar.fill", 0xF128, "chart-bar"},
    {"chart.bar.xaxis", 0xF41F, "poll"},
    {"chart.line.uptrend.xyaxis", 0xF535, "trending-up"},
    {"magnifyingglass", 0xF349, "magnify"},
    // the enlarged question image
    {"plus.magnifyingglass", 0xF34B, "magnify-plus"},
    {"minus.magnifyingglass", 0xF34A, "magnify-minus"},
    {"arrow.up.left.and.arrow.down.right", 0xF616, "arrow-expand"},
    {"gearshape", 0xF493, "settings"},
    {"rectangle.portrait.and.arrow.right", 0xF343, "logout"},
}};

} // namespace

char32_t Symbols::codePoint(const QString &symbol)
{
    const QByteArray key = symbol.toLatin1();
    for (const Entry &e : kTable) {
        if (key == e.symbol)
            return e.codePoint;
    }
    return kUnknown;
}

bool Symbols::isKnown(const QString &symbol)
{
    const QByteArray key = symbol.toLatin1();
    for (const Entry &e : kTable) {
        if (key == e.symbol)
            return true;
    }
    return false;
}

QStringList Symbols::names()
{
    QStringList out;
    for (const Entry &e : kTable)
        out.append(QString::fromLatin1(e.symbol));
    return out;
}

QString Symbols::glyph(const QString &symbol)
{
    // No name yet (a binding not evaluated so far) draws nothing; a name missing from the
    // table is a mistake in a screen, so it says so (the QML tests fail on any warning).
    if (symbol.isEmpty())
        return QString();
    if (!isKnown(symbol))
        qWarning("Symbols: unknown symbol \"%s\"", qPrintable(symbol));
    const char32_t cp = codePoint(symbol);
    return QString::fromUcs4(&cp, 1);
}
