/*
 * Turns the admin server's three item lists into uniform display entries and serves them to QML
 * through named roles. Each static builder maps one item type onto the same seven Entry fields.
 * setEntries swaps a whole list in with one model reset, so views rebuild rather than patch single
 * rows.
 */
#include "AdminEntryListModel.h"

int AdminEntryListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows, and a valid parent, being an item, has none.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant AdminEntryListModel::data(const QModelIndex &index, int role) const
{
    // checkIndex rejects indexes of other models, rows out of range and child indexes, so the at()
    // below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Entry &e = m_entries.at(index.row());
    switch (role) {
    case KeyRole: return e.key;
    // DisplayRole falls through to the title, so a view asking for the default text shows the same
    // line.
    case Qt::DisplayRole:
    case TitleRole: return e.title;
    case SubtitleRole: return e.subtitle;
    case DetailRole: return e.detail;
    case TrailingRole: return e.trailing;
    case SymbolRole: return e.symbol;
    case FlaggedRole: return e.flagged;
    default: return {};
    }
}

QHash<int, QByteArray> AdminEntryListModel::roleNames() const
{
    return {{KeyRole, "key"},           {TitleRole, "title"},   {SubtitleRole, "subtitle"}, {DetailRole, "detail"},
            {TrailingRole, "trailing"}, {SymbolRole, "symbol"}, {FlaggedRole, "flagged"}};
}

void AdminEntryListModel::setEntries(QList<Entry> entries)
{
    // Compared before the move empties `entries`; replacing 5 entries with 5 others resets the
    // view but emits no countChanged.
    const bool countChanges = entries.size() != m_entries.size();
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
    if (countChanges)
        emit countChanged();
}

QList<AdminEntryListModel::Entry> AdminEntryListModel::moderationEntries(const QList<AdminModerationItem> &items)
{
    QList<Entry> out;
    out.reserve(items.size());
    // Fields follow Entry's order: key, title, subtitle, detail, trailing, symbol, flagged;
    // moderation rows get no symbol and are never flagged.
    for (const auto &m : items)
        out.append({m.id, m.category, QStringLiteral("User ") + m.userId, m.reason, m.createdAt, {}, false});
    return out;
}

QList<AdminEntryListModel::Entry> AdminEntryListModel::safetyEntries(const QList<AdminSafetyItem> &items)
{
    QList<Entry> out;
    out.reserve(items.size());
    // The user id is both key and title, and a blocked contribution sets flagged.
    for (const auto &s : items)
        out.append({s.userId, s.userId, s.status, {}, strikeText(s.strikeCount), {}, s.contributionBlocked});
    return out;
}

QList<AdminEntryListModel::Entry> AdminEntryListModel::userEntries(const QList<AdminUserItem> &items)
{
    QList<Entry> out;
    out.reserve(items.size());
    for (const auto &u : items) {
        // status picks both the symbol and flagged, so the two always agree.
        const QString symbol = u.status ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill");
        // A user without a name is titled by email, which then shows as both title and subtitle.
        out.append({u.id,
                    u.name.isEmpty() ? u.email : u.name,
                    u.email,
                    {},
                    u.labels.join(QStringLiteral(", ")),
                    symbol,
                    u.status});
    }
    return out;
}

QString AdminEntryListModel::strikeText(int count)
{
    // Any count other than exactly 1, negatives included, takes the plural form.
    return count == 1 ? QStringLiteral("1 strike") : QStringLiteral("%1 strikes").arg(count);
}
