#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

// One Lernox per user: the first start owns org.lernox.Lernox on the session bus and
// takes the requests of later starts (`lernox --capture`, `lernox --show`), which hand
// theirs over and end before they touch the store.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.lernox.Lernox")

public:
    static QString serviceName() { return QStringLiteral("org.lernox.Lernox"); }
    static QString objectPath() { return QStringLiteral("/org/lernox/Lernox"); }

    enum class Request { Show, Capture };
    enum class Outcome {
        Owner,      // this process holds the name; requests arrive as signals
        HandedOver, // a running Lernox took the request
        NoBus,      // no session bus: this process runs without the check
        Failed,     // a Lernox holds the name but did not take the request
    };

    explicit SingleInstance(QDBusConnection bus, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Claims the name, or hands `request` (none: only checks) to the Lernox holding it.
    // *error says why for NoBus and Failed.
    Outcome claimOrHandOver(std::optional<Request> request, const QString &activationToken, QString *error = nullptr);
    bool isOwner() const { return m_owner; }
    // Gives the name up, so that a Lernox started next becomes the owner. Also done when
    // the application is about to quit, before anything else hears of it.
    void release();

public slots:
    // The exported methods; the token is the caller's xdg-activation token or startup id.
    Q_SCRIPTABLE void Capture(const QString &activationToken);
    Q_SCRIPTABLE void Show(const QString &activationToken);

signals:
    void captureRequested(const QString &activationToken);
    void showRequested(const QString &activationToken);

private:
    enum class Claim { Owned, Taken, Error };
    Claim claim(QString *error);
    // True when the owner answered; *ownerGone when nobody held the name any more.
    bool handOver(Request request, const QString &activationToken, bool *ownerGone, QString *error);

    QDBusConnection m_bus;
    bool m_registered = false;
    bool m_owner = false;
};
