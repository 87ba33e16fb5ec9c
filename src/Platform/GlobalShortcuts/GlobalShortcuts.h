#pragma once

#include <QObject>
#include <QString>

namespace zelk {

// The desktop's global shortcuts as ZELK uses them on a Wayland session, where no program may
// watch the keyboard: one shortcut, "push-to-talk", whose trigger the desktop binds and whose
// press and release it reports. Main thread only; every change is announced by its signal.
class GlobalShortcuts : public QObject {
    Q_OBJECT
public:
    // The shortcut's id, as the desktop stores the user's binding under it.
    static constexpr char kShortcutId[] = "push-to-talk";
    // The trigger ZELK proposes to the desktop (in the shortcuts portal's trigger syntax).
    static const QString& preferredTrigger();
    // What the desktop's shortcut settings call the shortcut, in the user's language: set by
    // the settings whenever the interface language is chosen, read when the desktop is asked
    // for the shortcut (this layer has no string table of its own). Any thread.
    static QString description();
    static void setDescription(const QString& description);

    enum class State {
        unavailable, // the session offers no global shortcuts service
        connecting,  // asking the desktop for the shortcut
        bound,       // the desktop bound the shortcut to a trigger
        unbound,     // the desktop has the shortcut without a trigger, or the user declined
        closed,      // the desktop ended the shortcut (or its service left); retried when it returns
    };
    Q_ENUM(State)

    using QObject::QObject;
    ~GlobalShortcuts() override = default;

    virtual State state() const = 0;
    // The trigger the desktop bound, as the desktop describes it to the user ("Ctrl+Alt+D");
    // empty while none is bound.
    virtual QString triggerDescription() const = 0;
    // Whether the desktop can show its own dialog to change the trigger.
    virtual bool canConfigure() const = 0;
    // Asks the desktop to show that dialog; the outcome arrives as a changed trigger. Does
    // nothing when canConfigure() is false.
    virtual void configure() = 0;
    // Asks the desktop for the shortcut: starts it when it is not yet there (or was closed) and
    // asks for a trigger when none is bound. The outcome arrives through the signals.
    virtual void bind() = 0;
    // Whether the trigger is held now.
    virtual bool isHeld() const = 0;

    // The session's shortcuts, unless a test installed others with setShared().
    static GlobalShortcuts& shared();
    // Whether the push-to-talk key is the desktop's shortcut: a Wayland session whose shared()
    // shortcuts are available. The key tap and the permissions follow the same answer.
    static bool inUse();
    static void setShared(GlobalShortcuts* shortcuts);

signals:
    void stateChanged();
    void triggerDescriptionChanged();
    // The trigger went down: once per hold, however often the desktop repeats it.
    void pressed();
    // The trigger came up, or the hold ended because the shortcut went away.
    void released();
};

} // namespace zelk
