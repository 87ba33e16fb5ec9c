#pragma once

#include "Runtime/Promise.h"
#include "ZELK/Core/AudioOutput.h"

#include <map>
#include <utility>
#include <stdexcept>

namespace zelk::test {

// An audio output whose devices the test sets up and changes, recording every level written.
// A write to a device that does not exist makes the next confirmWrites() fail, as it does on
// the audio system.
class FakeAudioOutput final : public AudioOutput {
public:
    struct Device {
        std::vector<std::uint32_t> controls{0};
        std::optional<float> level = 0.5f;
        bool playing = true;
        std::optional<QString> name;
    };
    struct Write {
        float level;
        std::uint32_t device;
        friend bool operator==(const Write&, const Write&) = default;
    };
    // How confirmWrites() answers.
    enum class Confirmation { atOnce, never, fails };

    std::map<std::uint32_t, Device> devices;
    std::optional<std::uint32_t> current;
    Confirmation confirmation = Confirmation::atOnce;
    std::vector<Write> writes;

    Device& device(std::uint32_t id) { return devices[id]; }

    std::optional<std::uint32_t> currentDevice() const override { return current; }
    bool isPlaying(std::uint32_t id) const override
    {
        const auto found = devices.find(id);
        return found != devices.end() && found->second.playing;
    }
    std::vector<std::uint32_t> volumeControls(std::uint32_t id) const override
    {
        const auto found = devices.find(id);
        return found == devices.end() ? std::vector<std::uint32_t>{} : found->second.controls;
    }
    std::optional<float> volume(std::uint32_t id) const override
    {
        const auto found = devices.find(id);
        return found == devices.end() ? std::nullopt : found->second.level;
    }
    void setVolume(float level, std::uint32_t id) override
    {
        writes.push_back({level, id});
        const auto found = devices.find(id);
        if (found != devices.end())
            found->second.level = level;
        else
            m_lostWrite = true;
    }
    std::optional<QString> deviceName(std::uint32_t id) const override
    {
        const auto found = devices.find(id);
        return found == devices.end() ? std::nullopt : found->second.name;
    }
    std::optional<std::uint32_t> deviceNamed(const QString& name) const override
    {
        for (const auto& [id, device] : devices) {
            if (device.name == name)
                return id;
        }
        return std::nullopt;
    }
    Task<void> confirmWrites() override
    {
        ++confirmRequests;
        // A write to a device that is not there never reaches the audio system.
        if (confirmation == Confirmation::fails || std::exchange(m_lostWrite, false))
            throw std::runtime_error("no connection");
        if (confirmation == Confirmation::never)
            co_await m_unanswered.value();
    }
    // While set, ready() waits for the test to settle it: the audio system is not up yet.
    std::optional<Promise<void>> readyWait;
    Task<void> ready() override
    {
        if (readyWait) {
            const Promise<void> wait = *readyWait;
            co_await wait.value();
        }
    }

    int confirmRequests = 0;

private:
    Promise<void> m_unanswered; // never settled while the fake lives
    bool m_lostWrite = false;
};

} // namespace zelk::test
