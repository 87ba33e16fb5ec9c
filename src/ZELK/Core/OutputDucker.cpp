#include "OutputDucker.h"

#include "Platform/Log/Log.h"
#include "Runtime/MainActor.h"
#include "Runtime/Race.h"
#include "Runtime/Sleep.h"
#include "ZELK/Core/SystemAudioOutput.h"

#include <QStringList>

#include <limits>

namespace zelk {

namespace {

constexpr int kFadeSteps = 12;
// Reads before the audio system's state is known would find no device to recover.
constexpr Duration kRecoveryWait = std::chrono::seconds(2);

QString controlList(const std::vector<std::uint32_t>& controls)
{
    QStringList parts;
    for (const std::uint32_t control : controls)
        parts << QString::number(control);
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

std::optional<double> number(const std::optional<DefaultsValue>& value)
{
    if (!value)
        return std::nullopt;
    if (const auto* real = std::get_if<double>(&*value))
        return *real;
    if (const auto* integer = std::get_if<qint64>(&*value))
        return double(*integer);
    return std::nullopt;
}

Task<void> awaitReady(std::shared_ptr<AudioOutput> output)
{
    try {
        co_await withTimeout(kRecoveryWait, output->ready());
    } catch (...) {
        // Go on with whatever the reads give.
    }
}

} // namespace

OutputDucker::OutputDucker(std::shared_ptr<AudioOutput> output, Defaults& defaults, Duration fadeIn, Duration recheck,
                           Duration giveUpAfter)
    : m_output(output ? std::move(output) : std::make_shared<SystemAudioOutput>())
    , m_defaults(defaults)
    , m_fadeIn(fadeIn)
    , m_recheck(recheck)
    , m_giveUpAfter(giveUpAfter)
{
}

OutputDucker::~OutputDucker() = default;

const OutputDucker::Taken* OutputDucker::firstTaken(Device device) const
{
    for (const Taken& entry : m_taken) {
        if (entry.device == device)
            return &entry;
    }
    return nullptr;
}

bool OutputDucker::hasTaken(Device device, const std::vector<std::uint32_t>& controls) const
{
    for (const Taken& entry : m_taken) {
        if (entry.device == device && entry.controls == controls)
            return true;
    }
    return false;
}

void OutputDucker::duck()
{
    if (m_holdDevice)
        return;
    const std::optional<float> fadeTarget = m_fadeTarget;
    const std::optional<Device> device = m_output->currentDevice();
    if (!device)
        return;
    if (!m_output->isPlaying(*device))
        return;
    std::optional<float> was;
    if (const Taken* waiting = firstTaken(*device))
        was = waiting->volume;
    else if (fadeTarget)
        was = fadeTarget;
    else
        was = m_output->volume(*device);
    if (!was || !(*was > silent))
        return;

    if (m_fade.isValid())
        m_fade.cancel();
    m_fade = {};
    m_fadeTarget.reset();
    m_holdDevice = device;
    m_giveUpAt.reset();

    m_defaults.set(Keys::duckedDevice(), qint64(*device));
    m_defaults.set(Keys::duckedVolume(), double(*was));
    if (const auto name = m_output->deviceName(*device))
        m_defaults.set(Keys::duckedDeviceName(), *name);
    else
        m_defaults.remove(Keys::duckedDeviceName());

    silenceLiveControls(*device, *was);
    Log::audio().info("output ducked, was at %{public}ld%%", long(*was * 100.0f));
    startRechecking();
}

void OutputDucker::silenceLiveControls(Device device, float owing)
{
    std::vector<std::uint32_t> controls = m_output->volumeControls(device);
    if (hasTaken(device, controls))
        return;
    m_taken.push_back(Taken{device, std::move(controls), owing});
    m_output->setVolume(0, device);
}

void OutputDucker::startRechecking()
{
    if (m_recheckTask.isValid())
        return;
    m_recheckTask = spawn(MainActor::executor(), [this, alive = std::weak_ptr<int>(m_alive), interval = m_recheck]() -> Task<void> {
        while (!isCancelled()) {
            co_await sleepFor(interval);
            if (alive.expired() || isCancelled())
                co_return;
            if (!recheck(Clock::current().now()))
                co_return;
        }
    });
}

bool OutputDucker::recheck(Clock::Instant now)
{
    if (m_holdDevice) {
        const Device device = *m_holdDevice;
        const Taken* first = firstTaken(device);
        if (!first)
            return true;
        const float owed = first->volume;
        if (hasTaken(device, m_output->volumeControls(device)))
            return true;
        const std::optional<float> level = m_output->volume(device);
        if (!level || !(*level > silent))
            return true;
        Log::audio().info("output moved its volume to another control mid-hold - silencing that one too");
        silenceLiveControls(device, owed);
        return true;
    }
    if (m_taken.empty()) {
        finish();
        return false;
    }
    handBackWhateverControlsAreLive();
    if (m_taken.empty()) {
        finish();
        return false;
    }
    if (!m_giveUpAt)
        return true;
    if (now >= *m_giveUpAt) {
        surrender();
        return false;
    }
    return true;
}

void OutputDucker::restore()
{
    if (!m_holdDevice)
        return;
    m_holdDevice.reset();
    handBackWhateverControlsAreLive();
    if (m_taken.empty()) {
        finish();
        return;
    }
    Log::audio().info("waiting for the output to bring its other volume control back");
    m_giveUpAt = Clock::current().now() + m_giveUpAfter;
    startRechecking();
}

void OutputDucker::handBackWhateverControlsAreLive()
{
    std::size_t position = 0;
    while (position < m_taken.size()) {
        const Taken entry = m_taken[position];
        if (m_output->volumeControls(entry.device) != entry.controls) {
            ++position;
            continue;
        }
        m_taken.erase(m_taken.begin() + std::ptrdiff_t(position));
        if (m_taken.empty())
            fadeUp(entry.volume, entry.device);
        else
            m_output->setVolume(entry.volume, entry.device);
    }
}

void OutputDucker::finish()
{
    if (m_recheckTask.isValid())
        m_recheckTask.cancel();
    m_recheckTask = {};
    m_giveUpAt.reset();
    forgetPreviousRun();
}

std::vector<float> OutputDucker::fadeSteps(float from, float to, int count)
{
    std::vector<float> steps;
    steps.reserve(std::size_t(count));
    for (int i = 1; i <= count; ++i)
        steps.push_back(from + (to - from) * float(i) / float(count));
    return steps;
}

void OutputDucker::fadeUp(float target, Device device)
{
    if (m_fadeIn <= Duration::zero()) {
        m_output->setVolume(target, device);
        return;
    }
    const float start = m_output->volume(device).value_or(0.0f);
    std::vector<float> steps = fadeSteps(start, target, kFadeSteps);
    const Duration step = m_fadeIn / kFadeSteps;
    m_fadeTarget = target;
    m_fadeDevice = device;
    m_fade = spawn(MainActor::executor(), [this, alive = std::weak_ptr<int>(m_alive), output = m_output, device,
                                           steps = std::move(steps), step]() -> Task<void> {
        for (const float level : steps) {
            co_await sleepFor(step);
            if (isCancelled())
                co_return;
            output->setVolume(level, device);
        }
        if (!alive.expired())
            m_fadeTarget.reset();
    });
}

void OutputDucker::surrender()
{
    for (const Taken& entry : m_taken) {
        const std::optional<float> level = m_output->volume(entry.device);
        if (level && *level > silent) {
            Log::audio().info("controls %{public}s never came back, but the output is audible - leaving it",
                              controlList(entry.controls));
        } else {
            Log::audio().error("controls %{public}s never came back - returning the volume to whatever is live",
                               controlList(entry.controls));
            m_output->setVolume(entry.volume, entry.device);
        }
    }
    m_taken.clear();
    finish();
}

void OutputDucker::forgetPreviousRun()
{
    m_defaults.remove(Keys::duckedDevice());
    m_defaults.remove(Keys::duckedVolume());
    m_defaults.remove(Keys::duckedDeviceName());
}

bool OutputDucker::isStillSilent(Device device) const
{
    const std::optional<float> level = m_output->volume(device);
    return level && *level <= silent;
}

void OutputDucker::recoverFromPreviousRun()
{
    const std::optional<double> volume = number(m_defaults.object(Keys::duckedVolume()));
    if (!volume)
        return;
    const std::optional<double> stored = number(m_defaults.object(Keys::duckedDevice()));
    const double deviceNumber = stored ? *stored : 0;
    const std::optional<QString> name = m_defaults.string(Keys::duckedDeviceName());
    forgetPreviousRun();
    if (deviceNumber < 0 || deviceNumber > double(std::numeric_limits<std::uint32_t>::max()))
        return;
    const auto device = Device(deviceNumber);

    spawn(MainActor::executor(), [this, alive = std::weak_ptr<int>(m_alive), output = m_output, device, name,
                                  level = float(*volume)]() -> Task<void> {
        co_await awaitReady(output);
        // Gone, or this run has taken the output over meanwhile: its own record rules.
        if (alive.expired() || m_holdDevice)
            co_return;
        // Ids are handed out anew when the audio system restarts: only the same device counts.
        if (name && output->deviceName(device) != name)
            co_return;
        if (!isStillSilent(device))
            co_return;
        Log::audio().info("restoring volume left ducked by a previous run");
        output->setVolume(level, device);
    });
}

Task<void> OutputDucker::restoreForQuit()
{
    if (m_recheckTask.isValid())
        m_recheckTask.cancel();
    m_recheckTask = {};
    const bool fading = m_fade.isValid() && !m_fade.isFinished() && m_fadeTarget;
    if (m_fade.isValid())
        m_fade.cancel();
    m_fade = {};
    if (fading)
        m_output->setVolume(*m_fadeTarget, m_fadeDevice);
    m_fadeTarget.reset();
    const std::vector<Taken> owed = std::exchange(m_taken, {});
    m_holdDevice.reset();
    m_giveUpAt.reset();
    if (owed.empty())
        co_return;
    for (const Taken& entry : owed)
        m_output->setVolume(entry.volume, entry.device);
    try {
        co_await withTimeout(kQuitConfirmation, m_output->confirmWrites());
    } catch (...) {
        // Not confirmed: the record stays, and the next run gives the level back.
        co_return;
    }
    forgetPreviousRun();
}

} // namespace zelk
