/*
 * Formats one bank question's statistics for the detail sheet and fetches its image in a coroutine
 * that may outlive the sheet. fetchImage marks a fetch running and starts runFetch, which awaits
 * the cloud and hands the bytes to setImage. setImage keeps the bytes and turns them into a data
 * URL only when they decode. The fetching and fetched flags together tell the sheet whether the
 * image failed.
 */
#include "BankQuestionDetailController.h"

#include "BankCloud.h"
#include "BankQuestionListModel.h"
#include "core/Percent.h"
#include "core/StudyDuration.h"

#include <QBuffer>
#include <QImageReader>

BankQuestionDetailController::BankQuestionDetailController(GlobalBankQuestion question, BankCloud *cloud,
                                                           QObject *parent) :
    QObject(parent),
    m_question(std::move(question)), m_cloud(cloud)
{}

QString BankQuestionDetailController::levelText() const
{
    return QStringLiteral("Community level %1/5").arg(m_question.communityDifficulty);
}

QString BankQuestionDetailController::durationText() const
{
    // Without an average time the text is empty rather than a zero duration.
    return m_question.averageSeconds ? studyDuration(*m_question.averageSeconds) : QString();
}

QString BankQuestionDetailController::rateText() const
{
    if (!m_question.successRate)
        return {};
    return QStringLiteral("%1% correct").arg(shownPercent(*m_question.successRate));
}

void BankQuestionDetailController::fetchImage()
{
    // A second call while a fetch runs is ignored, so "Try again" pressed twice sends one request.
    if (m_fetching)
        return;
    m_fetching = true;
    emit fetchingChanged();
    // Not awaited: the task runs until it first suspends, then finishes on its own.
    runFetch(this, m_cloud, m_question.id);
}

QCoro::Task<> BankQuestionDetailController::runFetch(QPointer<BankQuestionDetailController> self, BankCloud *cloud,
                                                     QString id)
{
    // Stays empty when there is no cloud or the call throws; setImage then leaves the URL empty.
    std::optional<QByteArray> bytes;
    try {
        if (cloud)
            bytes = co_await cloud->globalQuestionImage(id);
    } catch (...) {
        // No image: the sheet says it could not be loaded and offers to try again.
    }
    // self is a QPointer, so it reads null once the sheet has been deleted.
    if (!self)
        co_return; // the sheet was closed meanwhile
    self->setImage(std::move(bytes));
    self->m_fetching = false;
    // Set only here, so imageFailed stays false until the first fetch has ended.
    self->m_fetched = true;
    emit self->fetchingChanged();
}

void BankQuestionDetailController::setImage(std::optional<QByteArray> bytes)
{
    m_imageData = std::move(bytes);
    QUrl url;
    if (m_imageData && !m_imageData->isEmpty()) {
        // Only bytes that really decode become an image; the format decides the data URL's type.
        QBuffer buffer(&*m_imageData);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // An empty format means the bytes were not recognised, a null image that they did not
        // decode; a PNG gives format "png" and a URL starting "data:image/png;base64,".
        const QByteArray format = reader.format();
        if (!format.isEmpty() && !reader.read().isNull())
            url = QUrl(QStringLiteral("data:image/%1;base64,").arg(QString::fromLatin1(format)) +
                       QString::fromLatin1(m_imageData->toBase64()));
    }
    // Assigned even when empty, so a later fetch that fails clears an image shown before.
    m_imageUrl = url;
    emit imageChanged();
}
