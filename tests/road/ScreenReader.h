#pragma once

// Reads a running application's windows through AT-SPI, as a screen reader does:
// roles, names, texts, states and on-screen extents. Nothing is cached between reads,
// so every read is what the application says now.
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

struct SeenNode {
    QString role; // AT-SPI role name: "push button", "text", "list item", ...
    QString name;
    QString text; // what a text object holds (fields, labels)
    QString description;
    QRect extents; // screen coordinates
    bool visible = false;
    bool showing = false;
    bool focused = false;
    bool checked = false;
    bool selected = false;
    bool enabled = false;
    bool childrenUnread = false; // hidden, so its children were not read
    std::vector<SeenNode> children;

    // Shown to the student: showing, non-empty extents, inside `within` when given.
    bool onScreen(const QRect &within = {}) const;
    // Every node below and including this one, depth first.
    void forEach(const std::function<void(const SeenNode &)> &visit) const;
    std::vector<const SeenNode *> findAll(const std::function<bool(const SeenNode &)> &match) const;
    const SeenNode *find(const std::function<bool(const SeenNode &)> &match) const;
    // An indented listing, one node a line, for failure messages.
    QString dump(int indent = 0) const;
};

// The application's top-level windows at one moment.
struct SeenApp {
    bool found = false;
    std::vector<SeenNode> windows;

    const SeenNode *window(const QString &name) const;
    QString dump() const;
};

class ScreenReader {
public:
    // Connects to the accessibility bus named by the environment (DISPLAY and
    // DBUS_SESSION_BUS_ADDRESS must be set before the first reader is made).
    ScreenReader();

    // The windows of the application whose process is `pid`.
    SeenApp read(qint64 pid) const;
    // The process ids of the applications registered now, with their names.
    QStringList applications() const;
};
