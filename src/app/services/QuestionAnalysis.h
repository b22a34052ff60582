#pragma once

#include "core/CloudRecords.h"

#include <QByteArray>
#include <QCoroTask>
#include <optional>

// The cloud operations the capture sheet and the settings screen call.
// Every call throws a lernox::Error (or another std::exception) on failure.
class QuestionAnalysis {
public:
    virtual ~QuestionAnalysis() = default;
    virtual QCoro::Task<QuestionSubmission> submitQuestion(std::optional<QByteArray> imageData, QString note,
                                                           QString context, QString sourceURL, int trouble,
                                                           double durationSeconds) = 0;
    virtual QCoro::Task<> testConnection() = 0;
};
