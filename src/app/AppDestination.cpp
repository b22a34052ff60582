/*
 * Keeps one table row per destination, holding its key, title and symbol name, indexed by the enum
 * value. Lookups in both directions are answered from that table.
 */
#include "AppDestination.h"

namespace {
struct Row {
    AppDestination d;
    const char *key;
    const char *title;
    const char *symbol;
};
constexpr Row kRows[] = {
    {AppDestination::Home, "home", "Today", "sparkles"},
    {AppDestination::Library, "library", "Questions", "square.stack.3d.up"},
    {AppDestination::Bank, "bank", "Question Bank", "globe.europe.africa.fill"},
    {AppDestination::Quiz, "quiz", "Practice", "target"},
    {AppDestination::Stats, "stats", "Stats", "chart.xyaxis.line"},
    {AppDestination::Admin, "admin", "Admin", "lock.shield.fill"},
};
const Row &row(AppDestination d)
{
    // Indexes the table by the enum value, so the rows must stay in the enum's order with one row
    // per value.
    return kRows[int(d)];
}
} // namespace

namespace AppDestinations {

QList<AppDestination> all()
{
    QList<AppDestination> out;
    for (const Row &r : kRows)
        out.append(r.d);
    return out;
}

QString key(AppDestination d)
{
    return QString::fromLatin1(row(d).key);
}
QString title(AppDestination d)
{
    return QString::fromLatin1(row(d).title);
}
QString symbol(AppDestination d)
{
    return QString::fromLatin1(row(d).symbol);
}

// A linear search with an exact, case-sensitive match; an unknown or empty key gives nullopt.
std::optional<AppDestination> fromKey(const QString &key)
{
    for (const Row &r : kRows) {
        if (key == QLatin1String(r.key))
            return r.d;
    }
    return std::nullopt;
}

QList<AppDestination> visible(bool isAdmin)
{
    QList<AppDestination> out = all();
    // For non-admins Admin is removed and the rest keep the table order.
    if (!isAdmin)
        out.removeAll(AppDestination::Admin);
    return out;
}

} // namespace AppDestinations
