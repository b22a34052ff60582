#pragma once

// Golden files: structured output compared with a file kept under tests/golden.
// A mismatch shows `diff -u` of the kept file against what the test made, and leaves
// the made file beside the test for a closer look. After a deliberate change:
//     LERNOX_UPDATE_GOLDEN=1 ctest -R <test>
// rewrites the kept files; review them with git diff before committing.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QString>

#ifndef LERNOX_GOLDEN_DIR
#error "LERNOX_GOLDEN_DIR must name tests/golden"
#endif

namespace golden {

// Replaces every match of pattern with "<label-N>", the same text always getting the same
// N in order of first appearance, so ids and times made at run time compare while their
// sameness (this answer names the account made above) is still checked.
inline QByteArray numbered(const QByteArray &text, const QRegularExpression &pattern, const QString &label)
{
    const QString in = QString::fromUtf8(text);
    QString out;
    QHash<QString, int> seen;
    qsizetype at = 0;
    for (auto it = pattern.globalMatch(in); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(in).mid(at, m.capturedStart() - at);
        const auto found = seen.constFind(m.captured());
        const int n = found != seen.cend() ? *found : int(seen.size()) + 1;
        seen.insert(m.captured(), n);
        out += QStringLiteral("<%1-%2>").arg(label).arg(n);
        at = m.capturedEnd();
    }
    out += QStringView(in).mid(at);
    return out.toUtf8();
}

inline ::testing::AssertionResult matchesFile(const QString &name, const QByteArray &actual)
{
    const QString goldenPath = QStringLiteral(LERNOX_GOLDEN_DIR "/") + name;
    if (qEnvironmentVariableIntValue("LERNOX_UPDATE_GOLDEN") == 1) {
        QDir().mkpath(QFileInfo(goldenPath).absolutePath());
        QFile out(goldenPath);
        if (!out.open(QIODevice::WriteOnly) || out.write(actual) != actual.size())
            return ::testing::AssertionFailure() << "cannot write " << goldenPath.toStdString();
        return ::testing::AssertionSuccess();
    }
    QFile kept(goldenPath);
    if (!kept.open(QIODevice::ReadOnly))
        return ::testing::AssertionFailure()
            << goldenPath.toStdString() << " is missing; make it with LERNOX_UPDATE_GOLDEN=1 and review it";
    const QByteArray expected = kept.readAll();
    if (expected == actual)
        return ::testing::AssertionSuccess();

    const QString madePath = QDir::current().filePath(QStringLiteral("golden-actual/") + name);
    QDir().mkpath(QFileInfo(madePath).absolutePath());
    QFile made(madePath);
    if (made.open(QIODevice::WriteOnly))
        made.write(actual);
    made.close();
    QProcess diff;
    diff.start(QStringLiteral("diff"), {QStringLiteral("-u"), goldenPath, madePath});
    diff.waitForFinished(10'000);
    QByteArray shown = diff.readAllStandardOutput();
    if (shown.size() > 20'000)
        shown = shown.left(20'000) + "\n[diff cut at 20,000 bytes]\n";
    return ::testing::AssertionFailure()
        << name.toStdString() << " differs from its golden file (- kept, + made):\n"
        << shown.toStdString() << "\nIf the change is meant, rerun with LERNOX_UPDATE_GOLDEN=1 and review git diff.";
}

} // namespace golden
