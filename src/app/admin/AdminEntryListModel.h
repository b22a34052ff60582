#pragma once

#include "core/CloudRecords.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

// One list of the admin dashboard (moderation, flagged accounts or users), each
// entry as the lines it shows, in the server's order.
class AdminEntryListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The admin screen owns its lists.")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    // What each list puts in the roles:
    //   moderation: title = category, trailing = createdAt, detail = reason, subtitle = "User " + userId
    //   safety:     title = userId, subtitle = status, trailing = "2 strikes", flagged = contribution blocked
    //   users:      title = name (or email), subtitle = email, trailing = labels, symbol = status symbol
    struct Entry {
        QString key;
        QString title;
        QString subtitle;
        QString detail;
        QString trailing;
        QString symbol;
        bool flagged = false;
    };
    enum Role {
        KeyRole = Qt::UserRole + 1,
        TitleRole,
        SubtitleRole,
        DetailRole,
        TrailingRole,
        SymbolRole,
        FlaggedRole
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setEntries(QList<Entry> entries);
    const QList<Entry> &entries() const { return m_entries; }

    static QList<Entry> moderationEntries(const QList<AdminModerationItem> &items);
    static QList<Entry> safetyEntries(const QList<AdminSafetyItem> &items);
    static QList<Entry> userEntries(const QList<AdminUserItem> &items);
    // "1 strike", "0 strikes", "2 strikes"
    static QString strikeText(int count);

signals:
    void countChanged();

private:
    QList<Entry> m_entries;
};
