#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

class QWindow;

// One rule of a portal file filter, a(us): 0 and a glob pattern, or 1 and a MIME type.
struct PortalFilterRule {
    uint kind = 0;
    QString pattern;
};
Q_DECLARE_METATYPE(PortalFilterRule)

// A named filter of the portal, (sa(us)).
struct PortalFileFilter {
    QString name;
    QList<PortalFilterRule> rules;
};
Q_DECLARE_METATYPE(PortalFileFilter)

QDBusArgument &operator<<(QDBusArgument &argument, const PortalFilterRule &rule);
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFilterRule &rule);
QDBusArgument &operator<<(QDBusArgument &argument, const PortalFileFilter &filter);
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFileFilter &filter);

// What to ask the file chooser for.
struct FileChoice {
    enum class Mode { Open, Save };
    struct Filter {
        QString name;
        QStringList globs; // "*.json"
    };

    Mode mode = Mode::Open;
    QString title;
    QString acceptLabel;
    QList<Filter> filters;
    QString suggestedName; // Save: what the name field starts with
    QString folder;        // the folder it starts in; empty: the chooser's own choice
    QString parentWindow;  // the portal's window identifier ("x11:<XID>"); empty: none
};

// The desktop's own file chooser through the FileChooser portal (GNOME, KDE, and any
// desktop whose portal has a file chooser backend). Each ask() ends in exactly one of
// chosen, cancelled, failed or unavailable, later; unavailable means there is no portal
// file chooser on the bus and the platform's dialog should be used — it stays so for
// the chooser's life, so later requests do not wait on a bus that said no.
class PortalFileChooser : public QObject {
    Q_OBJECT

public:
    explicit PortalFileChooser(const QDBusConnection &bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    // The request's number, which its answer carries. A new request replaces one still
    // open: only the newest one's answer is reported.
    quint64 ask(const FileChoice &choice);

    // The portal's name for a top-level window: "x11:<XID>" on X11. Elsewhere empty,
    // which the portal accepts (its dialog is then not tied to the window).
    static QString parentWindowId(const QWindow *window);

signals:
    // `file` is empty when the portal answered without one; filterIndex is the index
    // in FileChoice::filters of the filter the user left chosen, or -1.
    void chosen(quint64 request, const QUrl &file, int filterIndex);
    void cancelled(quint64 request);
    void failed(quint64 request, const QString &why);
    void unavailable(quint64 request);

private slots:
    void onResponse(uint response, const QVariantMap &results);

private:
    void listen(const QString &handle);
    void stopListening();
    void giveUp();
    QString requestHandle(const QString &token) const;

    QDBusConnection m_bus;
    bool m_unavailable = false;
    quint64 m_serial = 0; // of the newest request
    QString m_listening;
    QList<FileChoice::Filter> m_filters;
};
