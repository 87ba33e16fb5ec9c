#pragma once

#include <QString>

#include <optional>

namespace zelk {

class Settings;

// What the user holds to dictate, as the menu and the notes name it: on a session where the
// desktop binds the key (global shortcuts), the trigger it bound, or none while it has bound
// none; elsewhere the push-to-talk key of the settings.
std::optional<QString> pushToTalkName(const Settings& settings);

// Whether the desktop binds the push-to-talk key, so that the settings' own key choice does
// not apply.
bool desktopBindsPushToTalk();

} // namespace zelk
