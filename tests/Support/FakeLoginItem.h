#pragma once

#include "Platform/LoginItem/LoginItem.h"

#include <optional>

namespace zelk::test {

// A login item whose status and failures the test sets, counting the requests it gets.
class FakeLoginItem final : public LoginItem {
public:
    LoginItemStatus currentStatus = LoginItemStatus::notRegistered;
    // Status after a successful register or unregister.
    LoginItemStatus statusAfterRegister = LoginItemStatus::enabled;
    LoginItemStatus statusAfterUnregister = LoginItemStatus::notRegistered;
    // When set, the next requests throw this description (and leave the status alone).
    std::optional<QString> failWith;

    LoginItemStatus status() const override
    {
        ++m_statusReads;
        return currentStatus;
    }
    void register_() override
    {
        ++m_registers;
        if (failWith)
            throw LoginItemError(*failWith);
        currentStatus = statusAfterRegister;
    }
    void unregister() override
    {
        ++m_unregisters;
        if (failWith)
            throw LoginItemError(*failWith);
        currentStatus = statusAfterUnregister;
    }
    void openSystemSettings() override { ++m_settingsOpened; }

    int registerCount() const { return m_registers; }
    int unregisterCount() const { return m_unregisters; }
    int statusReadCount() const { return m_statusReads; }
    int settingsOpenedCount() const { return m_settingsOpened; }

private:
    mutable int m_statusReads = 0;
    int m_registers = 0;
    int m_unregisters = 0;
    int m_settingsOpened = 0;
};

} // namespace zelk::test
