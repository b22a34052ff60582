/*
 * Exposes the figure cards to QML as a flat list model; setFigures resets it when the row count
 * changes and otherwise signals only the rows that differ.
 */
#include "StatsFigureListModel.h"

int StatsFigureListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent asks for the children of a row, and this flat list has none.
    return parent.isValid() ? 0 : int(m_figures.size());
}

QVariant StatsFigureListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Figure &f = m_figures[index.row()];
    switch (role) {
    case SymbolRole: return f.symbol;
    case ValueRole:
    case Qt::DisplayRole: return f.value;
    case CaptionRole: return f.caption;
    default: return {};
    }
}

QHash<int, QByteArray> StatsFigureListModel::roleNames() const
{
    return {{SymbolRole, "symbol"}, {ValueRole, "value"}, {CaptionRole, "caption"}};
}

void StatsFigureListModel::setFigures(const QList<Figure> &figures)
{
    // Example: going from three cards to four resets the view; three to three with only row 1
    // different emits dataChanged for row 1 alone.
    if (figures.size() != m_figures.size()) {
        beginResetModel();
        m_figures = figures;
        endResetModel();
        return;
    }
    for (qsizetype i = 0; i < figures.size(); ++i) {
        if (figures[i] == m_figures[i])
            continue;
        m_figures[i] = figures[i];
        emit dataChanged(index(int(i)), index(int(i)));
    }
}
