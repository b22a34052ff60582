#pragma once

#include <QList>
#include <QString>
#include <optional>

// The sidebar destinations, in sidebar order; a destination's title is its raw value.
enum class AppDestination { Home, Library, Bank, Quiz, Stats, Admin };

namespace AppDestinations {
QList<AppDestination> all();
QString key(AppDestination d);    // "home", "library", ...
QString title(AppDestination d);  // "Today", "Questions", ...
QString symbol(AppDestination d); // symbol name, see Symbols
std::optional<AppDestination> fromKey(const QString &key);
// The rows the sidebar lists: Admin only for admins.
QList<AppDestination> visible(bool isAdmin);
} // namespace AppDestinations
