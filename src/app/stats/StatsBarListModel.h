#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The bars of one vertical topic chart, as the screen draws them itself (rounded,
// gradient-filled) over the chart's plot area: `low` and `high` are the bar's
// ends as fractions of the plot height from its bottom.
class StatsBarListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by StatsController")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { LabelRole = Qt::UserRole + 1, ValueRole, LowRole, HighRole, ColorRole, NegativeRole, ToolTipRole };

    struct Bar {
        QString label;
        double value = 0;
        double low = 0;
        double high = 0;
        QColor color;
        QString toolTip;
        bool operator==(const Bar &) const = default;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_bars.size()); }
    const QList<Bar> &bars() const { return m_bars; }
    void setBars(const QList<Bar> &bars);
    Q_INVOKABLE QString toolTip(int row) const;

signals:
    void countChanged();

private:
    QList<Bar> m_bars;
};
