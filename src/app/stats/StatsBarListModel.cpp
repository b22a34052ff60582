/*
 * Exposes bars to QML as roles. When the count is unchanged, setBars updates rows in place so that
 * views keep their delegates; a change of count resets the model.
 */
#include "StatsBarListModel.h"

int StatsBarListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_bars.size());
}

QVariant StatsBarListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Bar &b = m_bars[index.row()];
    switch (role) {
    case LabelRole:
    case Qt::DisplayRole: return b.label;
    case ValueRole: return b.value;
    case LowRole: return b.low;
    case HighRole: return b.high;
    case ColorRole: return b.color;
    // Derived from value rather than stored, so a bar of -0.5 reports true.
    case NegativeRole: return b.value < 0;
    case ToolTipRole: return b.toolTip;
    default: return {};
    }
}

QHash<int, QByteArray> StatsBarListModel::roleNames() const
{
    return {{LabelRole, "label"}, {ValueRole, "value"},       {LowRole, "low"},        {HighRole, "high"},
            {ColorRole, "color"}, {NegativeRole, "negative"}, {ToolTipRole, "toolTip"}};
}

void StatsBarListModel::setBars(const QList<Bar> &bars)
{
    // Five bars replaced by five with only the third different emit one dataChanged for row 2 and
    // no countChanged; five replaced by six reset the whole model.
    if (bars.size() != m_bars.size()) {
        beginResetModel();
        m_bars = bars;
        endResetModel();
        emit countChanged();
        return;
    }
    for (qsizetype i = 0; i < bars.size(); ++i) {
        if (bars[i] == m_bars[i])
            continue;
        m_bars[i] = bars[i];
        emit dataChanged(index(int(i)), index(int(i)));
    }
}

QString StatsBarListModel::toolTip(int row) const
{
    return row >= 0 && row < m_bars.size() ? m_bars[row].toolTip : QString();
}
