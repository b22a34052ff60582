#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

// The signed-in user as the screens see it.
struct LernoxUser {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString email MEMBER email)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(bool isAdmin MEMBER isAdmin)

public:
    QString id;
    QString email;
    QString name;
    bool isAdmin = false;

    // An administrator carries exactly the label "admin" (case-sensitive, whole element).
    static LernoxUser fromAccount(QString id, QString email, QString name, const QStringList &labels)
    {
        return LernoxUser{std::move(id), std::move(email), std::move(name), labels.contains(QStringLiteral("admin"))};
    }
    bool operator==(const LernoxUser &) const = default;
};
