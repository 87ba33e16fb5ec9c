#pragma once

#include "Accessibility.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QHash>

#include <memory>
#include <optional>

typedef struct _AtspiAccessible AtspiAccessible;
typedef struct _AtspiEventListener AtspiEventListener;
typedef struct _AtspiEvent AtspiEvent;

namespace zelk {

class X11Connection;

// Accessibility over AT-SPI (libatspi on the main thread, whose event sources Qt's GLib event
// loop serves). The focused object is kept current from focus events, with a walk through the
// active windows of the applications as fallback. An application that dropped its focus while
// another client grabbed the keyboard (GTK does, during the key's hold) and has not told it back
// yet keeps its last focused object, as long as the X input focus is in a window of its process.
// Every request carries a short timeout. The switch is org.a11y.Status.IsEnabled on the
// session bus.
class AtspiAccessibility final : public Accessibility {
public:
    explicit AtspiAccessibility(QDBusConnection sessionBus);
    ~AtspiAccessibility() override;
    AtspiAccessibility(const AtspiAccessibility&) = delete;
    AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

    std::shared_ptr<AccessibleElement> focusedElement() override;
    bool isSelectedTextSettable(AccessibleElement& element) override;
    std::optional<TextRange> selectedTextRange(AccessibleElement& element) override;
    qint32 setSelectedText(AccessibleElement& element, const QString& text) override;
    // The role of the focused object and of its ancestors up to its application.
    bool focusIsInTerminal() override;
    bool isEnabled() override;
    void setEnabled(bool enabled) override;
    // The accessibility bus launcher answers a read of its status.
    bool hasService() override;

private:
    // What is asked once of each application on the accessibility bus.
    struct ApplicationFacts {
        std::optional<bool> ownProcess;
        std::optional<bool> countsInUtf16;
    };

    bool ensureStarted();
    static void onFocusEvent(AtspiEvent* event, void* self);
    // The entry of the object's application; none when its bus name is unknown.
    ApplicationFacts* factsOf(AtspiAccessible* object);
    bool isOwnProcess(AtspiAccessible* object);
    bool countsInUtf16(AtspiAccessible* object);
    // The process of the X client whose window has the input focus; 0 when unknown.
    qint64 inputFocusProcess();

    QDBusConnection m_bus;
    bool m_started = false;
    AtspiEventListener* m_listener = nullptr;
    AtspiAccessible* m_focus = nullptr; // owned reference
    // By unique bus name; one small entry per application seen during the run.
    QHash<QByteArray, ApplicationFacts> m_applications;
    std::unique_ptr<X11Connection> m_x11; // opened on first use
};

} // namespace zelk
