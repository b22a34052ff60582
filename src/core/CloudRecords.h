/*
 * Plain records for the cloud function's replies: bank questions, a submitted question, an answer
 * grade, and an administrator overview that gathers totals with user, moderation and safety lists.
 * They carry no behaviour, and an unset member reads as zero, false or empty.
 */
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Reply records of the cloud function: plain values, decoded once (src/cloud) and handed on.

struct GlobalBankQuestion {
    QString id;
    QString question;
    QString topic;
    QString subtopic;
    int difficulty = 0;
    QStringList tags;
    double score = 0;
    int communityDifficulty = 0;
    int totalAttempts = 0;
    // Optional, unlike the counters above, so a missing figure is told apart from a real zero.
    std::optional<double> successRate;
    std::optional<double> averageSeconds;
};

struct QuestionSubmission {
    QString question;
    QString topic;
    QString subtopic;
    int difficulty = 0;
    QStringList tags;
    QList<double> embedding;
    QString globalQuestionID;
    bool alreadyInBank = false;
};

struct AnswerGrade {
    bool correct = false;
    QString feedback;
};

struct AdminUserItem {
    QString id;
    QString email;
    QString name;
    QStringList labels;
    bool status = false;
    QString createdAt;
};

struct AdminModerationItem {
    QString id;
    QString userId;
    QString category;
    QString reason;
    QString createdAt;
};

struct AdminSafetyItem {
    QString userId;
    int strikeCount = 0;
    QString status;
    bool contributionBlocked = false;
};

struct AdminOverview {
    int userCount = 0;
    int activeSubscriptions = 0;
    double estimatedMonthlyRevenue = 0;
    double availableBalance = 0;
    // The overview holds the item records above by value, one list per kind.
    QList<AdminUserItem> users;
    QList<AdminModerationItem> moderation;
    QList<AdminSafetyItem> safety;
};
