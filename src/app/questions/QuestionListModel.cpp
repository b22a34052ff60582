/*
 * Lists store questions newest first as tiles, filtered by case-folded search text and a
 * trouble-only flag, optionally capped at a row limit. Every record has an owned Entry in m_all,
 * ordered newest first and found through m_entryOf; m_rows is the shown subset in the same order.
 * Filter, locale and store changes update each entry's matches flag and then call publish, which
 * compares the wanted rows with the shown flags and emits runs of row inserts and removals, or one
 * reset when there are too many runs. While publish is emitting, rowCount and recordAt read a view
 * spliced from the new and old rows, so views asking mid-signal see what has been announced.
 */
#include "QuestionListModel.h"

#include "core/AiStatus.h"

#include "RelativeTime.h"
#include "store/QuestionRecord.h"
#include "core/StudyDuration.h"
#include "core/TroubleLevel.h"
#include "store/StudyStore.h"

#include <algorithm>

QuestionListModel::QuestionListModel(StudyStore *store, RelativeTime *relativeTime, int limit, QObject *parent) :
    QAbstractListModel(parent), m_store(store), m_relativeTime(relativeTime), m_limit(limit)
{
    load();
    // Interval 0 fires once per event-loop turn; each tick folds up to 256 entries, so 600 take
    // three ticks of 256, 256 and 88, and the timer then stops.
    m_warmUp.setInterval(0);
    connect(&m_warmUp, &QTimer::timeout, this, [this] {
        const size_t end = std::min(m_all.size(), m_warmed + 256);
        for (; m_warmed < end; ++m_warmed)
            folded(*m_all[m_warmed]);
        if (m_warmed >= m_all.size())
            m_warmUp.stop();
    });
    // Only an unlimited model warms up, and only when there is something to fold.
    if (m_limit < 0 && !m_all.empty())
        m_warmUp.start();
    if (m_store) {
        connect(m_store, &StudyStore::questionInserted, this, &QuestionListModel::onInserted);
        connect(m_store, &StudyStore::questionRemoved, this, &QuestionListModel::onRemoved);
        connect(m_store, &StudyStore::questionChanged, this, &QuestionListModel::onChanged);
    }
    if (m_relativeTime) {
        connect(m_relativeTime, &RelativeTime::tick, this, [this] {
            // A tick refreshes only the relative-time role, across every shown row.
            if (!m_rows.empty())
                emit dataChanged(index(0), index(int(m_rows.size()) - 1), {RelativeTimeRole});
        });
    }
}

QuestionListModel::~QuestionListModel() = default;

void QuestionListModel::load()
{
    if (!m_store)
        return;
    // insertPosition's binary search expects m_all newest first, so the load keeps the store's
    // newest-first order.
    const QList<QuestionRecord *> questions = m_store->questions(StudyStore::Order::NewestFirst);
    m_all.reserve(size_t(questions.size()));
    m_rows.reserve(size_t(m_limit >= 0 ? std::min<qsizetype>(m_limit, questions.size()) : questions.size()));
    m_entryOf.reserve(questions.size());
    for (QuestionRecord *q : questions) {
        auto e = std::make_unique<Entry>();
        e->record = q;
        e->created = q->createdAt().toMSecsSinceEpoch();
        e->matches = test(*e);
        // With a limit, the first m_limit matching entries become rows; later matches stay unshown
        // until publish makes room.
        if (e->matches && (m_limit < 0 || int(m_rows.size()) < m_limit)) {
            e->shown = true;
            m_rows.push_back(e.get());
        }
        // Non-matching records get entries too, so a filter change can bring them in without
        // asking the store.
        m_entryOf.insert(q, e.get());
        m_all.push_back(std::move(e));
    }
}

int QuestionListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // Mid-publish the count is the new rows already announced plus the old rows not yet handled:
    // with 5 old rows and the first 2 removed, m_nextLength is 0 and m_restStart 2, giving 3.
    if (m_publishing)
        return int(m_nextLength + (m_rows.size() - m_restStart));
    return int(m_rows.size());
}

QuestionRecord *QuestionListModel::recordAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    if (m_publishing) {
        const size_t r = size_t(row);
        // A row below m_nextLength comes from the new list; beyond it, from the old list starting
        // at m_restStart.
        return r < m_nextLength ? m_next[r]->record : m_rows[m_restStart + r - m_nextLength]->record;
    }
    return m_rows[size_t(row)]->record;
}

int QuestionListModel::rowOf(const QuestionRecord *question) const
{
    // A linear scan through recordAt, so it also answers correctly mid-publish.
    for (int r = 0, n = rowCount(); r < n; ++r) {
        if (recordAt(r) == question)
            return r;
    }
    return -1;
}

QString QuestionListModel::subtitle(const QuestionRecord &q)
{
    // The subtopic wins, then the note; the status text shows only when both are empty.
    if (!q.subtopic().isEmpty())
        return q.subtopic();
    if (!q.note().isEmpty())
        return q.note();
    // A failed analysis says so rather than looking as if it were still running.
    if (AiStatus::isFailed(q.aiStatus()))
        return QStringLiteral("Analysis failed");
    return QStringLiteral("Being analysed…");
}

QString QuestionListModel::thumbnailUrl(const QuestionRecord &q)
{
    if (!q.hasImage())
        return {};
    // The image revision is part of the URL, so a new image gives a new URL and views request it
    // again.
    return QStringLiteral("image://thumbnail/%1/%2").arg(q.idString()).arg(q.imageRevision());
}

QVariant QuestionListModel::data(const QModelIndex &index, int role) const
{
    const QuestionRecord *q = recordAt(index.row());
    // Out-of-range rows and any column but 0 give an empty value.
    if (!q || index.column() != 0)
        return {};
    switch (role) {
    case IdRole: return q->idString();
    case Qt::DisplayRole:
    case TopicRole: return q->topic();
    case SubtitleRole: return subtitle(*q);
    case TroubleRole: return q->trouble();
    case TroubleSymbolRole:
        // A level counted as trouble gets one symbol, a level of exactly 1 another, anything else
        // none.
        return TroubleLevel::isTrouble(q->trouble())
            ? QStringLiteral("exclamationmark.circle.fill")
            : (q->trouble() == 1 ? QStringLiteral("tortoise.fill") : QString());
    case TroubleWarmRole: return TroubleLevel::isTrouble(q->trouble());
    case DurationTextRole: return QStringLiteral("First try: ") + studyDuration(q->durationSeconds());
    case RelativeTimeRole:
        // Without the shared RelativeTime the static form is used against the current UTC time.
        return m_relativeTime ? m_relativeTime->text(q->createdAt())
                              : RelativeTime::text(q->createdAt(), QDateTime::currentDateTimeUtc());
    case PendingRole: return q->aiStatus() == QLatin1String("pending");
    case HasImageRole: return q->hasImage();
    case ThumbnailRole: return thumbnailUrl(*q);
    case AccessibleNameRole: return q->topic() + QStringLiteral(", ") + subtitle(*q);
    case FailedRole: return AiStatus::isFailed(q->aiStatus());
    default: return {};
    }
}

QHash<int, QByteArray> QuestionListModel::roleNames() const
{
    return {
        {IdRole, "questionId"},
        {TopicRole, "topic"},
        {SubtitleRole, "subtitle"},
        {TroubleRole, "trouble"},
        {TroubleSymbolRole, "troubleSymbol"},
        {TroubleWarmRole, "troubleWarm"},
        {DurationTextRole, "durationText"},
        {RelativeTimeRole, "relativeTime"},
        {PendingRole, "pending"},
        {HasImageRole, "hasImage"},
        {ThumbnailRole, "thumbnail"},
        {AccessibleNameRole, "accessibleName"},
        {FailedRole, "failed"},
    };
}

QString QuestionListModel::fold(const QString &text) const
{
    // Simple case folding, with the dotted and dotless i of Turkish and Azerbaijani
    // mapped first, where capital I pairs with ı and İ with i.
    const QLocale::Language lang = m_locale.language();
    if (lang == QLocale::Turkish || lang == QLocale::Azerbaijani) {
        QString t = text;
        t.replace(QChar(0x0130), QLatin1Char('i'));
        t.replace(QLatin1Char('I'), QChar(0x0131));
        return t.toCaseFolded();
    }
    return text.toCaseFolded();
}

const QString &QuestionListModel::folded(Entry &e) const
{
    // Folded text is computed on first need and cached; setLocale and onChanged clear the cache.
    if (!e.foldedValid) {
        e.folded = fold(e.record->searchableText());
        e.foldedValid = true;
    }
    return e.folded;
}

bool QuestionListModel::test(Entry &e) const
{
    // The trouble test runs first; an empty search then matches without folding the record's text.
    if (m_troubleOnly && !TroubleLevel::isTrouble(e.record->trouble()))
        return false;
    if (m_search.isEmpty())
        return true;
    return folded(e).contains(m_foldedSearch);
}

void QuestionListModel::setLocale(const QLocale &locale)
{
    m_locale = locale;
    // A new locale can fold differently, so every cached fold, the folded search and every match
    // are redone.
    for (auto &e : m_all)
        e->foldedValid = false;
    m_foldedSearch = fold(m_search);
    for (auto &e : m_all)
        e->matches = test(*e);
    publish();
}

void QuestionListModel::setSearch(const QString &search)
{
    if (search == m_search)
        return;
    const QString previous = m_foldedSearch;
    // Narrowing needs a non-empty previous search: "tri" to "trig" retests only entries that
    // matched, while "trig" to "tri" or unrelated text retests all.
    const bool narrowing = !m_search.isEmpty();
    m_search = search;
    m_foldedSearch = fold(search);
    // A search that contains the previous one can only keep fewer records.
    if (narrowing && m_foldedSearch.contains(previous)) {
        for (auto &e : m_all) {
            if (e->matches)
                e->matches = test(*e);
        }
    } else {
        for (auto &e : m_all)
            e->matches = test(*e);
    }
    publish();
}

void QuestionListModel::setTroubleOnly(bool on)
{
    if (on == m_troubleOnly)
        return;
    m_troubleOnly = on;
    // Turning the flag on can only drop entries, so only matches are retested; turning it off can
    // only add, so only non-matches are.
    for (auto &e : m_all) {
        if (on ? e->matches : !e->matches)
            e->matches = test(*e);
    }
    publish();
}

size_t QuestionListModel::insertPosition(qint64 created) const
{
    // After every record at least as new: equal times keep the store's order.
    const auto it = std::partition_point(m_all.begin(), m_all.end(),
                                         [created](const std::unique_ptr<Entry> &e) { return e->created >= created; });
    // E.g. times 50, 40, 40, 30 and a new 40: the partition point is index 3, after both 40s.
    return size_t(it - m_all.begin());
}

QuestionListModel::Entry *QuestionListModel::entryOf(const QuestionRecord *q) const
{
    return m_entryOf.value(q, nullptr);
}

void QuestionListModel::onInserted(QuestionRecord *q)
{
    // A record already listed is ignored, so a duplicate insert signal adds nothing.
    if (entryOf(q))
        return;
    auto e = std::make_unique<Entry>();
    e->record = q;
    e->created = q->createdAt().toMSecsSinceEpoch();
    e->matches = test(*e);
    m_entryOf.insert(q, e.get());
    m_all.insert(m_all.begin() + qsizetype(insertPosition(e->created)), std::move(e));
    publish();
}

void QuestionListModel::onRemoved(QuestionRecord *q)
{
    Entry *e = entryOf(q);
    if (!e)
        return;
    // The row is unpublished while the entry still exists, since publish walks m_all and m_rows
    // still points to it; only then is the entry erased and freed.
    e->matches = false;
    publish();
    m_entryOf.remove(q);
    m_all.erase(
        std::find_if(m_all.begin(), m_all.end(), [e](const std::unique_ptr<Entry> &x) { return x.get() == e; }));
}

void QuestionListModel::onChanged(QuestionRecord *q)
{
    Entry *e = entryOf(q);
    if (!e)
        return;
    const qint64 created = q->createdAt().toMSecsSinceEpoch();
    if (created != e->created) {
        // A new time moves the record: out of the rows, to its place, and back.
        e->matches = false;
        // Publishing the removal before moving keeps m_rows in m_all order, which publish's walk
        // relies on.
        publish();
        auto it =
            std::find_if(m_all.begin(), m_all.end(), [e](const std::unique_ptr<Entry> &x) { return x.get() == e; });
        std::unique_ptr<Entry> moved = std::move(*it);
        m_all.erase(it);
        moved->created = created;
        m_all.insert(m_all.begin() + qsizetype(insertPosition(created)), std::move(moved));
    }
    const bool wasShown = e->shown;
    e->foldedValid = false;
    // The changed record is retested from fresh text; publish then inserts or removes its row if
    // the outcome changed.
    e->matches = test(*e);
    publish();
    // Only a row shown before and after gets dataChanged; a row that appeared or vanished was
    // already announced by publish.
    if (wasShown && e->shown) {
        const int row = rowOf(q);
        emit dataChanged(index(row), index(row));
    }
}

void QuestionListModel::publish()
{
    // What the rows should be, and how many separate runs of change lead there.
    m_next.clear();
    // A run is a stretch of same-kind changes; a kept row ends it, while entries neither wanted
    // nor shown are skipped without ending it. E.g. shown A, B, C and wanted A, C, D: B's removal
    // and D's insertion make 2 runs.
    int runs = 0;
    enum { None, Removing, Inserting } run = None;
    for (const auto &e : m_all) {
        // With a limit, only the first m_limit matching entries are wanted.
        const bool want = e->matches && (m_limit < 0 || int(m_next.size()) < m_limit);
        if (want)
            m_next.push_back(e.get());
        if (!want && !e->shown)
            continue;
        const auto kind = want == e->shown ? None : (want ? Inserting : Removing);
        if (kind != None && kind != run)
            ++runs;
        run = kind;
    }
    // Nothing changes: no signal is emitted and the shown flags stay as they are.
    if (runs == 0)
        return;
    const size_t before = m_rows.size();
    auto finish = [this] {
        for (const auto &e : m_all)
            e->shown = false;
        for (Entry *e : m_rows)
            e->shown = true;
    };
    // Past the threshold one reset replaces many small row signals.
    if (runs > maxRunsBeforeReset) {
        beginResetModel();
        m_rows.swap(m_next);
        finish();
        endResetModel();
    } else {
        m_publishing = true;
        // m_nextLength counts new rows already in place, m_restStart the old rows already passed
        // or removed; rowCount and recordAt read both.
        m_nextLength = 0;
        m_restStart = 0;
        run = None;
        size_t runLength = 0;
        auto flush = [&] {
            if (runLength == 0)
                return;
            // first and last are positions in the spliced view, which begins with the m_nextLength
            // new rows.
            const int first = int(m_nextLength), last = int(m_nextLength + runLength) - 1;
            if (run == Removing) {
                beginRemoveRows({}, first, last);
                // Advancing m_restStart between begin and end makes the removed rows leave
                // rowCount.
                m_restStart += runLength;
                endRemoveRows();
            } else {
                beginInsertRows({}, first, last);
                m_nextLength += runLength;
                endInsertRows();
            }
            runLength = 0;
        };
        size_t wanted = 0;
        for (const auto &e : m_all) {
            // m_next is in m_all order, so checking its next unused element tells whether this
            // entry is wanted.
            const bool want = wanted < m_next.size() && m_next[wanted] == e.get();
            if (want)
                ++wanted;
            if (!want && !e->shown)
                continue;
            if (want && e->shown) {
                // A kept row ends the current run and sits in both lists, so both counters
                // advance.
                flush();
                ++m_nextLength;
                ++m_restStart;
                run = None;
                continue;
            }
            const auto kind = want ? Inserting : Removing;
            if (kind != run)
                flush();
            run = kind;
            ++runLength;
        }
        flush();
        // The old rows move into m_next, which is cleared below.
        m_rows.swap(m_next);
        m_publishing = false;
        // shown is rebuilt from the final rows once m_publishing is off.
        finish();
    }
    m_next.clear();
    // countChanged fires only when the number of rows changes, not on a same-size swap.
    if (m_rows.size() != before)
        emit countChanged();
}
