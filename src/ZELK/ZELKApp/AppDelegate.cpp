/*
 * Runs the start-up sequence by calling AppServices in a fixed order, then reacts to state
 * changes, window closes, activation and links. Work that has to wait runs in main-actor tasks,
 * whose handles are kept so that the destructor can cancel them. State changes pass through one
 * queued step that presents or dismisses the capsule. A close event caught by the application-wide
 * filter can return the application to accessory presentation.
 */
#include "AppDelegate.h"

#include "AppServices.h"
#include "Platform/Log/Log.h"
#include "Runtime/MainActor.h"
#include "Runtime/Sleep.h"
#include "ZELK/ZELKApp/DockPolicy.h"
#include "ZELK/Settings/Settings.h"

#include <QApplication>
#include <QEvent>
#include <QRegularExpression>
#include <QWidget>

#include <chrono>

namespace zelk {

using namespace std::chrono_literals;

AppDelegate::AppDelegate(AppServices& services, QObject* parent)
    : QObject(parent)
    , m_services(services)
{
}

AppDelegate::~AppDelegate()
{
    // Null once the application object is gone; there is no filter left to remove then.
    if (qApp)
        qApp->removeEventFilter(this);
    // A handle is invalid until its task is spawned: m_retry stays so when the key is armed at the
    // first attempt.
    for (const TaskHandle<void>* task : {&m_hudUpdate, &m_retry, &m_launchTask}) {
        if (task->isValid())
            task->cancel();
    }
}

void AppDelegate::applicationDidFinishLaunching()
{
    m_services.setActivationPolicy(ActivationPolicy::accessory);
    observeMainWindowClosing();
    m_services.applyFirstLaunchDefault();
    observeLaunchItemChanges();
    m_services.configureUpdater();
    m_services.recoverDuckedAudio();
    // Made before the state is observed, since presentHud() and dismissHud() do nothing until the
    // capsule exists.
    m_services.makeHud();
    if (!m_services.activate()) {
        m_services.promptForAccessibility();
        retryActivation();
    }
    // Each task checks for cancellation before it touches the delegate: the destructor
    // cancels them, and a cancelled task may still be started once.
    m_launchTask = spawn(MainActor::executor(), [this]() -> Task<void> {
        if (isCancelled())
            co_return;
        co_await m_services.refreshAppleAvailability();
        // Checked again because the delegate may have been destroyed during the wait, and
        // m_services is reached through it.
        if (!isCancelled())
            m_services.prepareSelectedEngine();
    });
    m_services.observeState([this] { stateDidChange(); });

    Settings& settings = Settings::shared();
    Log::app().info("ZELK ready - hold %{public}s to dictate", settings.pushToTalkKey().displayName());
    Log::app().info("interface language: %{public}s → %{public}s", settings.language().rawValue(),
                    rawValue(settings.language().resolved()));
}

void AppDelegate::stateDidChange()
{
    // A step already queued will read the newest state when it runs: three changes before then
    // still give one step, which sees the third.
    if (m_hudUpdateQueued)
        return;
    m_hudUpdateQueued = true;
    m_hudUpdate = spawn(MainActor::executor(), [this]() -> Task<void> {
        if (isCancelled())
            co_return;
        // Cleared before the state is read, so a change arriving afterwards queues a new step
        // instead of being dropped.
        m_hudUpdateQueued = false;
        if (m_services.state().showsHUD())
            m_services.presentHud();
        else
            m_services.dismissHud();
        co_return;
    });
}

void AppDelegate::retryActivation()
{
    // Polls once a second for the rest of the run; success is only logged once the key is
    // really armed, so a permission that reads granted while the tap still fails keeps polling.
    m_retry = spawn(MainActor::executor(), [this]() -> Task<void> {
        while (!isCancelled()) {
            // The permission is asked first, so no arming is attempted while it is missing.
            if (m_services.hasAccessibility() && m_services.activate()) {
                Log::app().info("Accessibility granted - hotkey armed");
                co_return;
            }
            co_await sleepFor(1s);
        }
    });
}

bool AppDelegate::isRetryingActivation() const
{
    return m_retry.isValid() && !m_retry.isFinished();
}

void AppDelegate::observeMainWindowClosing()
{
    qApp->installEventFilter(this);
}

void AppDelegate::observeLaunchItemChanges()
{
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            m_services.refreshLoginItem();
    });
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    // The filter runs before the window handles its close event, so the window still counts as
    // visible here; it is passed on as the closing one to be left out of the count.
    if (event->type() == QEvent::Close && watched->isWidgetType()) {
        const auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow())
            revertToAccessoryIfNoWindowsRemain(widget);
    }
    return QObject::eventFilter(watched, event);
}

QList<WindowPresence> AppDelegate::windowPresences(const QWidget* closing)
{
    QList<WindowPresence> presences;
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = window->windowType();
        // Stay-on-top windows and types such as pop-ups and tool windows are put one level higher,
        // so they never keep the application regular.
        const bool normal = (type == Qt::Window || type == Qt::Dialog)
            && !window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        presences.append(WindowPresence{normal ? WindowPresence::kNormalLevel : WindowPresence::kNormalLevel + 1,
                                        window->isVisible(), window == closing});
    }
    return presences;
}

void AppDelegate::revertToAccessoryIfNoWindowsRemain(const QWidget* closing)
{
    if (DockPolicy::shouldRevertToAccessory(windowPresences(closing)))
        m_services.setActivationPolicy(ActivationPolicy::accessory);
}

bool AppDelegate::isClearHistoryLink(const QString& argument)
{
    static const QString prefix = QStringLiteral("zelk://");
    if (!argument.startsWith(prefix))
        return false;
    QString authority = argument.mid(prefix.size());
    // The authority ends at the first slash, question mark or hash: "clear/all?x=1" becomes
    // "clear".
    const qsizetype end = authority.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (end >= 0)
        authority.truncate(end);
    // The host is what stands between any user information and any port.
    const qsizetype at = authority.lastIndexOf(u'@');
    // Without an "@" the index is -1, so mid(0) keeps the whole text. "me@clear:80" becomes
    // "clear:80" here and "clear" once the port is cut.
    QString host = authority.mid(at + 1);
    const qsizetype port = host.indexOf(u':');
    if (port >= 0)
        host.truncate(port);
    return host == QStringLiteral("clear");
}

void AppDelegate::openURLs(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if (!isClearHistoryLink(argument))
            continue;
        // Any program can open such a link, so the history is only deleted once the user
        // confirms, as when deleting it from the main window.
        Log::app().info("zelk://clear received - asking before deleting the history");
        if (m_services.confirmDeleteAllHistory())
            m_services.clearHistory();
    }
}

TaskHandle<void> AppDelegate::applicationWillTerminate()
{
    // The caller has to wait for the returned task if the output is to be restored before the
    // process ends.
    return m_services.deactivate();
}

} // namespace zelk
