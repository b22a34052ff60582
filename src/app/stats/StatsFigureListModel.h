#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The headline figure cards of the statistics screen: symbol, value, caption.
class StatsFigureListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by StatsController")
public:
    enum Role { SymbolRole = Qt::UserRole + 1, ValueRole, CaptionRole };

    struct Figure {
        QString symbol;
        QString value;
        QString caption;
        bool operator==(const Figure &) const = default;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Figure> &figures() const { return m_figures; }
    // Rows that keep their place change in place, so the cards are not rebuilt.
    void setFigures(const QList<Figure> &figures);

private:
    QList<Figure> m_figures;
};
