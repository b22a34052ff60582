#pragma once

#include "core/CloudRecords.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class BankCloud;

// One opening of a bank question's detail sheet: its statistics and its image,
// fetched anew each time; a failed fetch leaves the image absent, without a message.
class BankQuestionDetailController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The bank screen opens the detail sheet.")
    Q_PROPERTY(QString questionId READ questionId CONSTANT)
    Q_PROPERTY(QString topic READ topic CONSTANT)
    Q_PROPERTY(QString levelText READ levelText CONSTANT)
    Q_PROPERTY(QString durationText READ durationText CONSTANT)
    Q_PROPERTY(QString rateText READ rateText CONSTANT)
    Q_PROPERTY(QUrl imageUrl READ imageUrl NOTIFY imageChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
    Q_PROPERTY(bool fetching READ fetching NOTIFY fetchingChanged)
    Q_PROPERTY(bool imageFailed READ imageFailed NOTIFY fetchingChanged)

public:
    BankQuestionDetailController(GlobalBankQuestion question, BankCloud *cloud, QObject *parent = nullptr);

    const GlobalBankQuestion &question() const { return m_question; }
    QString questionId() const { return m_question.id; }
    QString topic() const { return m_question.topic; }
    // "Community level 3/5"
    QString levelText() const;
    // The average time as a duration ("1m 15s"), empty without one.
    QString durationText() const;
    // "66% correct", empty without a rate.
    QString rateText() const;
    // A data URL of the image once fetched and readable as an image; empty until then.
    QUrl imageUrl() const { return m_imageUrl; }
    // False while fetching and after a failure.
    bool hasImage() const { return !m_imageUrl.isEmpty(); }
    // The fetch has ended without a readable image: the sheet says so and offers to try again.
    bool imageFailed() const { return m_fetched && !m_fetching && !hasImage(); }
    std::optional<QByteArray> imageData() const { return m_imageData; }
    bool fetching() const { return m_fetching; }

    // Starts the image fetch; the bank starts it when the sheet opens, "Try again" after a failure.
    Q_INVOKABLE void fetchImage();

signals:
    void imageChanged();
    void fetchingChanged();

private:
    static QCoro::Task<> runFetch(QPointer<BankQuestionDetailController> self, BankCloud *cloud, QString id);
    void setImage(std::optional<QByteArray> bytes);

    GlobalBankQuestion m_question;
    BankCloud *m_cloud = nullptr;
    std::optional<QByteArray> m_imageData;
    QUrl m_imageUrl;
    bool m_fetching = false;
    bool m_fetched = false;
};
