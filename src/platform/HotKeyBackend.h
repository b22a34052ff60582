#pragma once

#include <QObject>
#include <QString>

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

    // The combination as the desktop reports it ("Ctrl+Shift+U", or what the student chose
    // in the desktop's settings); empty while unknown.
    QString trigger() const { return m_trigger; }

signals:
    // A press of the combination; emitted on the thread the backend lives in. The token,
    // where the desktop gives one, lets the window come forward on Wayland.
    void activated(const QString &activationToken);
    void stateChanged(HotKeyState state);
    void triggerChanged(const QString &trigger);

protected:
    void setState(HotKeyState state)
    {
        if (m_state == state)
            return;
        m_state = state;
        emit stateChanged(state);
    }

    void setTrigger(const QString &trigger)
    {
        if (m_trigger == trigger)
            return;
        m_trigger = trigger;
        emit triggerChanged(trigger);
    }

private:
    QString m_trigger;
    HotKeyState m_state = HotKeyState::Unarmed;
};
