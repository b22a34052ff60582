#pragma once

#include <QByteArray>

namespace cloud {

// argon2id password hashes in the standard "$argon2id$v=19$m=...,t=...,p=..." form (libsodium).
// Hashing costs tens of milliseconds by design: call it off the event loop.
class PasswordHasher {
public:
    struct Cost {
        unsigned long long opsLimit;
        size_t memLimit;
    };
    static Cost interactiveCost();
    static Cost minimalCost(); // for tests where the cost itself is not under test

    explicit PasswordHasher(Cost cost = interactiveCost());

    // Throws std::runtime_error when the system is out of memory for the hash.
    QByteArray hash(const QByteArray &password) const;
    bool verify(const QByteArray &storedHash, const QByteArray &password) const;

private:
    Cost m_cost;
};

} // namespace cloud
