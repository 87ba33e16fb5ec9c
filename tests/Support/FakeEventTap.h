#pragma once

#include "Platform/EventTap/EventTap.h"

#include <map>
#include <memory>
#include <vector>

namespace zelk::test {

// Event taps made by a test: each tap records how it was created and lets the test send events
// through its callback. The taps report to a shared record that outlives them.
class FakeEventTaps {
public:
    struct Record {
        bool created = false;
        bool destroyed = false;
        bool enabled = false;
        qint64 keyCode = 0;
        bool consume = false;
        int enableCalls = 0;
        TapCallback callback = nullptr;
        void* userData = nullptr;
    };

    // Whether create() and canCreate() succeed.
    bool permitted = true;
    // Keys that cannot be armed whatever `permitted` says, and why.
    std::map<qint64, EventTap::Refusal> refused;
    // The key codes and consume flags canCreate() was asked about, in order.
    std::vector<std::pair<qint64, bool>> probes;

    EventTap::Factory factory()
    {
        return [this] { return std::make_unique<Tap>(*this); };
    }

    const std::vector<std::shared_ptr<Record>>& taps() const { return m_taps; }
    // The taps created and not destroyed.
    int liveTaps() const
    {
        int live = 0;
        for (const auto& tap : m_taps)
            live += tap->created && !tap->destroyed;
        return live;
    }
    // The newest tap that was created and not destroyed; null when none.
    Record* live() const
    {
        for (auto it = m_taps.rbegin(); it != m_taps.rend(); ++it) {
            if ((*it)->created && !(*it)->destroyed)
                return it->get();
        }
        return nullptr;
    }

    // Sends an event through the live tap's callback, as the system would while it is enabled;
    // gives the verdict (false when no tap is live or enabled).
    bool send(quint32 type, qint64 keyCode, quint64 flags)
    {
        Record* tap = live();
        if (!tap || !tap->enabled || !tap->callback)
            return false;
        return tap->callback(TapEvent{type, keyCode, flags}, tap->userData);
    }
    // The system switching the live tap off, and telling its callback.
    void disableLiveTap(quint32 type = TapEventType::tapDisabledByTimeout)
    {
        Record* tap = live();
        if (!tap)
            return;
        tap->enabled = false;
        if (tap->callback)
            tap->callback(TapEvent{type, 0, 0}, tap->userData);
    }

private:
    class Tap final : public EventTap {
    public:
        explicit Tap(FakeEventTaps& owner)
            : m_owner(owner)
            , m_record(std::make_shared<Record>())
        {
            owner.m_taps.push_back(m_record);
        }
        ~Tap() override { m_record->destroyed = true; }

        bool create(qint64 keyCode, bool consume, TapCallback callback, void* userData) override
        {
            if (!m_owner.permitted || m_owner.refused.count(keyCode))
                return false;
            *m_record = Record{true, false, true, keyCode, consume, 0, callback, userData};
            return true;
        }
        void setEnabled(bool enabled) override
        {
            ++m_record->enableCalls;
            m_record->enabled = enabled && m_record->created;
        }
        bool canCreate(qint64 keyCode, bool consume) override
        {
            m_owner.probes.emplace_back(keyCode, consume);
            return m_owner.permitted && !m_owner.refused.count(keyCode);
        }
        Refusal refusal(qint64 keyCode, bool) override
        {
            if (const auto it = m_owner.refused.find(keyCode); it != m_owner.refused.end())
                return it->second;
            return m_owner.permitted ? Refusal::none : Refusal::keyTaken;
        }

    private:
        FakeEventTaps& m_owner;
        std::shared_ptr<Record> m_record;
    };

    std::vector<std::shared_ptr<Record>> m_taps;
};

} // namespace zelk::test
