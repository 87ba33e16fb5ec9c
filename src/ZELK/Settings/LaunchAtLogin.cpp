/*
 * Mirrors the login item's status and the last request's failure, and signals when either changes.
 * Requests go through set(), which reads the status back from the service instead of assuming
 * success. The first-launch default takes the same path, guarded by a stored flag.
 */
#include "LaunchAtLogin.h"

#include "Platform/Files/DataFolder.h"
#include "Platform/Log/Log.h"

namespace zelk {

const QString LaunchAtLogin::kFirstLaunchDefaultApplied = QStringLiteral("launchAtLoginDefaultApplied");

LaunchAtLogin::LaunchAtLogin(LoginItem& service, Defaults& defaults)
    : m_status(service.status())
    , m_service(service)
    , m_defaults(defaults)
{
}

LaunchAtLogin& LaunchAtLogin::shared()
{
    static LaunchAtLogin instance(LoginItem::mainApp(), Defaults::standard());
    return instance;
}

void LaunchAtLogin::setEnabled(bool enable)
{
    set(enable);
}

void LaunchAtLogin::set(bool enable)
{
    // Enabling an already enabled item sends no request but still clears an old failure; disabling
    // has no such shortcut.
    if (enable && m_service.status() == LoginItemStatus::enabled) {
        setFailure(std::nullopt);
        refresh();
        return;
    }
    try {
        if (enable)
            m_service.register_();
        else
            m_service.unregister();
        setFailure(std::nullopt);
    } catch (const LoginItemError& error) {
        setFailure(error.localizedDescription());
        Log::app().error("launch at login %s failed: %{public}s", enable ? "register" : "unregister",
                         error.localizedDescription());
    }
    // Reached after success and failure alike, so the mirror follows the service, not the
    // requested value.
    refresh();
}

void LaunchAtLogin::refresh()
{
    setStatus(m_service.status());
}

void LaunchAtLogin::openSystemSettings()
{
    m_service.openSystemSettings();
}

void LaunchAtLogin::applyFirstLaunchDefault()
{
    const bool defaultApplied = m_defaults.boolean(kFirstLaunchDefaultApplied).value_or(false);
    const bool hasPriorUse = DataFolder::exists();
    // The status from construction or the last refresh, not a new query.
    const LoginItemStatus held = m_status;
    if (!shouldEnableOnFirstLaunch(defaultApplied, hasPriorUse, held))
        return;
    // Stored before the request, so the default is attempted at most once.
    m_defaults.set(kFirstLaunchDefaultApplied, true);
    Log::app().info("first launch - registering as a login item");
    set(true);
    // Starting from no failure, a failed attempt emits failureChanged() twice: when set() stores
    // the text and when it is dropped here.
    setFailure(std::nullopt);
}

bool LaunchAtLogin::shouldEnableOnFirstLaunch(bool defaultApplied, bool hasPriorUse, LoginItemStatus status) noexcept
{
    return !defaultApplied && !hasPriorUse && status == LoginItemStatus::notRegistered;
}

void LaunchAtLogin::setStatus(LoginItemStatus status)
{
    if (status == m_status)
        return;
    // Assigned before the signal, so directly connected slots already read the new status.
    m_status = status;
    emit statusChanged();
}

void LaunchAtLogin::setFailure(std::optional<QString> failure)
{
    if (failure == m_failure)
        return;
    m_failure = std::move(failure);
    emit failureChanged();
}

} // namespace zelk
