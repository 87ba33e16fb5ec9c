#include "AtspiAccessibility.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusVariant>

#include "Platform/X11/X11Connection.h"

#include <atspi/atspi.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <utility>

namespace zelk {

namespace {

// A hung application must not hold the main thread: each request waits this long at most.
constexpr int kRequestTimeoutMs = 250;
constexpr int kBusTimeoutMs = 500;
// Deep enough for the widget trees of ordinary windows.
constexpr int kMaxDepth = 16;

const QString kA11yBus = QStringLiteral("org.a11y.Bus");
const QString kA11yPath = QStringLiteral("/org/a11y/bus");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kStatus = QStringLiteral("org.a11y.Status");

struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ErrorSlot {
    GError* error = nullptr;
    ~ErrorSlot()
    {
        if (error)
            g_error_free(error);
    }
    GError** operator&() { return &error; }
    bool failed() const { return error != nullptr; }
};

// Each request is a round trip to the focused application, and one insertion asks several
// things in a row: what was just read is kept for the requests that follow.
struct AtspiElement final : AccessibleElement {
    GObjectPtr<AtspiAccessible> object;
    // The states read when the element was found focused.
    GObjectPtr<AtspiStateSet> states;
    // The selection read last; the next write replaces it, and then it is read anew.
    std::optional<TextRange> lastRange;
};

GObjectPtr<AtspiStateSet> statesOf(AtspiAccessible* object)
{
    return GObjectPtr<AtspiStateSet>(atspi_accessible_get_state_set(object));
}

bool hasState(AtspiAccessible* object, AtspiStateType state)
{
    const GObjectPtr<AtspiStateSet> states = statesOf(object);
    return states && atspi_state_set_contains(states.get(), state);
}

// The application's unique name on the accessibility bus; empty when unknown.
QByteArray busNameOf(AtspiAccessible* object)
{
    const AtspiApplication* application = object->parent.app;
    return application && application->bus_name ? QByteArray(application->bus_name) : QByteArray();
}

GObjectPtr<AtspiAccessible> findFocused(AtspiAccessible* object, int depth)
{
    if (hasState(object, ATSPI_STATE_FOCUSED))
        return GObjectPtr<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(object)));
    if (depth == 0)
        return nullptr;
    ErrorSlot error;
    const int children = atspi_accessible_get_child_count(object, &error);
    for (int i = 0; i < children && !error.failed(); ++i) {
        const GObjectPtr<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, i, nullptr));
        if (!child)
            continue;
        if (auto found = findFocused(child.get(), depth - 1))
            return found;
    }
    return nullptr;
}

// The focused object in an active window of an application that `skip` does not exclude.
GObjectPtr<AtspiAccessible> walkForFocus(const std::function<bool(AtspiAccessible*)>& skip)
{
    const GObjectPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop)
        return nullptr;
    const int applications = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int a = 0; a < applications; ++a) {
        const GObjectPtr<AtspiAccessible> application(atspi_accessible_get_child_at_index(desktop.get(), a, nullptr));
        if (!application || skip(application.get()))
            continue;
        const int windows = atspi_accessible_get_child_count(application.get(), nullptr);
        for (int w = 0; w < windows; ++w) {
            const GObjectPtr<AtspiAccessible> window(atspi_accessible_get_child_at_index(application.get(), w, nullptr));
            if (!window || !hasState(window.get(), ATSPI_STATE_ACTIVE))
                continue;
            if (auto found = findFocused(window.get(), kMaxDepth))
                return found;
        }
    }
    return nullptr;
}

AtspiAccessible* objectOf(AccessibleElement& element)
{
    return static_cast<AtspiElement&>(element).object.get();
}

} // namespace

// A connection's unique name is never given to another on the same bus, so each application
// is asked these things once: the requests would otherwise stand between the release of the
// key and the text. Only the bus is asked who owns a connection, never the application, which
// may be this very process.
AtspiAccessibility::ApplicationFacts* AtspiAccessibility::factsOf(AtspiAccessible* object)
{
    const QByteArray busName = busNameOf(object);
    return busName.isEmpty() ? nullptr : &m_applications[busName];
}

bool AtspiAccessibility::isOwnProcess(AtspiAccessible* object)
{
    ApplicationFacts* known = factsOf(object);
    if (known && known->ownProcess)
        return *known->ownProcess;
    ErrorSlot error;
    const guint pid = atspi_accessible_get_process_id(object, &error);
    if (error.failed())
        return false;
    const bool own = qint64(pid) == QCoreApplication::applicationPid();
    if (known)
        known->ownProcess = own;
    return own;
}

// Qt's bridge counts the inserted length in UTF-16 units; the others follow libatspi in bytes.
bool AtspiAccessibility::countsInUtf16(AtspiAccessible* object)
{
    ApplicationFacts* known = factsOf(object);
    if (known && known->countsInUtf16)
        return *known->countsInUtf16;
    const GObjectPtr<AtspiAccessible> application(atspi_accessible_get_application(object, nullptr));
    if (!application)
        return false;
    gchar* toolkit = atspi_accessible_get_toolkit_name(application.get(), nullptr);
    const bool qt = toolkit && g_ascii_strcasecmp(toolkit, "Qt") == 0;
    g_free(toolkit);
    if (known)
        known->countsInUtf16 = qt;
    return qt;
}

AtspiAccessibility::AtspiAccessibility(QDBusConnection sessionBus)
    : m_bus(std::move(sessionBus))
{
}

AtspiAccessibility::~AtspiAccessibility()
{
    if (m_listener) {
        atspi_event_listener_deregister(m_listener, "object:state-changed:focused", nullptr);
        g_object_unref(m_listener);
    }
    if (m_focus)
        g_object_unref(m_focus);
}

bool AtspiAccessibility::ensureStarted()
{
    if (m_started)
        return true;
    // Without the session's accessibility there is nothing to ask, and starting libatspi
    // would make it look for a bus that is not there.
    if (!isEnabled())
        return false;
    const int status = atspi_init();
    if (status != 0 && status != 1)
        return false;
    atspi_set_timeout(kRequestTimeoutMs, kRequestTimeoutMs * 4);
    m_listener = atspi_event_listener_new(&AtspiAccessibility::onFocusEvent, this, nullptr);
    atspi_event_listener_register(m_listener, "object:state-changed:focused", nullptr);
    m_started = true;
    return true;
}

void AtspiAccessibility::onFocusEvent(AtspiEvent* event, void* self)
{
    auto* accessibility = static_cast<AtspiAccessibility*>(self);
    if (event->detail1 == 1 && event->source) {
        if (accessibility->m_focus)
            g_object_unref(accessibility->m_focus);
        accessibility->m_focus = static_cast<AtspiAccessible*>(g_object_ref(event->source));
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

std::shared_ptr<AccessibleElement> AtspiAccessibility::focusedElement()
{
    if (!ensureStarted())
        return nullptr;
    // Our own process cannot answer requests while it waits for them: when the focus last
    // went to one of our objects, nothing else has it, and our object is not asked.
    if (m_focus && isOwnProcess(m_focus))
        return nullptr;
    GObjectPtr<AtspiAccessible> focused;
    GObjectPtr<AtspiStateSet> states = m_focus ? statesOf(m_focus) : nullptr;
    if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) {
        focused.reset(static_cast<AtspiAccessible*>(g_object_ref(m_focus)));
    } else {
        states.reset();
        focused = walkForFocus([this](AtspiAccessible* application) { return isOwnProcess(application); });
        // Focus events only tell of changes: what the walk found stays the focus until one comes.
        if (focused) {
            if (m_focus)
                g_object_unref(m_focus);
            m_focus = static_cast<AtspiAccessible*>(g_object_ref(focused.get()));
        } else if (m_focus) {
            ErrorSlot error;
            const guint pid = atspi_accessible_get_process_id(m_focus, &error);
            if (!error.failed() && pid != 0 && qint64(pid) == inputFocusProcess())
                focused.reset(static_cast<AtspiAccessible*>(g_object_ref(m_focus)));
        }
    }
    if (!focused || isOwnProcess(focused.get()))
        return nullptr;
    auto element = std::make_shared<AtspiElement>();
    element->object = std::move(focused);
    element->states = std::move(states);
    return element;
}

qint64 AtspiAccessibility::inputFocusProcess()
{
    if (!m_x11 || m_x11->isLost())
        m_x11 = std::make_unique<X11Connection>();
    Display* display = m_x11->display();
    if (!display)
        return 0;
    Window window = None;
    int revert = 0;
    XGetInputFocus(display, &window, &revert);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    // The focus may be on a child of the window that names its process.
    for (int depth = 0; window != None && window != PointerRoot && depth < kMaxDepth; ++depth) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long left = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &left,
                               &data) == Success && data) {
            const qint64 pid = (type == XA_CARDINAL && format == 32 && count == 1)
                ? qint64(*reinterpret_cast<unsigned long*>(data)) : 0;
            XFree(data);
            if (pid != 0)
                return pid;
        }
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int childCount = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &childCount))
            return 0;
        if (children)
            XFree(children);
        if (parent == root)
            return 0;
        window = parent;
    }
    return 0;
}

bool AtspiAccessibility::isSelectedTextSettable(AccessibleElement& element)
{
    auto& atspi = static_cast<AtspiElement&>(element);
    AtspiAccessible* object = atspi.object.get();
    const GObjectPtr<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object));
    const GObjectPtr<AtspiText> text(atspi_accessible_get_text_iface(object));
    if (!editable || !text)
        return false;
    if (!atspi.states)
        atspi.states = statesOf(object);
    // Qt reports a read-only line edit as editable as well as read-only: read-only wins.
    return atspi.states && atspi_state_set_contains(atspi.states.get(), ATSPI_STATE_EDITABLE)
        && !atspi_state_set_contains(atspi.states.get(), ATSPI_STATE_READ_ONLY);
}

namespace {

// The first selection, else the caret; none when it cannot be read.
std::optional<TextRange> readSelection(AtspiAccessible* object)
{
    const GObjectPtr<AtspiText> text(atspi_accessible_get_text_iface(object));
    if (!text)
        return std::nullopt;
    ErrorSlot countError;
    const int selections = atspi_text_get_n_selections(text.get(), &countError);
    if (countError.failed())
        return std::nullopt;
    if (selections > 0) {
        ErrorSlot error;
        AtspiRange* range = atspi_text_get_selection(text.get(), 0, &error);
        if (error.failed() || !range)
            return std::nullopt;
        const TextRange result{range->start_offset, range->end_offset - range->start_offset};
        g_free(range);
        return result;
    }
    ErrorSlot error;
    const int caret = atspi_text_get_caret_offset(text.get(), &error);
    if (error.failed() || caret < 0)
        return std::nullopt;
    return TextRange{caret, 0};
}

} // namespace

std::optional<TextRange> AtspiAccessibility::selectedTextRange(AccessibleElement& element)
{
    auto& atspi = static_cast<AtspiElement&>(element);
    atspi.lastRange = readSelection(atspi.object.get());
    return atspi.lastRange;
}

qint32 AtspiAccessibility::setSelectedText(AccessibleElement& element, const QString& text)
{
    AtspiAccessible* object = objectOf(element);
    const GObjectPtr<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object));
    if (!editable)
        return AccessibilityError::attributeUnsupported;
    // The selection the caller has just read is the one replaced.
    auto& atspi = static_cast<AtspiElement&>(element);
    const std::optional<TextRange> range = atspi.lastRange ? std::exchange(atspi.lastRange, std::nullopt)
                                                           : readSelection(object);
    if (!range)
        return AccessibilityError::failure;
    auto outcome = [](const ErrorSlot& error, gboolean done) {
        if (error.failed())
            return AccessibilityError::failure;
        return done ? AccessibilityError::success : AccessibilityError::failure;
    };
    if (range->length > 0) {
        ErrorSlot error;
        const gboolean deleted = atspi_editable_text_delete_text(editable.get(), gint(range->location),
                                                                 gint(range->location + range->length), &error);
        if (const qint32 code = outcome(error, deleted); code != AccessibilityError::success)
            return code;
    }
    const QByteArray utf8 = text.toUtf8();
    const gint length = countsInUtf16(object) ? gint(text.size()) : gint(utf8.size());
    ErrorSlot error;
    const gboolean inserted =
        atspi_editable_text_insert_text(editable.get(), gint(range->location), utf8.constData(), length, &error);
    return outcome(error, inserted);
}

bool AtspiAccessibility::focusIsInTerminal()
{
    const std::shared_ptr<AccessibleElement> element = focusedElement();
    if (!element)
        return false;
    // The terminal widget may hold the focus through an element of its own inside it.
    GObjectPtr<AtspiAccessible> object(static_cast<AtspiAccessible*>(g_object_ref(objectOf(*element))));
    for (int depth = 0; object && depth < kMaxDepth; ++depth) {
        ErrorSlot error;
        const AtspiRole role = atspi_accessible_get_role(object.get(), &error);
        if (error.failed() || role == ATSPI_ROLE_APPLICATION)
            return false;
        if (role == ATSPI_ROLE_TERMINAL)
            return true;
        object.reset(atspi_accessible_get_parent(object.get(), nullptr));
    }
    return false;
}

bool AtspiAccessibility::isEnabled()
{
    if (!m_bus.isConnected())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(kA11yBus, kA11yPath, kProperties, QStringLiteral("Get"));
    get << kStatus << QStringLiteral("IsEnabled");
    const QDBusMessage reply = m_bus.call(get, QDBus::Block, kBusTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

bool AtspiAccessibility::hasService()
{
    if (!m_bus.isConnected())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(kA11yBus, kA11yPath, kProperties, QStringLiteral("Get"));
    get << kStatus << QStringLiteral("IsEnabled");
    return m_bus.call(get, QDBus::Block, kBusTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

void AtspiAccessibility::setEnabled(bool enabled)
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage set = QDBusMessage::createMethodCall(kA11yBus, kA11yPath, kProperties, QStringLiteral("Set"));
    set << kStatus << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(enabled));
    m_bus.call(set, QDBus::Block, kBusTimeoutMs);
}

} // namespace zelk
