/*
 * Test double for PracticeCloud. Each override appends its arguments to a public list and suspends
 * on a short QCoro timer, so the caller only resumes from the event loop. It then throws
 * lernox::Error if the matching failure field is set, or returns the canned value. Tests set the
 * canned values and failures beforehand and read the recorded calls afterwards. The two
 * whileInFlight hooks run during the suspension, so a test can act while a request is pending.
 */
#pragma once

#include "core/Error.h"
#include "practice/PracticeCloud.h"

#include <QCoroTimer>
#include <QHash>
#include <chrono>
#include <functional>

// Cloud fake for one class under test: answers after a real event-loop turn,
// records every call and can fail any operation.
class FakePracticeCloud : public PracticeCloud {
public:
    struct QuizCall {
        QString query;
        int count = 0;
        QStringList excludingIDs;
    };

    // embedding
    QList<double> queryEmbedding{1, 0, 0};
    std::optional<QString> embeddingFailure;
    QStringList embeddingTexts;
    QStringList embeddingInputTypes;
    bool embeddingArrived = false;
    std::function<void()> whileEmbeddingInFlight; // runs while the request is suspended

    // globalQuiz
    QList<GlobalBankQuestion> bank;
    std::optional<QString> quizFailure;
    QList<QuizCall> quizCalls;

    // globalQuestionImage
    QHash<QString, QByteArray> images;
    QStringList failingImages; // ids whose image request fails
    QStringList imageRequests;
    // imagesInFlight rises before the wait and falls after the hook, ahead of the failure check,
    // so a failing request releases its count too. mostImagesInFlight keeps the peak value.
    int imagesInFlight = 0;
    int mostImagesInFlight = 0;
    std::function<void(const QString &)> whileImageInFlight; // runs while that request is suspended

    // gradeAnswer
    struct GradeCall {
        QString questionID;
        QString answer;
        double durationSeconds = 0;
        int trouble = 0;
    };
    QList<GradeCall> gradeCalls;
    AnswerGrade grade{true, QStringLiteral("Correct.")};
    std::optional<QString> gradeFailure;
    int gradesAnswered = 0; // replies (or failures) handed back

    QCoro::Task<QList<double>> embedding(QString text, QString inputType) override
    {
        embeddingTexts.append(text);
        embeddingInputTypes.append(inputType);
        // Takes an extra event-loop turn first, so the hook runs only after the caller has
        // suspended on this request.
        if (whileEmbeddingInFlight) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            whileEmbeddingInFlight();
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (embeddingFailure)
            throw lernox::Error(*embeddingFailure);
        // Set only on success, after the failure check.
        embeddingArrived = true;
        co_return queryEmbedding;
    }

    QCoro::Task<QList<GlobalBankQuestion>> globalQuiz(QString query, int count, QStringList excludingIDs) override
    {
        quizCalls.append({query, count, excludingIDs});
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (quizFailure)
            throw lernox::Error(*quizFailure);
        co_return bank;
    }

    QCoro::Task<QByteArray> globalQuestionImage(QString questionID) override
    {
        imageRequests.append(questionID);
        mostImagesInFlight = std::max(mostImagesInFlight, ++imagesInFlight);
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        if (whileImageInFlight)
            whileImageInFlight(questionID);
        --imagesInFlight;
        if (failingImages.contains(questionID))
            throw lernox::Error(QStringLiteral("Lernox Cloud returned an unreadable response."));
        // Without a canned image, the bytes are "png:" followed by the id.
        co_return images.value(questionID, QByteArray("png:") + questionID.toUtf8());
    }

    QCoro::Task<AnswerGrade> gradeAnswer(QString questionID, QString answer, double durationSeconds,
                                         int trouble) override
    {
        gradeCalls.append({questionID, answer, durationSeconds, trouble});
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        ++gradesAnswered;
        if (gradeFailure)
            throw lernox::Error(*gradeFailure);
        co_return grade;
    }
};
