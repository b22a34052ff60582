/*
 * Declares the list model behind the bank's result cards, which exposes per-question texts through
 * named roles and a count property.
 */
#pragma once

#include "core/CloudRecords.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>
#include <optional>

// The cards of the question bank: the last successful search, in the server's order.
class BankQuestionListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The bank screen owns its cards.")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    // Roles start after Qt::UserRole; roleNames maps IdRole to "questionId", not "id".
    enum Role { IdRole = Qt::UserRole + 1, TopicRole, QuestionRole, LevelTextRole, AttemptsTextRole, RateTextRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Replaces all cards in one reset; taken by value so a result list can be moved in.
    void setQuestions(QList<GlobalBankQuestion> questions);
    const QList<GlobalBankQuestion> &questions() const { return m_questions; }

    // "Level 3/5"
    static QString levelText(int level);
    // "12 attempts"
    static QString attemptsText(int attempts);
    // "New" without a rate, else "66% correct".
    static QString cardRateText(std::optional<double> successRate);

signals:
    void countChanged();

private:
    // Kept as the server's records; the display strings are derived at read time.
    QList<GlobalBankQuestion> m_questions;
};
