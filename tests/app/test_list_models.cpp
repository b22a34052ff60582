// Every list model of the app driven through its setter under Qt's model tester,
// which fails fatally on any broken index, row count or change announcement.
#include "app/admin/AdminEntryListModel.h"
#include "app/bank/BankQuestionListModel.h"
#include "app/stats/StatsBarListModel.h"
#include "app/stats/StatsFigureListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <functional>

namespace {

// Sizes the models go through in turn: growing from empty, shrinking, the same
// size with changed rows, the same rows again, and back to empty.
const QList<QList<int>> kSequences{
    {0, 3, 3, 5, 1, 0},
    {4, 4, 4, 2, 2, 6},
    {1, 0, 1, 0},
};

QStringList column(const QAbstractItemModel &model, int role)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        out.append(model.data(model.index(r, 0), role).toString());
    return out;
}

// Row i of step `step` is named so that a repeated size still changes some rows:
// odd steps keep the names of the step before, even steps rename the first row.
QString nameOf(int step, int i)
{
    return QStringLiteral("row %1.%2").arg(i).arg(i == 0 ? step / 2 : 0);
}

struct Case {
    const char *name;
    std::function<QAbstractItemModel *()> make;
    std::function<void(QAbstractItemModel *, const QStringList &)> set;
    bool countSignal; // whether the model announces its count to QML
};

const QList<Case> &cases()
{
    static const QList<Case> all{
        {"admin entries", [] { return new AdminEntryListModel; },
         [](QAbstractItemModel *m, const QStringList &names) {
             QList<AdminEntryListModel::Entry> entries;
             for (const QString &n : names) {
                 AdminEntryListModel::Entry entry;
                 entry.key = entry.title = n;
                 entries.append(entry);
             }
             static_cast<AdminEntryListModel *>(m)->setEntries(entries);
         },
         true},
        {"bank questions", [] { return new BankQuestionListModel; },
         [](QAbstractItemModel *m, const QStringList &names) {
             QList<GlobalBankQuestion> questions;
             for (const QString &n : names) {
                 GlobalBankQuestion q;
                 q.id = n;
                 q.question = n;
                 questions.append(q);
             }
             static_cast<BankQuestionListModel *>(m)->setQuestions(questions);
         },
         true},
        {"stats bars", [] { return new StatsBarListModel; },
         [](QAbstractItemModel *m, const QStringList &names) {
             QList<StatsBarListModel::Bar> bars;
             for (const QString &n : names) {
                 StatsBarListModel::Bar bar;
                 bar.label = n;
                 bar.value = double(n.size());
                 bar.high = 0.5;
                 bars.append(bar);
             }
             static_cast<StatsBarListModel *>(m)->setBars(bars);
         },
         true},
        {"stats figures", [] { return new StatsFigureListModel; },
         [](QAbstractItemModel *m, const QStringList &names) {
             QList<StatsFigureListModel::Figure> figures;
             for (const QString &n : names) {
                 StatsFigureListModel::Figure figure;
                 figure.value = figure.caption = n;
                 figures.append(figure);
             }
             static_cast<StatsFigureListModel *>(m)->setFigures(figures);
         },
         false},
    };
    return all;
}

TEST(ListModels, StayConsistentThroughEveryChange)
{
    for (const Case &c : cases()) {
        for (const QList<int> &sizes : kSequences) {
            SCOPED_TRACE(c.name);
            std::unique_ptr<QAbstractItemModel> model(c.make());
            QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
            std::unique_ptr<QSignalSpy> counts;
            if (c.countSignal)
                counts = std::make_unique<QSignalSpy>(model.get(), SIGNAL(countChanged()));
            int previous = 0;
            int expectedCountSignals = 0;
            for (int step = 0; step < sizes.size(); ++step) {
                QStringList names;
                for (int i = 0; i < sizes[step]; ++i)
                    names.append(nameOf(step, i));
                c.set(model.get(), names);
                EXPECT_EQ(column(*model, Qt::DisplayRole), names) << "step " << step;
                // Children of a row would make a list view treat it as a tree.
                if (!names.isEmpty()) {
                    EXPECT_EQ(model->rowCount(model->index(0, 0)), 0);
                }
                EXPECT_FALSE(model->index(sizes[step], 0).isValid());
                if (!names.isEmpty()) {
                    EXPECT_FALSE(model->data(model->index(0, 0), Qt::UserRole + 100).isValid());
                }
                if (sizes[step] != previous)
                    ++expectedCountSignals;
                previous = sizes[step];
            }
            if (counts) {
                EXPECT_EQ(counts->count(), expectedCountSignals);
            }
        }
    }
}

// Rows that keep their place change in place: an unchanged row sends nothing,
// a changed one sends exactly its own row, and nothing is reset.
TEST(ListModels, StatsModelsChangeRowsInPlace)
{
    for (const Case &c : cases()) {
        if (QByteArray(c.name).startsWith("stats") == false)
            continue;
        SCOPED_TRACE(c.name);
        std::unique_ptr<QAbstractItemModel> model(c.make());
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        c.set(model.get(), {"a", "b", "c"});
        QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        c.set(model.get(), {"a", "b", "c"});
        EXPECT_EQ(changed.count(), 0);
        c.set(model.get(), {"a", "bb", "c"});
        ASSERT_EQ(changed.count(), 1);
        EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 1);
        EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>().row(), 1);
        EXPECT_EQ(resets.count(), 0);
        EXPECT_EQ(column(*model, Qt::DisplayRole), (QStringList{"a", "bb", "c"}));
    }
}

} // namespace
