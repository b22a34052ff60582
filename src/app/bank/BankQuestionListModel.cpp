/*
 * Serves the bank's question cards to QML. Each row is a stored question, and its card texts are
 * built on every read from its level, attempts and rate. setQuestions replaces the whole list with
 * one model reset.
 */
#include "BankQuestionListModel.h"

#include "core/Percent.h"

#include <algorithm>

int BankQuestionListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_questions.size());
}

QVariant BankQuestionListModel::data(const QModelIndex &index, int role) const
{
    // Guards the at() below against invalid, foreign or out-of-range indexes.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const GlobalBankQuestion &q = m_questions.at(index.row());
    switch (role) {
    case IdRole: return q.id;
    // The default display text is the question itself.
    case Qt::DisplayRole:
    case QuestionRole: return q.question;
    case TopicRole: return q.topic;
    case LevelTextRole: return levelText(q.communityDifficulty);
    case AttemptsTextRole: return attemptsText(q.totalAttempts);
    case RateTextRole: return cardRateText(q.successRate);
    default: return {};
    }
}

QHash<int, QByteArray> BankQuestionListModel::roleNames() const
{
    return {{IdRole, "questionId"},
            {TopicRole, "topic"},
            {QuestionRole, "question"},
            {LevelTextRole, "levelText"},
            {AttemptsTextRole, "attemptsText"},
            {RateTextRole, "rateText"}};
}

void BankQuestionListModel::setQuestions(QList<GlobalBankQuestion> questions)
{
    // Compared before the move; countChanged fires only when the number of cards differs.
    const bool countChanges = questions.size() != m_questions.size();
    beginResetModel();
    m_questions = std::move(questions);
    endResetModel();
    if (countChanges)
        emit countChanged();
}

QString BankQuestionListModel::levelText(int level)
{
    // The level is printed as given, with no clamping to 1…5.
    return QStringLiteral("Level %1/5").arg(level);
}

QString BankQuestionListModel::attemptsText(int attempts)
{
    return QStringLiteral("%1 attempts").arg(attempts);
}

QString BankQuestionListModel::cardRateText(std::optional<double> successRate)
{
    // An absent rate reads "New"; a rate present but zero still shows a percentage, whose number
    // comes from shownPercent.
    if (!successRate)
        return QStringLiteral("New");
    return QStringLiteral("%1% correct").arg(shownPercent(*successRate));
}
