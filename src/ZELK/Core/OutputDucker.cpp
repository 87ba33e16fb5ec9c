/*
 * Takes the playing output's volume to zero for a hold and later returns the level it had. duck()
 * saves a recovery record, notes the silenced controls and their owed level in m_taken and starts
 * the recheck loop. restore() hands back the entries whose controls are live and leaves the rest
 * to that loop, until surrender() at the deadline. settleRecord() then removes the record once the
 * audio system confirms the writes. Tasks test m_alive before they touch the ducker, and m_record
 * tells a settling task whether a newer duck() has replaced its record.
 */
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
// Between attempts of a recovery whose level the audio system did not confirm.
constexpr Duration kRecoveryRetry = std::chrono::seconds(1);
// How long a recovery waits for the audio system to confirm the level before trying again.
constexpr Duration kRecoveryConfirmation = std::chrono::seconds(2);

QString controlList(const std::vector<std::uint32_t>& controls)
{
    QStringList parts;
    for (const std::uint32_t control : controls)
        parts << QString::number(control);
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

// A stored number may be a real or an integer, and writeRecord() itself uses both; a value of
// another type counts as missing.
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

// The callers keep the name even when the lookup gives 0, so a later refresh finds the device once
// it is back.
OutputDucker::Device OutputDucker::resolved(Device device, const QString& name) const
{
    if (name.isEmpty())
        return device;
    return m_output->deviceNamed(name).value_or(0);
}

void OutputDucker::refreshDevices()
{
    for (Taken& entry : m_taken)
        entry.device = resolved(entry.device, entry.name);
    if (m_holdDevice)
        m_holdDevice = resolved(*m_holdDevice, m_holdName);
}

void OutputDucker::writeRecord(Device device, float level, const QString& name)
{
    m_defaults.set(Keys::duckedDevice(), qint64(device));
    m_defaults.set(Keys::duckedVolume(), double(level));
    if (!name.isEmpty())
        m_defaults.set(Keys::duckedDeviceName(), name);
    else
        m_defaults.remove(Keys::duckedDeviceName());
    m_ownRecord = true;
    ++m_record;
}

// The lists are compared in order: an entry for [1, 2] matches neither [2, 1] nor [1].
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
    refreshDevices();
    const std::optional<float> fadeTarget = m_fadeTarget;
    const std::optional<Device> device = m_output->currentDevice();
    if (!device)
        return;
    if (!m_output->isPlaying(*device))
        return;
    // The volume read now could be a silenced or half-faded one, so an owed level comes first,
    // then the fade's target. If a fade from 0 to 0.6 has reached 0.3, the new hold owes 0.6, not
    // 0.3.
    std::optional<float> was;
    if (const Taken* waiting = firstTaken(*device))
        was = waiting->volume;
    else if (fadeTarget)
        was = fadeTarget;
    else
        was = m_output->volume(*device);
    if (!was || !(*was > silent))
        return;

    // Without the cancel, the remaining fade steps would raise the volume again during the new
    // hold.
    if (m_fade.isValid())
        m_fade.cancel();
    m_fade = {};
    m_fadeTarget.reset();
    if (m_settle.isValid())
        m_settle.cancel();
    m_settle = {};
    m_holdDevice = device;
    m_holdName = m_output->deviceName(*device).value_or(QString());
    m_giveUpAt.reset();

    // The record goes first. If the process ends between the two steps, the next run finds the
    // output audible and just drops the record; the other order could leave a silenced output with
    // no record.
    writeRecord(*device, *was, m_holdName);

    silenceLiveControls(*device, *was);
    Log::audio().info("output ducked, was at %{public}ld%%", long(*was * 100.0f));
    startRechecking();
}

// Notes the live controls with the level owed to them, then sets the device to 0. A control set
// already in m_taken is skipped, so its owed level stays as first noted.
void OutputDucker::silenceLiveControls(Device device, float owing)
{
    std::vector<std::uint32_t> controls = m_output->volumeControls(device);
    if (hasTaken(device, controls))
        return;
    m_taken.push_back(Taken{device, std::move(controls), owing, m_output->deviceName(device).value_or(QString())});
    m_output->setVolume(0, device);
}

// A valid handle stands for a running loop, so a second one is not started. finish() clears the
// handle, which lets a later duck() or restore() spawn a new loop.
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

// One pass of the loop; the result says whether to go on. During a hold it looks for controls that
// have become live and audible; afterwards it hands levels back until m_taken is empty or the
// deadline is reached.
bool OutputDucker::recheck(Clock::Instant now)
{
    refreshDevices();
    if (m_holdDevice) {
        const Device device = *m_holdDevice;
        const Taken* first = firstTaken(device);
        if (!first)
            return true;
        // Copied out because silenceLiveControls() appends to m_taken, which can leave `first`
        // dangling. It is the level from before the hold: if [1, 2] was taken at 0.5 and the
        // device now shows [3] at 0.8, the new entry owes 0.5.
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
    refreshDevices();
    // Cleared before anything is handed back, since settleRecord() leaves the record alone while a
    // device is held.
    m_holdDevice.reset();
    m_holdName.clear();
    handBackWhateverControlsAreLive();
    if (m_taken.empty()) {
        finish();
        return;
    }
    Log::audio().info("waiting for the output to bring its other volume control back");
    m_giveUpAt = Clock::current().now() + m_giveUpAfter;
    startRechecking();
}

// An entry gets its level only while its exact controls are live. With [1, 2] and [3] both owed
// 0.5 and [3] live, the first is passed over and [3] is set at once, because an entry remains.
// When [1, 2] comes back it is the last one and fades up.
void OutputDucker::handBackWhateverControlsAreLive()
{
    std::size_t position = 0;
    while (position < m_taken.size()) {
        const Taken entry = m_taken[position];
        if (m_output->volumeControls(entry.device) != entry.controls) {
            ++position;
            continue;
        }
        // The position stays put after the erase because the next entry moves into this slot;
        // `entry` is a copy, so it outlives the erase.
        m_taken.erase(m_taken.begin() + std::ptrdiff_t(position));
        if (m_taken.empty())
            fadeUp(entry.volume, entry);
        else
            m_output->setVolume(entry.volume, entry.device);
    }
}

void OutputDucker::finish()
{
    // When the recheck loop itself led here, this cancels the task it runs in, which then ends
    // because recheck() returns false.
    if (m_recheckTask.isValid())
        m_recheckTask.cancel();
    m_recheckTask = {};
    m_giveUpAt.reset();
    // A running fade settles the record after its last step.
    if (m_fade.isValid() && !m_fade.isFinished())
        return;
    if (m_settle.isValid())
        m_settle.cancel();
    m_settle = spawn(MainActor::executor(), settleRecord(m_record, std::nullopt));
}

Task<void> OutputDucker::settleRecord(std::uint64_t record, std::optional<Taken> owedIfLost)
{
    // Copied before the wait, because the ducker may be destroyed during it; `alive` is tested
    // before any member is read.
    const std::weak_ptr<int> alive = m_alive;
    const std::shared_ptr<AudioOutput> output = m_output;
    bool confirmed = false;
    try {
        co_await output->confirmWrites();
        confirmed = true;
    } catch (const CancellationError&) {
        co_return;
    } catch (...) {
    }
    // This run has silenced the output again meanwhile: the record is that silencing's.
    if (alive.expired() || record != m_record || m_holdDevice)
        co_return;
    // While other entries are still owed, the record stays even though these writes were
    // confirmed.
    if (confirmed) {
        if (m_taken.empty())
            forgetPreviousRun();
        co_return;
    }
    if (!owedIfLost) {
        // The record stays: the next run gives the level back.
        co_return;
    }
    Log::audio().info("the output's level was not given back - giving it when the output returns");
    // Owed again: the recheck loop hands it back once the same controls are live, with a deadline
    // counted from now.
    m_taken.push_back(std::move(*owedIfLost));
    m_giveUpAt = Clock::current().now() + m_giveUpAfter;
    startRechecking();
}

// The starting level is left out and the target is the last step: 0 to 1 in 4 steps gives 0.25,
// 0.5, 0.75, 1.
std::vector<float> OutputDucker::fadeSteps(float from, float to, int count)
{
    std::vector<float> steps;
    steps.reserve(std::size_t(count));
    for (int i = 1; i <= count; ++i)
        steps.push_back(from + (to - from) * float(i) / float(count));
    return steps;
}

void OutputDucker::fadeUp(float target, const Taken& entry)
{
    Taken owed = entry;
    owed.volume = target;
    if (m_fadeIn <= Duration::zero()) {
        m_output->setVolume(target, entry.device);
        if (m_settle.isValid())
            m_settle.cancel();
        m_settle = spawn(MainActor::executor(), settleRecord(m_record, owed));
        return;
    }
    // Starts from the level the device has now, so the first step does not jump; an unreadable
    // level counts as 0.
    const float start = m_output->volume(entry.device).value_or(0.0f);
    std::vector<float> steps = fadeSteps(start, target, kFadeSteps);
    // With the default fade of 250 ms, the 12 steps are roughly 20 ms apart.
    const Duration step = m_fadeIn / kFadeSteps;
    // Kept while the fade runs, so that duck() can take over the final level and restoreForQuit()
    // can go straight to it.
    m_fadeTarget = target;
    m_fadeEntry = owed;
    m_fade = spawn(MainActor::executor(), [this, alive = std::weak_ptr<int>(m_alive), output = m_output, owed,
                                           steps = std::move(steps), step, record = m_record]() -> Task<void> {
        // The loop uses only captured copies, so the fade can finish after the ducker is gone;
        // members are touched only past the `alive` check below.
        for (const float level : steps) {
            co_await sleepFor(step);
            if (isCancelled())
                co_return;
            // By name: the audio system may have restarted mid-fade and numbered its devices anew.
            const Device device = owed.name.isEmpty() ? owed.device : output->deviceNamed(owed.name).value_or(0);
            output->setVolume(level, device);
        }
        if (alive.expired())
            co_return;
        m_fadeTarget.reset();
        if (m_recheckTask.isValid())
            co_return; // still waiting for other controls: the wait's end settles the record
        if (m_settle.isValid())
            m_settle.cancel();
        m_settle = spawn(MainActor::executor(), settleRecord(record, owed));
    });
}

// Ends the wait at the deadline. An audible output is left alone, since writing the old level
// would override the current one; a silent or unreadable one gets the owed level on whatever
// controls it has now.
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
    m_ownRecord = false;
    m_defaults.remove(Keys::duckedDevice());
    m_defaults.remove(Keys::duckedVolume());
    m_defaults.remove(Keys::duckedDeviceName());
}

// An unreadable level counts as not silent, so recovery drops the record then instead of writing a
// level.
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
    const QString name = m_defaults.string(Keys::duckedDeviceName()).value_or(QString());
    // Checked before the cast, which is undefined for a number outside the target type's range: -1
    // or 4294967296 drops the record instead.
    if (deviceNumber < 0 || deviceNumber > double(std::numeric_limits<std::uint32_t>::max())) {
        forgetPreviousRun();
        return;
    }
    const auto device = Device(deviceNumber);

    spawn(MainActor::executor(), [this, alive = std::weak_ptr<int>(m_alive), output = m_output, device, name,
                                  level = float(*volume)]() -> Task<void> {
        while (true) {
            try {
                // Before the audio system is up every device reads as missing.
                co_await output->ready();
            } catch (...) {
                co_return;
            }
            // Gone, or this run has silenced the output itself meanwhile: its own record rules.
            if (alive.expired() || m_ownRecord)
                co_return;
            const std::optional<Device> found =
                name.isEmpty() ? std::optional<Device>(device) : output->deviceNamed(name);
            if (!found || !isStillSilent(*found)) {
                // Not there (by name), or turned up since: nothing is owed any more.
                forgetPreviousRun();
                co_return;
            }
            Log::audio().info("restoring volume left ducked by a previous run");
            output->setVolume(level, *found);
            bool confirmed = false;
            try {
                co_await withTimeout(kRecoveryConfirmation, output->confirmWrites());
                confirmed = true;
            } catch (const CancellationError&) {
                co_return;
            } catch (...) {
            }
            // Tested again after the wait: the ducker may be gone, or a duck() may have written a
            // record of its own, which must not be removed here.
            if (alive.expired() || m_ownRecord)
                co_return;
            // If an unconfirmed write did get through, the next pass finds the output audible and
            // drops the record without writing again.
            if (confirmed) {
                forgetPreviousRun();
                co_return;
            }
            // Lost on the way: try again once the audio system is back.
            co_await sleepFor(kRecoveryRetry);
            if (isCancelled())
                co_return;
        }
    });
}

// Stops the loop, the settling and the fade before writing, so that no later step of theirs
// changes the levels given back here. What is owed comes from m_taken, which includes a current
// hold, and from an unfinished fade.
Task<void> OutputDucker::restoreForQuit()
{
    if (m_recheckTask.isValid())
        m_recheckTask.cancel();
    m_recheckTask = {};
    if (m_settle.isValid())
        m_settle.cancel();
    m_settle = {};
    refreshDevices();
    std::vector<Taken> owed = std::exchange(m_taken, {});
    // A fading entry has already left m_taken, so it is added from m_fadeEntry, whose volume is
    // the full target and not the level reached so far.
    const bool fading = m_fade.isValid() && !m_fade.isFinished() && m_fadeTarget;
    if (m_fade.isValid())
        m_fade.cancel();
    m_fade = {};
    if (fading) {
        Taken entry = m_fadeEntry;
        entry.device = resolved(entry.device, entry.name);
        owed.push_back(entry);
    }
    m_fadeTarget.reset();
    m_holdDevice.reset();
    m_holdName.clear();
    m_giveUpAt.reset();
    // With nothing owed but this run's record still stored, the wait below is still needed: a
    // level given back earlier has not been confirmed.
    if (owed.empty() && !m_ownRecord)
        co_return;
    for (const Taken& entry : owed)
        m_output->setVolume(entry.volume, entry.device);
    const std::weak_ptr<int> alive = m_alive;
    try {
        co_await withTimeout(kQuitConfirmation, m_output->confirmWrites());
    } catch (...) {
        // Not confirmed: the record stays, and the next run gives the level back.
        co_return;
    }
    if (!alive.expired())
        forgetPreviousRun();
}

} // namespace zelk
