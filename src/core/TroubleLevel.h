#pragma once

#include <QString>
#include <array>
#include <optional>

// The four trouble levels of a first try or a redo; 2 and 3 count as trouble.
namespace TroubleLevel {

struct Info {
    int level;
    const char *label;
    const char *symbol;
};

inline constexpr std::array<Info, 4> all{{
    {0, "Easy", "checkmark"},
    {1, "Slowed me", "tortoise"},
    {2, "Struggled", "exclamationmark"},
    {3, "Couldn't do it", "xmark"},
}};

inline bool isTrouble(int level)
{
    return level >= 2;
}

// Whether a try counts as a success in the question's counters: a checked answer counts as
// it was graded; without a check only "Easy" does.
inline bool isSuccess(int level, std::optional<bool> checkedCorrect = std::nullopt)
{
    return checkedCorrect ? *checkedCorrect : level == 0;
}

// Out-of-range levels read as the nearest valid one.
inline const Info &info(int level)
{
    return all[level < 0 ? 0 : (level > 3 ? 3 : level)];
}
inline QString label(int level)
{
    return QString::fromUtf8(info(level).label);
}
inline QString symbol(int level)
{
    return QString::fromLatin1(info(level).symbol);
}

} // namespace TroubleLevel
