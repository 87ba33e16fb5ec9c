/*
 * Picks the name of the key to hold from whichever side binds it, the desktop or the settings.
 */
#include "PushToTalkName.h"

#include "Platform/GlobalShortcuts/GlobalShortcuts.h"
#include "ZELK/Settings/Settings.h"

namespace zelk {

bool desktopBindsPushToTalk()
{
    return GlobalShortcuts::inUse();
}

std::optional<QString> pushToTalkName(const Settings& settings)
{
    if (!desktopBindsPushToTalk())
        return settings.pushToTalkKey().displayName();
    const GlobalShortcuts& shortcuts = GlobalShortcuts::shared();
    // A bound shortcut with an empty description still yields no name.
    if (shortcuts.state() != GlobalShortcuts::State::bound || shortcuts.triggerDescription().isEmpty())
        return std::nullopt;
    return shortcuts.triggerDescription();
}

} // namespace zelk
