/*
 * Test doubles and helpers shared by the app tests: an image encoder, a hand-released Gate, fake
 * account and question-analysis backends, and a hand-moved clock. Each fake records a call first,
 * then awaits its Gate, then throws whichever failure the test has set. A test can therefore hold
 * a request in flight, read the recorded arguments and the controller's state, and release it.
 * ManualClock hands out Clocks whose monotonic part reads its own `now`.
 */
#pragma once

#include "core/Clocks.h"

#include "app/services/AccountBackend.h"
#include "app/services/QuestionAnalysis.h"
#include "core/Error.h"
#include "net/HttpMessage.h"
#include "support/Async.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QCoroTimer>
#include <QBuffer>
#include <QImage>
#include <QTimer>
#include <chrono>
#include <functional>

// A filled image in an encoded format ("PNG", "JPEG", …).
inline QByteArray encodedImage(QSize size, QColor fill, const char *format = "PNG")
{
    // Format_RGB32 has no alpha channel, so every pixel is the opaque fill colour.
    QImage image(size, QImage::Format_RGB32);
    image.fill(fill);
    QByteArray bytes;
    // QBuffer writes straight into `bytes`, so the encoded image ends up in the returned array
    // with no temporary file.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

using test_support::runTask;
using test_support::waitFor;

// A request the test releases by hand, to look at the state while it is in flight.
class Gate : public QObject {
    Q_OBJECT
public:
    bool holding = false;
    // Completes at once when not holding; otherwise it suspends until release() emits `released`.
    // A test sets `holding` before it starts the request it wants to stop.
    QCoro::Task<> pass()
    {
        if (holding)
            co_await qCoro(this, &Gate::released);
    }
    void release()
    {
        // `holding` is cleared before the signal, so a pass() that starts after the release goes
        // straight through instead of waiting for another release.
        holding = false;
        emit released();
    }
signals:
    void released();
};

class FakeAccount : public AccountBackend {
public:
    struct Call {
        QString op, name, email, password;
    };
    // Appended before the gate is awaited, so a held request already shows in `calls`. The
    // double-press test counts on this.
    QList<Call> calls;
    std::optional<QString> failure;
    bool admin = false;
    Gate gate;

    std::optional<LernoxUser> user() const override { return m_user; }
    bool isRestoringSession() const override { return m_restoring; }
    // Ends the session restore the fake starts in (`m_restoring` stays true until this call). With
    // no user it leaves the fake signed out. Both signals fire so listeners of either property
    // update.
    void finishRestoring(std::optional<LernoxUser> u = std::nullopt)
    {
        m_user = u;
        m_restoring = false;
        emit userChanged();
        emit isRestoringSessionChanged();
    }
    void setSignedIn(bool admin = false) { finishRestoring(LernoxUser{"u1", "ann@example.org", "Ann", admin}); }

    QCoro::Task<> signIn(QString email, QString password) override
    {
        calls.append({QStringLiteral("signIn"), {}, email, password});
        co_await gate.pass();
        // The failure is thrown only after the gate, so a held request still looks in flight
        // before it fails, and `m_user` is left as it was.
        if (failure)
            throw lernox::Error(*failure);
        m_user = LernoxUser{"u1", email, "Ann", admin};
        emit userChanged();
    }
    QCoro::Task<> createAccount(QString name, QString email, QString password) override
    {
        calls.append({QStringLiteral("createAccount"), name, email, password});
        co_await gate.pass();
        if (failure)
            throw lernox::Error(*failure);
        m_user = LernoxUser{"u1", email, name, admin};
        emit userChanged();
    }
    // Neither awaits the gate nor reads `failure`, so sign-out always succeeds and clears the
    // user.
    QCoro::Task<> signOut() override
    {
        calls.append({QStringLiteral("signOut"), {}, {}, {}});
        m_user.reset();
        emit userChanged();
        co_return;
    }

private:
    std::optional<LernoxUser> m_user;
    bool m_restoring = true;
};

class FakeAnalysis : public QuestionAnalysis {
public:
    struct Call {
        std::optional<QByteArray> imageData;
        QString note, context, sourceURL;
        int trouble = 0;
        double durationSeconds = 0;
    };
    QList<Call> calls;
    int testCalls = 0;
    std::optional<QString> failure;
    std::optional<QString> testFailure;
    // The network's own failure, as the HTTP layer throws it.
    std::optional<net::HttpError> networkFailure;
    QuestionSubmission reply{QStringLiteral("Solve 3x + 5 = 20 for x."),
                             QStringLiteral("Algebra"),
                             QStringLiteral("Linear equations"),
                             2,
                             {QStringLiteral("linear"), QStringLiteral("equations")},
                             {0.6, 0.8, 0.0},
                             QStringLiteral("bank-42"),
                             false};
    Gate gate;

    QCoro::Task<QuestionSubmission> submitQuestion(std::optional<QByteArray> imageData, QString note, QString context,
                                                   QString sourceURL, int trouble, double durationSeconds) override
    {
        calls.append({imageData, note, context, sourceURL, trouble, durationSeconds});
        co_await gate.pass();
        // A missing image is refused before the configured failures are checked, so it wins over
        // both `failure` and `networkFailure`.
        if (!imageData)
            throw lernox::Error(QStringLiteral("A question image is required."));
        if (failure)
            throw lernox::Error(*failure);
        // Thrown as the HTTP layer's own type, so the callers' handling of net::HttpError is
        // exercised and not only lernox::Error.
        if (networkFailure)
            throw *networkFailure;
        QuestionSubmission copy = reply; // co_return of a member would move it away for the next call
        co_return copy;
    }
    QCoro::Task<> testConnection() override
    {
        ++testCalls;
        co_await gate.pass();
        if (testFailure)
            throw lernox::Error(*testFailure);
    }
};

// A monotonic clock the test moves by hand.
struct ManualClock {
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    // Fractional seconds go through duration<double> and are cast to the steady clock's own tick.
    // For example, advance(1.5) moves `now` from 1000 s to 1001.5 s.
    void advance(double seconds)
    {
        now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }
    // As the app's clocks: this one monotonic, the system's wall clock unless `wall` is given.
    Clocks clocks(WallClock wall = {})
    {
        // The monotonic reader captures `this`, so the ManualClock must outlive every Clocks built
        // from it, and it sees each later advance().
        return Clocks{std::move(wall), [this] { return now; }};
    }
};
