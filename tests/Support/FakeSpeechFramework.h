#pragma once

#include "Platform/SpeechFramework/SpeechFramework.h"

#include <atomic>
#include <mutex>

namespace zelk::test {

// A speech engine whose answers the test sets, counting the questions it gets. Thread-safe:
// the questions come from pool tasks.
class FakeSpeechFramework final : public SpeechFramework {
public:
    void setAvailable(bool available)
    {
        std::lock_guard lock(m_mutex);
        m_available = available;
    }
    // The equivalent returned for every locale asked about.
    void setEquivalent(std::optional<Locale> equivalent)
    {
        std::lock_guard lock(m_mutex);
        m_equivalent = std::move(equivalent);
    }
    void setSupported(QList<Locale> supported)
    {
        std::lock_guard lock(m_mutex);
        m_supported = std::move(supported);
    }

    bool isAvailable() const override
    {
        ++m_availabilityReads;
        std::lock_guard lock(m_mutex);
        return m_available;
    }
    std::optional<Locale> supportedLocale(const Locale& equivalentTo) const override
    {
        std::lock_guard lock(m_mutex);
        m_askedAbout.append(equivalentTo);
        return m_equivalent;
    }
    QList<Locale> supportedLocales() const override
    {
        ++m_supportedReads;
        std::lock_guard lock(m_mutex);
        return m_supported;
    }

    int availabilityReadCount() const { return m_availabilityReads; }
    int supportedReadCount() const { return m_supportedReads; }
    QList<Locale> askedAbout() const
    {
        std::lock_guard lock(m_mutex);
        return m_askedAbout;
    }

private:
    mutable std::mutex m_mutex;
    bool m_available = true;
    std::optional<Locale> m_equivalent;
    QList<Locale> m_supported;
    mutable QList<Locale> m_askedAbout;
    mutable std::atomic<int> m_availabilityReads{0};
    mutable std::atomic<int> m_supportedReads{0};
};

// Installs a fake as the shared speech engine for its lifetime.
class ScopedSpeechFramework {
public:
    explicit ScopedSpeechFramework(SpeechFramework& framework) { SpeechFramework::setShared(&framework); }
    ~ScopedSpeechFramework() { SpeechFramework::setShared(nullptr); }
    ScopedSpeechFramework(const ScopedSpeechFramework&) = delete;
    ScopedSpeechFramework& operator=(const ScopedSpeechFramework&) = delete;
};

} // namespace zelk::test
