#pragma once

#include <QAbstractListModel>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <vector>

class QuestionRecord;
class RelativeTime;
class StudyStore;

// The store's questions, newest first, as tiles: optionally narrowed by a search text
// and "trouble only", and cut to the first `limit` rows. Follows the store record by
// record with row-level signals; a filter change is applied as the rows that leave and
// the rows that come, so tiles that stay keep their delegates.
class QuestionListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the screens' controllers")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TopicRole,
        SubtitleRole,
        TroubleRole,
        TroubleSymbolRole, // empty for trouble 0
        TroubleWarmRole,   // the marker is drawn in the warm colour
        DurationTextRole,  // "First try: 1m 15s"
        RelativeTimeRole,
        PendingRole, // aiStatus is "pending": the spinner shows
        HasImageRole,
        ThumbnailRole, // image://thumbnail/<id>/<revision>, empty without image
        AccessibleNameRole,
        FailedRole, // the last analysis failed: the tile offers to try again
    };
    Q_ENUM(Role)

    // Above this many separate runs of changed rows a filter change resets the model:
    // one reset is cheaper for the views than thousands of small signals.
    static constexpr int maxRunsBeforeReset = 256;

    explicit QuestionListModel(StudyStore *store, RelativeTime *relativeTime = nullptr, int limit = -1,
                               QObject *parent = nullptr);
    ~QuestionListModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString search() const { return m_search; }
    void setSearch(const QString &search);
    bool troubleOnly() const { return m_troubleOnly; }
    void setTroubleOnly(bool on);
    // The locale whose case rules the search follows (default: the user's).
    void setLocale(const QLocale &locale);

    QuestionRecord *recordAt(int row) const;
    int rowOf(const QuestionRecord *question) const;
    // Every question of the store, unfiltered.
    int totalCount() const { return int(m_all.size()); }

    static QString subtitle(const QuestionRecord &q);
    static QString thumbnailUrl(const QuestionRecord &q);

signals:
    void countChanged();

private:
    struct Entry {
        QuestionRecord *record = nullptr;
        qint64 created = 0;
        QString folded; // case-folded searchable text, built on first search
        bool foldedValid = false;
        bool matches = false; // passes the filter
        bool shown = false;   // one of the model's rows
    };

    void load();
    void onInserted(QuestionRecord *q);
    void onRemoved(QuestionRecord *q);
    void onChanged(QuestionRecord *q);
    bool test(Entry &e) const;
    const QString &folded(Entry &e) const;
    QString fold(const QString &text) const;
    size_t insertPosition(qint64 created) const;
    // Makes the rows the first `limit` matching entries, announcing only the difference.
    void publish();
    Entry *entryOf(const QuestionRecord *q) const;

    QPointer<StudyStore> m_store;
    QPointer<RelativeTime> m_relativeTime;
    int m_limit = -1;
    QLocale m_locale;
    QString m_search;
    QString m_foldedSearch;
    bool m_troubleOnly = false;
    std::vector<std::unique_ptr<Entry>> m_all; // newest first, store order among equal times
    QHash<const QuestionRecord *, Entry *> m_entryOf;
    std::vector<Entry *> m_rows;
    // While publish() announces a difference, the rows are m_next[0, m_nextLength)
    // followed by m_rows[m_restStart, end).
    bool m_publishing = false;
    std::vector<Entry *> m_next;
    size_t m_nextLength = 0;
    size_t m_restStart = 0;
    // Folds the search texts in short slices while the screen is idle, so that the
    // first key typed does not fold 10,000 texts at once.
    QTimer m_warmUp;
    size_t m_warmed = 0;
};
