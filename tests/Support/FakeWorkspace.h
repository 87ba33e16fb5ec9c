#pragma once

#include "Platform/Workspace/Workspace.h"

#include <QHash>
#include <QStringList>

namespace zelk::test {

// A workspace whose notifications the test posts.
class FakeWorkspace final : public Workspace {
public:
    ObserverToken addObserver(WorkspaceNotification notification, std::function<void()> block) override
    {
        const ObserverToken token = m_next++;
        m_observers.insert(token, {notification, std::move(block)});
        return token;
    }
    void removeObserver(ObserverToken token) override { m_observers.remove(token); }
    void openAccessibilitySettings() override { ++m_settingsOpened; }
    void activateFileViewerSelecting(const QString& path, std::function<void()> cannotShow) override
    {
        revealed << path;
        if (revealFails && cannotShow)
            cannotShow();
    }

    // Calls every observer of `notification`, as the session would.
    void post(WorkspaceNotification notification)
    {
        const auto observers = m_observers;
        for (const auto& [kind, block] : observers) {
            if (kind == notification)
                block();
        }
    }

    int observerCount() const { return int(m_observers.size()); }
    int settingsOpenedCount() const { return m_settingsOpened; }
    // The paths shown in the file manager, in order.
    QStringList revealed;
    // Whether no file manager can show them, as on a desktop that has none.
    bool revealFails = false;

private:
    ObserverToken m_next = 1;
    QHash<ObserverToken, std::pair<WorkspaceNotification, std::function<void()>>> m_observers;
    int m_settingsOpened = 0;
};

} // namespace zelk::test
