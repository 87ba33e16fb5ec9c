/*
 * Stands in for the audio server with plain public data: the test fills in sources, sinks and
 * defaults, and the overridden queries answer from them at call time. Setters log the request
 * first and then update the matching sink, so a test can check both what was asked and what
 * resulted. Changing the data notifies nobody; watchers hear of it only when the test calls
 * announceChange(), which goes through the main actor's queue. A scope guard at the end installs
 * such an object as the shared hardware.
 */
#pragma once

#include "Platform/Audio/AudioHardware.h"
#include "Runtime/MainActor.h"

#include <map>

namespace zelk::test {

// Audio devices that the test sets up, recording the writes and the requests it gets.
class FakeAudioHardware final : public AudioHardware {
public:
    struct Sink {
        QString name;
        bool running = false;
        bool hasVolume = true;
        float volume = 1.0f;
        bool muted = false;
    };

    std::vector<AudioSourceInfo> sourceList;
    std::optional<std::uint32_t> defaultSource;
    // May name an id that `sinks` lacks; the two are not checked against each other.
    std::optional<std::uint32_t> defaultSink;
    std::map<std::uint32_t, Sink> sinks;
    MicrophoneAuthorization authorization = MicrophoneAuthorization::authorized;
    bool refuseWatches = false;

    std::vector<std::pair<std::uint32_t, float>> volumeWrites;
    std::vector<std::pair<std::uint32_t, bool>> muteWrites;
    int soundSettingsOpened = 0;
    int accessRequests = 0;

    // Runs every active watch's closure on the main actor, as a change of the server would.
    void announceChange()
    {
        for (const auto& [id, onChange] : m_watches) {
            // The task carries the id rather than the closure and looks it up again when it runs,
            // so a watch removed in the meantime is not called. It also holds `this`, so the fake
            // must outlive the queued tasks.
            MainActor::executor().enqueue([this, id = id] {
                const auto found = m_watches.find(id);
                if (found != m_watches.end())
                    found->second();
            });
        }
    }
    std::size_t watchCount() const { return m_watches.size(); }

    std::vector<AudioSourceInfo> sources() const override { return sourceList; }
    std::optional<std::uint32_t> defaultSourceID() const override { return defaultSource; }
    std::optional<std::uint32_t> defaultSinkID() const override { return defaultSink; }
    std::optional<QString> sinkName(std::uint32_t id) const override
    {
        const auto found = sinks.find(id);
        return found == sinks.end() ? std::nullopt : std::optional<QString>(found->second.name);
    }
    std::optional<std::uint32_t> sinkNamed(const QString& name) const override
    {
        // The map is walked in ascending id order, so of two sinks with the same name the lower id
        // is returned.
        for (const auto& [id, sink] : sinks) {
            if (sink.name == name)
                return id;
        }
        return std::nullopt;
    }
    bool isSinkRunning(std::uint32_t id) const override
    {
        const auto found = sinks.find(id);
        return found != sinks.end() && found->second.running;
    }
    bool sinkHasVolume(std::uint32_t id) const override
    {
        const auto found = sinks.find(id);
        return found != sinks.end() && found->second.hasVolume;
    }
    std::optional<float> sinkVolume(std::uint32_t id) const override
    {
        const auto found = sinks.find(id);
        // An unknown sink and one without a volume control both give no value, whereas
        // isSinkMuted() gives none only for an unknown sink.
        if (found == sinks.end() || !found->second.hasVolume)
            return std::nullopt;
        return found->second.volume;
    }
    void setSinkVolume(std::uint32_t id, float level) override
    {
        // Logged before the lookup, so refused writes show too: setting 0.3 on an absent sink 9
        // adds {9, 0.3} and changes no volume.
        volumeWrites.emplace_back(id, level);
        const auto found = sinks.find(id);
        if (found != sinks.end() && found->second.hasVolume)
            found->second.volume = level;
    }
    std::optional<bool> isSinkMuted(std::uint32_t id) const override
    {
        const auto found = sinks.find(id);
        return found == sinks.end() ? std::nullopt : std::optional<bool>(found->second.muted);
    }
    void setSinkMuted(std::uint32_t id, bool muted) override
    {
        muteWrites.emplace_back(id, muted);
        const auto found = sinks.find(id);
        if (found != sinks.end())
            found->second.muted = muted;
    }
    Task<void> confirmWrites() override { co_return; }
    Task<void> ready() override { co_return; }
    WatchId watchInputs(std::function<void()> onChange) override
    {
        // Ids start at 1, so 0 can only mean that no watch was made.
        if (refuseWatches)
            return 0;
        const WatchId id = m_nextWatch++;
        m_watches[id] = std::move(onChange);
        return id;
    }
    void unwatch(WatchId id) override { m_watches.erase(id); }
    MicrophoneAuthorization microphoneAuthorization() const override { return authorization; }
    Task<void> requestMicrophoneAccess() override
    {
        ++accessRequests;
        co_return;
    }
    void openSoundSettings() override { ++soundSettingsOpened; }

private:
    std::map<WatchId, std::function<void()>> m_watches;
    WatchId m_nextWatch = 1;
};

// Installs `hardware` as AudioHardware::shared() for the scope's lifetime.
class ScopedAudioHardware {
public:
    explicit ScopedAudioHardware(AudioHardware& hardware) { AudioHardware::setShared(&hardware); }
    // Leaves no shared hardware rather than restoring an earlier one, so scopes must not be
    // nested.
    ~ScopedAudioHardware() { AudioHardware::setShared(nullptr); }
    ScopedAudioHardware(const ScopedAudioHardware&) = delete;
    ScopedAudioHardware& operator=(const ScopedAudioHardware&) = delete;
};

} // namespace zelk::test
