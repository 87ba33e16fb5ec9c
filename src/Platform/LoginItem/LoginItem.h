#pragma once

#include <QString>

#include <stdexcept>

namespace zelk {

// Where the application stands as a login item of the current user.
enum class LoginItemStatus {
    notRegistered,
    enabled,
    requiresApproval, // registered, waiting for the user to allow it
    notFound,         // the application itself cannot be found
};

// A register or unregister request that failed, with a text for the user.
class LoginItemError : public std::runtime_error {
public:
    explicit LoginItemError(const QString& localizedDescription)
        : std::runtime_error(localizedDescription.toStdString())
        , m_localizedDescription(localizedDescription)
    {
    }

    const QString& localizedDescription() const noexcept { return m_localizedDescription; }

private:
    QString m_localizedDescription;
};

// The application itself as a login item: started when the user logs in. Main actor; every
// request is synchronous.
class LoginItem {
public:
    virtual ~LoginItem() = default;

    // The status as it is now; asks the system anew on every call.
    virtual LoginItemStatus status() const = 0;
    // Makes the application start at login. Throws LoginItemError.
    virtual void register_() = 0;
    // Stops the application starting at login; succeeds when it was not registered. Throws
    // LoginItemError.
    virtual void unregister() = 0;
    // Opens the desktop's settings of programs started at login, when the desktop has them;
    // the result is not reported.
    virtual void openSystemSettings() = 0;

    // The application's login item, unless a test installed another with setMainApp().
    static LoginItem& mainApp();
    static void setMainApp(LoginItem* item);
};

} // namespace zelk
