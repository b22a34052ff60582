#pragma once

#include <QByteArray>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class QMimeData;

// What a capture needs from the Wayland compositor beyond what Qt asks of it.
//
// The clipboard, read through the compositor's data-control protocol (sway and other wlroots
// desktops, KWin). A Wayland client hears of the clipboard only while it has the keyboard, so
// a capture pressed while another application is in front would otherwise read a stale offer;
// data control reads the seat's current selection without focus.
//
// An activation token (xdg-activation), for the window to come forward when no launcher or
// portal handed one over.
//
// Each call opens a short connection of its own to the compositor ($WAYLAND_DISPLAY), so it
// works whatever platform plugin the application itself runs on.
namespace WaylandSession {

struct Selection {
    QStringList offered;                 // every type the owner offers, in its order (bounded)
    std::shared_ptr<QMimeData> contents; // the types read (images and file lists); empty when nothing is copied
};

// Limits on what a clipboard owner can make us read: another client's data is outside input.
inline constexpr qsizetype maxBytesPerType = 64 * 1024 * 1024;
inline constexpr qsizetype maxOfferedTypes = 64;
inline constexpr qsizetype maxTypeLength = 255;

// True when the session's compositor offers data control; asked once per process.
bool dataControlAvailable();

// A fresh xdg-activation token from the compositor, for a window that wants to come forward
// after a hot key the application heard of from elsewhere (the portal, another instance).
// Compositors that keep focus for windows the student acted on may refuse it; empty then,
// and without a Wayland session or within the budget.
QString activationToken(std::chrono::milliseconds budget = std::chrono::milliseconds(500));

// The current selection: none without a compositor or data control, or when the budget
// runs out; a Selection with empty contents when the clipboard is empty. Reads the image
// types the owner offers (PNG first) and a file list, nothing else.
std::optional<Selection> readSelection(std::chrono::milliseconds budget = std::chrono::milliseconds(2000));

// Which of the offered types are worth reading, best first.
QStringList typesToRead(const QStringList &offered);

} // namespace WaylandSession
