#pragma once

#include "Platform/Defaults/Defaults.h"
#include "Platform/LoginItem/LoginItem.h"

#include <QObject>
#include <QString>

#include <optional>

namespace zelk {

// The application as a login item, mirrored for the user interface, and turned on once by
// default at the first launch of a fresh installation. Main actor. `status` and `failure`
// announce only real changes.
class LaunchAtLogin final : public QObject {
    Q_OBJECT

public:
    // User-defaults key: whether the first-launch default has been applied (a Boolean, only
    // ever set to true).
    static const QString kFirstLaunchDefaultApplied;

    // Reads the service's status now.
    LaunchAtLogin(LoginItem& service, Defaults& defaults);

    // The process-wide instance over the application's login item and the standard defaults,
    // created on first use.
    static LaunchAtLogin& shared();

    LoginItemStatus status() const noexcept { return m_status; }
    // The description of the last failed register or unregister request; none after a success.
    const std::optional<QString>& failure() const noexcept { return m_failure; }

    bool isEnabled() const noexcept { return m_status == LoginItemStatus::enabled; }
    // Registers (true) or unregisters (false); a failure lands in failure() and the log.
    void setEnabled(bool enable);
    // Whether the user has yet to allow the login item.
    bool needsApproval() const noexcept { return m_status == LoginItemStatus::requiresApproval; }

    // Reads the service's status again.
    void refresh();
    // Opens the desktop's settings of programs started at login.
    void openSystemSettings();

    // At the first launch of a fresh installation (flag unset, no data folder, not registered)
    // sets the flag and registers; a failure of that attempt is logged, never shown. Must run
    // before anything creates the data folder.
    void applyFirstLaunchDefault();

    static bool shouldEnableOnFirstLaunch(bool defaultApplied, bool hasPriorUse, LoginItemStatus status) noexcept;

signals:
    void statusChanged();
    void failureChanged();

private:
    void set(bool enable);
    void setStatus(LoginItemStatus status);
    void setFailure(std::optional<QString> failure);

    LoginItemStatus m_status;
    std::optional<QString> m_failure;
    LoginItem& m_service;
    Defaults& m_defaults;
};

} // namespace zelk
