#pragma once

#include "Pasteboard.h"

namespace zelk {

// A session whose clipboard we cannot set (a Wayland desktop without data-control): no write
// ever reaches the clipboard, so the paste is unavailable and insertion goes through
// accessibility only.
class NullPasteboard final : public Pasteboard {
public:
    Write putString(const QString&) override { return m_next++; }
    Task<bool> written(Write) override { co_return false; }
    Task<bool> putPrimary(Write) override { co_return false; }
    Task<void> pasteKeyFollows(Write, quint64) override { co_return; }
    Task<void> restore(Write) override { co_return; }

private:
    Write m_next = 1;
};

} // namespace zelk
