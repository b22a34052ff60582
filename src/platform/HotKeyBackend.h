#pragma once

#include <QObject>

// How far a system-wide key grab got.
enum class HotKeyState {
    Unarmed,     // nothing requested yet
    Pending,     // asked, answer not in yet (the desktop portal answers asynchronously)
    Armed,       // presses will arrive
    Taken,       // another program holds the combination
    Unavailable, // no way to grab on this platform or session
};

// One way of grabbing Ctrl+Shift+U system-wide (X11 key grab, desktop portal...).
class HotKeyBackend : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    HotKeyState state() const { return m_state; }

    // Requests the grab; called at most once.
    virtual void arm() = 0;

signals:
    // A press of the combination; emitted on the thread the backend lives in.
    void activated();
    void stateChanged(HotKeyState state);

protected:
    void setState(HotKeyState state)
    {
        if (m_state == state)
            return;
        m_state = state;
        emit stateChanged(state);
    }

private:
    HotKeyState m_state = HotKeyState::Unarmed;
};
