/*
 * Hashes and verifies passwords as argon2id strings through libsodium, at a cost fixed when the
 * hasher is built. The constructor initialises libsodium and throws if it cannot, so no hash or
 * verify runs uninitialised. Verification reads the cost parameters from the stored string, so
 * hashes made at one cost still verify at another.
 */
#include "PasswordHasher.h"

#include <sodium.h>
#include <stdexcept>

namespace cloud {

PasswordHasher::Cost PasswordHasher::interactiveCost()
{
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordHasher::Cost PasswordHasher::minimalCost()
{
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

PasswordHasher::PasswordHasher(Cost cost) : m_cost(cost)
{
    // Throws on failure; a successful result means libsodium is ready.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

QByteArray PasswordHasher::hash(const QByteArray &password) const
{
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.constData(), quint64(password.size()), m_cost.opsLimit, m_cost.memLimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("out of memory while hashing a password");
    // libsodium NUL-terminates the string inside the buffer, so the copy stops at the end of the
    // hash.
    return QByteArray(out);
}

bool PasswordHasher::verify(const QByteArray &storedHash, const QByteArray &password) const
{
    // Anything that is not an argon2 string is refused without calling libsodium.
    if (!storedHash.startsWith("$argon2"))
        return false;
    // crypto_pwhash_str_verify takes a C string, so the stored hash is handed over with a
    // terminator.
    const QByteArray terminated = storedHash + '\0';
    return crypto_pwhash_str_verify(terminated.constData(), password.constData(), quint64(password.size())) == 0;
}

} // namespace cloud
