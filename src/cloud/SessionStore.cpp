#include "SessionStore.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <qt6keychain/keychain.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr QByteArrayView kTokenPrefix = "token\n";
constexpr QByteArrayView kCookiePrefix = "cookie\n";
// A stored session is small; anything bigger is not ours.
constexpr qint64 kMaxSessionFile = 64 * 1024;

bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

QByteArray SessionCredential::serialize() const
{
    return (kind == Kind::Cookie ? kCookiePrefix.toByteArray() : kTokenPrefix.toByteArray()) + value;
}

std::optional<SessionCredential> SessionCredential::deserialize(const QByteArray &data)
{
    SessionCredential credential;
    if (data.startsWith(kTokenPrefix)) {
        credential.kind = Kind::FallbackToken;
        credential.value = data.mid(kTokenPrefix.size());
    } else if (data.startsWith(kCookiePrefix)) {
        credential.kind = Kind::Cookie;
        credential.value = data.mid(kCookiePrefix.size());
    } else {
        return std::nullopt;
    }
    // The value goes into a header line: refuse anything that could break it.
    if (credential.value.isEmpty() || credential.value.contains('\n') || credential.value.contains('\r') ||
        credential.value.contains('\0'))
        return std::nullopt;
    return credential;
}

// ---------------------------------------------------------------- file

std::optional<SessionCredential> FileSessionStore::loadNow() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    if (file.size() > kMaxSessionFile)
        return std::nullopt;
    return SessionCredential::deserialize(file.readAll());
}

bool FileSessionStore::saveNow(const SessionCredential &credential) const
{
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    // Written beside the target and renamed over it, so a crash leaves the old file or the new
    // one; the temporary file is created 0600 so the secret is never readable by others.
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    const QByteArray temp = target + ".tmp";
    ::unlink(temp.constData());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, credential.serialize()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.constData(), target.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

bool FileSessionStore::removeNow() const
{
    return !QFile::exists(m_path) || QFile::remove(m_path);
}

QCoro::Task<std::optional<SessionCredential>> FileSessionStore::load()
{
    co_return loadNow();
}

QCoro::Task<bool> FileSessionStore::save(SessionCredential credential)
{
    co_return saveNow(credential);
}

QCoro::Task<bool> FileSessionStore::remove()
{
    co_return removeNow();
}

// ---------------------------------------------------------------- keyring

KeychainSessionStore::KeychainSessionStore(QString service, QString key, QString fallbackPath,
                                           std::chrono::milliseconds timeout) :
    m_service(std::move(service)),
    m_key(std::move(key)), m_fallback(std::move(fallbackPath)), m_timeout(timeout)
{}

QString KeychainSessionStore::defaultFallbackPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/cloud-session");
}

namespace {

// Runs a keychain job to its end or to the timeout; nullopt on timeout. The caller reads the
// job's result and then lets it go with release(); a job we stopped waiting for deletes itself
// whenever it finishes.
QCoro::Task<std::optional<QKeychain::Error>> finish(QKeychain::Job *job, std::chrono::milliseconds timeout)
{
    job->setAutoDelete(false);
    auto pending = qCoro(job, &QKeychain::Job::finished, timeout);
    job->start();
    const auto finished = co_await std::move(pending);
    if (!finished) {
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
        co_return std::nullopt;
    }
    co_return job->error();
}

} // namespace

QCoro::Task<std::optional<SessionCredential>> KeychainSessionStore::load()
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(m_key);
    const auto error = co_await finish(job, m_timeout);
    if (error) {
        const QByteArray data = *error == QKeychain::NoError ? job->binaryData() : QByteArray();
        job->deleteLater();
        if (auto credential = SessionCredential::deserialize(data))
            co_return credential;
    }
    // Not in the keyring, or no keyring: the fallback file may hold it.
    co_return m_fallback.loadNow();
}

QCoro::Task<bool> KeychainSessionStore::save(SessionCredential credential)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(m_key);
    job->setBinaryData(credential.serialize());
    const auto error = co_await finish(job, m_timeout);
    if (error)
        job->deleteLater();
    if (error && *error == QKeychain::NoError) {
        // The keyring has it: no copy may stay behind in a file.
        m_fallback.removeNow();
        co_return true;
    }
    co_return m_fallback.saveNow(credential);
}

QCoro::Task<bool> KeychainSessionStore::remove()
{
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(m_key);
    const auto error = co_await finish(job, m_timeout);
    if (error)
        job->deleteLater();
    // Both places are cleared; without a keyring only the file can hold the session.
    co_return m_fallback.removeNow();
}
