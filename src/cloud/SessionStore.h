#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <chrono>
#include <optional>

// The Appwrite session as it is replayed to the server: either the raw token taken
// from the X-Fallback-Cookies answer, or the session cookie exactly as received.
// Secret: never logged, shown or written anywhere but a SessionStore.
struct SessionCredential {
    enum class Kind { FallbackToken, Cookie };
    Kind kind = Kind::FallbackToken;
    QByteArray value; // the raw token, or "a_session_<project>=<value as sent>"

    QByteArray serialize() const;
    static std::optional<SessionCredential> deserialize(const QByteArray &data);
    bool operator==(const SessionCredential &) const = default;
};

// Where the session survives restarts. Failures are not errors for the caller:
// a session that cannot be kept only means signing in again next time.
class SessionStore {
public:
    virtual ~SessionStore() = default;
    virtual QCoro::Task<std::optional<SessionCredential>> load() = 0;
    virtual QCoro::Task<bool> save(SessionCredential credential) = 0;
    virtual QCoro::Task<bool> remove() = 0;
};

// A file readable and writable only by its owner (created with mode 0600).
class FileSessionStore : public SessionStore {
public:
    explicit FileSessionStore(QString path) : m_path(std::move(path)) {}
    QCoro::Task<std::optional<SessionCredential>> load() override;
    QCoro::Task<bool> save(SessionCredential credential) override;
    QCoro::Task<bool> remove() override;

    const QString &path() const { return m_path; }
    // Blocking forms, for the keyring store's fallback.
    std::optional<SessionCredential> loadNow() const;
    bool saveNow(const SessionCredential &credential) const;
    bool removeNow() const;

private:
    QString m_path;
};

// The system keyring through QtKeychain, every call bounded by a timeout (a locked keyring
// may wait for a prompt forever). Where the keyring does not answer (no desktop session)
// the session goes to a FileSessionStore instead.
class KeychainSessionStore : public SessionStore {
public:
    KeychainSessionStore(QString service, QString key, QString fallbackPath,
                         std::chrono::milliseconds timeout = std::chrono::seconds(3));
    QCoro::Task<std::optional<SessionCredential>> load() override;
    QCoro::Task<bool> save(SessionCredential credential) override;
    QCoro::Task<bool> remove() override;

    // The default place of the fallback file in the user's data folder.
    static QString defaultFallbackPath();

private:
    QString m_service;
    QString m_key;
    FileSessionStore m_fallback;
    std::chrono::milliseconds m_timeout;
};
