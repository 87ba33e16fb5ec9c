#pragma once

#include "KeySynthesizer.h"

#include "Runtime/Clock.h"

#include <QByteArray>

#include <memory>

namespace zelk {

class X11Connection;

// Control+V through XTest on a connection of its own. V is the key that gives "v" in any of
// the keyboard's layouts, else the V key's place on a PC keyboard (code 55), so the shortcut
// works under layouts without Latin letters too. Waits up to 200 ms (on `clock`) for
// modifiers the user still holds; a Control key the user holds is used as it is.
class XTestKeySynthesizer final : public KeySynthesizer {
public:
    explicit XTestKeySynthesizer(QByteArray displayName = {}, Clock* clock = nullptr);
    ~XTestKeySynthesizer() override;

    Task<void> postPasteShortcut() override;

private:
    bool connect();

    QByteArray m_displayName;
    Clock* m_clock;
    std::unique_ptr<X11Connection> m_connection;
};

} // namespace zelk
