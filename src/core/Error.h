#pragma once

#include <QString>
#include <exception>
#include <string>

namespace lernox {

// Base of every error the system throws; description() is what the user reads.
class Error : public std::exception {
public:
    explicit Error(QString description) : m_description(std::move(description)), m_utf8(m_description.toStdString()) {}
    const QString &description() const noexcept { return m_description; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_description;
    std::string m_utf8;
};

} // namespace lernox

// The user-facing description of whatever a cloud or store call threw; `otherwise`
// for a throw that is not an exception at all.
inline QString errorDescription(std::exception_ptr e, const QString &otherwise = QStringLiteral("Unknown error."))
{
    try {
        std::rethrow_exception(e);
    } catch (const lernox::Error &err) {
        return err.description();
    } catch (const std::exception &err) {
        return QString::fromUtf8(err.what());
    } catch (...) {
        return otherwise;
    }
}
