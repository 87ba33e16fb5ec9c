#pragma once

#include <QString>
#include <QVariant>

// The desktop portal (org.freedesktop.portal.Desktop) as its clients name it.
namespace zelk::Portal {

inline const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
inline const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
inline const QString kGlobalShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
inline const QString kRemoteDesktopInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

// How long a method call may wait for its reply (a Request's Response comes later, on its own
// time); a first call may have to wait for the bus to start the portal and its desktop backend.
inline constexpr int kCallTimeoutMs = 10'000;

// A session handle or request path the portal sent: an object path as documented, a string
// (KDE Plasma 5.27), either one wrapped in a variant; empty for anything else.
QString sessionHandleOf(const QVariant& value);

} // namespace zelk::Portal
