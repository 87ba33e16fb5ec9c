#pragma once

#include "FakeAudioHardware.h"
#include "FakeAudioOutput.h"
#include "FakeCaptureSession.h"
#include "FakeEventTap.h"
#include "FakeTextLayers.h"
#include "FakeTranscriptionEngine.h"
#include "FakeWorkspace.h"
#include "LogCapture.h"
#include "Platform/Defaults/InMemoryDefaults.h"
#include "Platform/Sound/SystemSound.h"
#include "ZELK/Core/DictationController.h"
#include "ZELK/Core/OutputDucker.h"
#include "ZELK/Core/TextInjector.h"
#include "ZELK/Dictionary/DictionaryStore.h"
#include "ZELK/Formatting/TextFormatter.h"
#include "ZELK/History/RunLog.h"
#include "ZELK/History/RunStore.h"
#include "ZELK/Settings/Settings.h"

#include <QObject>

#include <memory>
#include <utility>
#include <vector>

namespace zelk::test {

// A clean-up that the test watches: it logs what it got, marks what it gives back with
// " [clean]" and, for a text holding `slowFor`, waits until the test opens its gate.
class FakeFormatter final : public TextFormatter {
public:
    explicit FakeFormatter(std::shared_ptr<EventLog> log)
        : m_log(std::move(log))
    {
    }

    QString slowFor;
    Promise<void> gate;

    Task<QString> format(QString text) const override
    {
        m_log->add(QStringLiteral("format ") + text);
        if (!slowFor.isEmpty() && text.contains(slowFor)) {
            Promise<void> waitFor = gate;
            try {
                co_await waitFor.value();
            } catch (...) {
            }
        }
        co_return text + QStringLiteral(" [clean]");
    }

private:
    std::shared_ptr<EventLog> m_log;
};

// Sounds that go into the event log, with how many texts were inserted when each played.
class LoggedSounds final : public SystemSound {
public:
    LoggedSounds(std::shared_ptr<EventLog> log, FakeAccessibility& accessibility)
        : m_log(std::move(log))
        , m_accessibility(accessibility)
    {
    }
    QStringList played;
    bool play(const QString& name) override
    {
        played << name;
        m_log->add(QStringLiteral("sound %1 after %2 insertions").arg(name).arg(m_accessibility.writes.size()));
        return true;
    }

private:
    std::shared_ptr<EventLog> m_log;
    FakeAccessibility& m_accessibility;
};

// The controller over fakes of every layer underneath: audio devices, capture session, key
// tap, workspace, output, sounds, accessibility and clipboard; engines made from `script`,
// one per dictation, unless the test brings engines of its own. The preferences, the history and the dictionary are the shared ones in
// the test's temporary folders, reset for each test.
class DictationWorld {
public:
    static constexpr std::uint32_t kDefaultMicrophone = 1;
    static constexpr std::uint32_t kChosenMicrophone = 2;
    static constexpr std::uint32_t kSpeakers = 7;

    explicit DictationWorld(Clock& clock, Executor* engineActor = nullptr)
        : m_engineActor(engineActor)
        , sounds(log, accessibility)
        , injector(accessibility, pasteboard, keys, clock)
    {
        hardware.sourceList = {
            {kDefaultMicrophone, QStringLiteral("builtin-mic"), QStringLiteral("Built-in Microphone"), 1, false},
            {kChosenMicrophone, QStringLiteral("usb-mic"), QStringLiteral("USB Microphone"), 1, false},
        };
        hardware.defaultSource = kDefaultMicrophone;
        AudioHardware::setShared(&hardware);
        EventTap::setFactory(taps.factory());
        Workspace::setShared(&workspace);
        SystemSound::setShared(&sounds);
        CaptureSession::setFactory([this] {
            auto session = std::make_unique<FakeCaptureSession>();
            capture = session->spy;
            return session;
        });
        output->current = kSpeakers;
        output->device(kSpeakers).level = 0.8f;

        Settings& settings = Settings::shared();
        settings.setPushToTalkKey(PushToTalkKey::rightOption);
        settings.setSoundEnabled(true);
        settings.setCleanupEnabled(true);
        settings.setSmartCleanup(false);
        settings.setDuckOtherAudio(true);
        settings.setSaveTranscripts(true);
        settings.setEngine(SpeechEngineChoice::nemotron);
        RunLog::clear();
        DictionaryStore& dictionary = DictionaryStore::shared();
        const QList<DictionaryEntry> entries = dictionary.entries();
        for (const DictionaryEntry& entry : entries)
            dictionary.delete_(entry);

        QObject::connect(&RunStore::shared(), &RunStore::runsChanged, &m_context, [this] {
            log->add(QStringLiteral("recorded after %1 insertions").arg(accessibility.writes.size()));
        });
    }

    ~DictationWorld()
    {
        controller.reset();
        CaptureSession::setFactory({});
        EventTap::setFactory({});
        Workspace::setShared(nullptr);
        SystemSound::setShared(nullptr);
        AudioHardware::setShared(nullptr);
    }

    // Makes the controller; engines follow `script` as it stands when each is made, or come
    // from `makeEngine` when one is given (`engines` then stays empty). Without the formatter
    // the controller cleans up as the preferences say. The text goes through `inserting` when
    // given (real layers), else through the world's own injector.
    void make(bool withFormatter = true, EngineFactory makeEngine = {}, TextInjector* inserting = nullptr)
    {
        formatter = withFormatter ? std::make_shared<FakeFormatter>(log) : nullptr;
        if (!makeEngine) {
            makeEngine = [this] {
                if (const std::exception_ptr error = std::exchange(factoryThrows, nullptr))
                    std::rethrow_exception(error);
                auto engine = std::make_shared<FakeTranscriptionEngine>(script, log, m_engineActor);
                engines.push_back(engine);
                return engine;
            };
        }
        controller = std::make_unique<DictationController>(
            formatter, std::move(makeEngine),
            [this] { return authorization; },
            std::make_unique<OutputDucker>(output, defaults, std::chrono::milliseconds(250)),
            [this] { return microphone; }, inserting ? inserting : &injector);
        QObject::connect(controller.get(), &DictationController::transcriptChanged, &m_context,
                         [this] { log->add(QStringLiteral("transcript ") + controller->transcript()); });
    }

    FakeTranscriptionEngine& engine(std::size_t index = 0) { return *engines.at(index); }
    FakeTranscriptionEngine& lastEngine() { return *engines.back(); }

    // A buffer in the format the microphone was started in (before that, the scripted
    // engine's) whose first sample is `marker`, so the feeds can be told apart; `marker` 1 and
    // above is loud.
    AudioBuffer buffer(int marker) const
    {
        const AudioFormat& format = capture && capture->format ? *capture->format : *script.format;
        return AudioBuffer(format, std::vector<float>(160, float(marker)));
    }
    void deliver(int marker) { capture->deliver(buffer(marker)); }

    QStringList fedMarkers() const
    {
        QStringList fed;
        for (const QString& event : log->events()) {
            if (event.startsWith(QStringLiteral("feed ")))
                fed << event.mid(5);
        }
        return fed;
    }

    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    FakeTranscriptionEngine::Script script;
    // The next engine is not made: the factory throws this instead, once.
    std::exception_ptr factoryThrows;
    MicrophoneAuthorization authorization = MicrophoneAuthorization::authorized;
    MicrophoneChoice microphone = MicrophoneChoice::systemDefault;

    FakeAudioHardware hardware;
    FakeEventTaps taps;
    FakeWorkspace workspace;
    InMemoryDefaults defaults;
    std::shared_ptr<FakeAudioOutput> output = std::make_shared<FakeAudioOutput>();
    std::shared_ptr<FakeCaptureSession::Spy> capture;
    FakeAccessibility accessibility;
    FakePasteboard pasteboard;
    FakeKeySynthesizer keys{pasteboard};

private:
    Executor* m_engineActor;
    QObject m_context;

public:
    LoggedSounds sounds;
    TextInjector injector;
    std::shared_ptr<FakeFormatter> formatter;
    std::vector<std::shared_ptr<FakeTranscriptionEngine>> engines;
    std::unique_ptr<DictationController> controller;
};

} // namespace zelk::test
