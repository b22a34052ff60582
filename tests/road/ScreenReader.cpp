/*
 * Copies what AT-SPI reports about one process into plain SeenNode trees and answers queries over
 * those copies. read finds the desktop child whose process id matches, turns its cache off and
 * reads each window through the recursive readNode. readNode takes role, name, description,
 * states, screen extents and text, then descends, stopping below hidden nodes, at maxDepth, after
 * readBudgetMs and at maxChildren per node. libatspi objects are released through GObjectRef or
 * explicit unref and free, and each GError is cleared before the next call. The SeenNode helpers
 * search and print the copies without touching the bus.
 */
#include "ScreenReader.h"

#include <QElapsedTimer>

// libatspi is a GObject library; its headers use `signals` as a field name.
#undef signals
#include <atspi/atspi.h>

namespace {

// A deep tree of a broken application must not take the reader down with it.
constexpr int maxDepth = 80;
// The cap on children read per node; any beyond it are silently left out.
constexpr int maxChildren = 2000;
// Text beyond this many characters is cut off, so a long field reads as its first 4000 characters.
constexpr int maxTextChars = 4000;
// A busy or hung application must not stall a read: each call gives up after this, and
// a whole read stops walking after readBudgetMs.
constexpr int callTimeoutMs = 3000;
// Measured from the start of read(); a node reached after the budget is still read itself but
// marked childrenUnread.
constexpr qint64 readBudgetMs = 15000;

// Owns one GObject reference and drops it at scope end; copying is deleted so that one reference
// is never released twice.
template<typename T>
struct GObjectRef {
    T *p = nullptr;
    explicit GObjectRef(T *object) : p(object) {}
    ~GObjectRef()
    {
        if (p)
            g_object_unref(p);
    }
    GObjectRef(const GObjectRef &) = delete;
    GObjectRef &operator=(const GObjectRef &) = delete;
    T *get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Takes ownership of a GLib-allocated string; a null pointer becomes a null QString.
QString takeString(gchar *s)
{
    const QString out = s ? QString::fromUtf8(s) : QString();
    g_free(s);
    return out;
}

// GLib calls expect *error to be null on entry, so every call's error is cleared before the next
// one.
void dropError(GError **error)
{
    if (*error)
        g_clear_error(error);
}

// Windows are read at depth 1 and each child one deeper; the clock is shared by the whole read.
SeenNode readNode(AtspiAccessible *a, int depth, const QElapsedTimer &clock)
{
    SeenNode node;
    GError *error = nullptr;
    node.role = takeString(atspi_accessible_get_role_name(a, &error));
    dropError(&error);
    node.name = takeString(atspi_accessible_get_name(a, &error));
    dropError(&error);
    node.description = takeString(atspi_accessible_get_description(a, &error));
    dropError(&error);

    // Without a state set, every flag keeps its default of false.
    if (AtspiStateSet *states = atspi_accessible_get_state_set(a)) {
        node.visible = atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
        node.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        node.focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
        // Pressed counts as checked, so toggle buttons and check boxes read alike.
        node.checked = atspi_state_set_contains(states, ATSPI_STATE_CHECKED) ||
            atspi_state_set_contains(states, ATSPI_STATE_PRESSED);
        node.selected = atspi_state_set_contains(states, ATSPI_STATE_SELECTED);
        node.enabled = atspi_state_set_contains(states, ATSPI_STATE_ENABLED);
        g_object_unref(states);
    }

    if (GObjectRef<AtspiComponent> component{atspi_accessible_get_component_iface(a)}) {
        // Screen coordinates, comparable across windows; the rectangle is freed with g_free.
        if (AtspiRect *r = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &error)) {
            node.extents = QRect(r->x, r->y, r->width, r->height);
            g_free(r);
        }
        dropError(&error);
    }

    if (GObjectRef<AtspiText> text{atspi_accessible_get_text_iface(a)}) {
        const gint count = atspi_text_get_character_count(text.get(), &error);
        dropError(&error);
        // A zero or failed count skips the text; the end offset is capped, so 10000 characters
        // yield offsets 0 to 4000.
        if (count > 0) {
            node.text = takeString(atspi_text_get_text(text.get(), 0, std::min(count, maxTextChars), &error));
            dropError(&error);
        }
    }

    // Qt keeps hidden pages in the tree; what is not visible has no visible children.
    if (!node.visible && depth > 1) {
        node.childrenUnread = atspi_accessible_get_child_count(a, &error) > 0;
        dropError(&error);
        return node;
    }
    // With windows at depth 1, a node at depth 80 is read but not descended into.
    if (depth >= maxDepth || clock.elapsed() > readBudgetMs) {
        node.childrenUnread = true;
        return node;
    }
    // A failed count returns a negative number, which min keeps, so the loop does not run.
    const gint count = std::min(atspi_accessible_get_child_count(a, &error), maxChildren);
    dropError(&error);
    for (gint i = 0; i < count; ++i) {
        // Each child's reference is released once its copy has been pushed.
        GObjectRef<AtspiAccessible> child{atspi_accessible_get_child_at_index(a, i, &error)};
        dropError(&error);
        if (child)
            node.children.push_back(readNode(child.get(), depth + 1, clock));
    }
    return node;
}

} // namespace

// A zero-width or zero-height rectangle never counts; a null `within` accepts any position.
bool SeenNode::onScreen(const QRect &within) const
{
    if (!showing || extents.width() <= 0 || extents.height() <= 0)
        return false;
    return within.isNull() || within.intersects(extents);
}

// Visits this node before its children, in the order they were read.
void SeenNode::forEach(const std::function<void(const SeenNode &)> &visit) const
{
    visit(*this);
    for (const SeenNode &child : children)
        child.forEach(visit);
}

// The pointers point into this tree and stay valid only while it does.
std::vector<const SeenNode *> SeenNode::findAll(const std::function<bool(const SeenNode &)> &match) const
{
    std::vector<const SeenNode *> out;
    forEach([&](const SeenNode &n) {
        if (match(n))
            out.push_back(&n);
    });
    return out;
}

// The first match in depth-first order; the whole tree is still searched.
const SeenNode *SeenNode::find(const std::function<bool(const SeenNode &)> &match) const
{
    const auto all = findAll(match);
    return all.empty() ? nullptr : all.front();
}

// Showing wins over visible in the state words; the text is shown only when it differs from the
// name, with newlines escaped and cut at 120 characters.
QString SeenNode::dump(int indent) const
{
    QStringList states;
    if (showing)
        states << QStringLiteral("showing");
    else if (visible)
        states << QStringLiteral("visible");
    else
        states << QStringLiteral("hidden");
    if (focused)
        states << QStringLiteral("focused");
    if (checked)
        states << QStringLiteral("checked");
    if (selected)
        states << QStringLiteral("selected");
    if (!enabled)
        states << QStringLiteral("disabled");
    QString line = QString(indent * 2, QLatin1Char(' ')) + QLatin1Char('[') + role + QStringLiteral("] \"") + name +
        QLatin1Char('"');
    if (!text.isEmpty() && text != name)
        line += QStringLiteral(" text \"") + QString(text).replace(QLatin1Char('\n'), QStringLiteral("\\n")).left(120) +
            QLatin1Char('"');
    if (!description.isEmpty())
        line += QStringLiteral(" (") + description.left(80) + QLatin1Char(')');
    line +=
        QStringLiteral(" %1,%2 %3x%4 ").arg(extents.x()).arg(extents.y()).arg(extents.width()).arg(extents.height()) +
        states.join(QLatin1Char(' '));
    if (childrenUnread)
        line += QStringLiteral(" (children not read)");
    line += QLatin1Char('\n');
    for (const SeenNode &child : children)
        line += child.dump(indent + 1);
    return line;
}

// Returns the first showing window with exactly this name; a hidden window of the same name is
// skipped.
const SeenNode *SeenApp::window(const QString &name) const
{
    for (const SeenNode &w : windows)
        if (w.name == name && w.showing)
            return &w;
    return nullptr;
}

QString SeenApp::dump() const
{
    if (!found)
        return QStringLiteral("(the application is not on the accessibility bus)\n");
    QString out;
    for (const SeenNode &w : windows)
        out += w.dump();
    return out;
}

// The static's initialiser runs once per process, however many readers are made; each call then
// times out after callTimeoutMs.
ScreenReader::ScreenReader()
{
    static const bool initialised = [] {
        atspi_init();
        atspi_set_timeout(callTimeoutMs, 20000);
        return true;
    }();
    (void)initialised;
}

// Returns found false with no windows when no application on the desktop has this pid.
SeenApp ScreenReader::read(qint64 pid) const
{
    SeenApp app;
    QElapsedTimer clock;
    clock.start();
    GError *error = nullptr;
    GObjectRef<AtspiAccessible> desktop{atspi_get_desktop(0)};
    if (!desktop)
        return app;
    atspi_accessible_set_cache_mask(desktop.get(), ATSPI_CACHE_NONE);
    const gint count = atspi_accessible_get_child_count(desktop.get(), &error);
    dropError(&error);
    for (gint i = 0; i < count; ++i) {
        GObjectRef<AtspiAccessible> candidate{atspi_accessible_get_child_at_index(desktop.get(), i, &error)};
        dropError(&error);
        if (!candidate)
            continue;
        const guint candidatePid = atspi_accessible_get_process_id(candidate.get(), &error);
        dropError(&error);
        // Only the first application with the matching pid is read; the break below ends the
        // search.
        if (qint64(candidatePid) != pid)
            continue;
        // Ask every time: a cached tree would show what was, not what is.
        atspi_accessible_set_cache_mask(candidate.get(), ATSPI_CACHE_NONE);
        app.found = true;
        const gint windows = atspi_accessible_get_child_count(candidate.get(), &error);
        dropError(&error);
        for (gint w = 0; w < windows; ++w) {
            GObjectRef<AtspiAccessible> window{atspi_accessible_get_child_at_index(candidate.get(), w, &error)};
            dropError(&error);
            if (window)
                app.windows.push_back(readNode(window.get(), 1, clock));
        }
        break;
    }
    return app;
}

// One entry per desktop child, in desktop order, as "name (pid N)".
QStringList ScreenReader::applications() const
{
    QStringList out;
    GError *error = nullptr;
    GObjectRef<AtspiAccessible> desktop{atspi_get_desktop(0)};
    if (!desktop)
        return out;
    const gint count = atspi_accessible_get_child_count(desktop.get(), &error);
    dropError(&error);
    for (gint i = 0; i < count; ++i) {
        GObjectRef<AtspiAccessible> app{atspi_accessible_get_child_at_index(desktop.get(), i, &error)};
        dropError(&error);
        if (!app)
            continue;
        const guint pid = atspi_accessible_get_process_id(app.get(), &error);
        dropError(&error);
        out << QStringLiteral("%1 (pid %2)").arg(takeString(atspi_accessible_get_name(app.get(), &error))).arg(pid);
        dropError(&error);
    }
    return out;
}
