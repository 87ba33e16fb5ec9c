#pragma once

#include "Platform/SpeechFramework/SpeechFramework.h"
#include "Platform/SpeechFramework/SpeechFrameworkError.h"
#include "Runtime/Promise.h"
#include "Runtime/TaskHandle.h"
#include "Runtime/ThreadPool.h"

#include <QStringList>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace zelk::test {

// What the test scripts into the analyzers the fake makes.
struct FakeAnalyzerScript {
    std::exception_ptr setContextError;
    std::exception_ptr startError;
    std::exception_ptr finalizeError;
    // Whether a finalize (that did not fail) ends the transcriber's results; a cancel always
    // does unless cancelEndsResults is off.
    bool finalizeEndsResults = true;
    bool cancelEndsResults = true;
    // When valid, start() waits for it before it starts.
    std::optional<Promise<void>> startGate;
};

// The calls of a test's fakes, in order ("installedLocales", "start", "finalize", ...).
class SpeechCallLog {
public:
    void add(const QString& call)
    {
        std::lock_guard lock(m_mutex);
        m_calls << call;
    }
    QStringList calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_calls;
};

// An analyzer the test drives: it takes its input on the shared pool (counting the frames of
// each buffer), says the results the test gives it, and fails where its script says.
class FakeSpeechAnalyzer final : public SpeechAnalyzer {
public:
    FakeSpeechAnalyzer(std::shared_ptr<SpeechTranscriber> module, FakeAnalyzerScript script,
                       std::shared_ptr<SpeechCallLog> log)
        : m_module(std::move(module))
        , m_script(std::move(script))
        , m_log(std::move(log))
    {
    }

    // What the transcriber reports next.
    void say(const QString& text, bool isFinal) const
    {
        m_module->resultsContinuation().yield(SpeechTranscriber::Result{text, isFinal});
    }
    void failResults(const QString& reason) const
    {
        m_module->resultsContinuation().finish(std::make_exception_ptr(SpeechFrameworkError(reason)));
    }
    void endResults() const { m_module->resultsContinuation().finish(); }

    const SpeechTranscriber& module() const { return *m_module; }
    // The frame counts of the buffers the analysis took, in order.
    std::vector<std::uint32_t> analysedFrames() const
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    QStringList contextPhrases() const
    {
        std::lock_guard lock(m_mutex);
        return m_context;
    }
    bool inputEnded() const { return m_inputEnded.load(); }

    Task<void> setContext(AnalysisContext context) override
    {
        m_log->add(QStringLiteral("setContext"));
        {
            std::lock_guard lock(m_mutex);
            m_context = context.contextualStrings.value(AnalysisContext::ContextualStringsTag::general);
        }
        if (m_script.setContextError)
            std::rethrow_exception(m_script.setContextError);
        co_return;
    }

    Task<void> start(AsyncStream<AnalyzerInput> input) override
    {
        m_log->add(QStringLiteral("start"));
        if (m_script.startGate) {
            const Promise<void> gate = *m_script.startGate;
            co_await gate.value();
        }
        if (m_script.startError)
            std::rethrow_exception(m_script.startError);
        auto body = [this, input = std::move(input)]() mutable { return analyse(std::move(input)); };
        m_analysis = spawn(sharedPool(), std::move(body));
    }

    Task<void> finalizeAndFinishThroughEndOfInput() override
    {
        m_log->add(QStringLiteral("finalize"));
        if (m_analysis) {
            const TaskHandle<void> analysis = *m_analysis;
            co_await analysis.join();
        }
        if (m_script.finalizeError)
            std::rethrow_exception(m_script.finalizeError);
        if (m_script.finalizeEndsResults)
            endResults();
    }

    Task<void> cancelAndFinishNow() override
    {
        m_log->add(QStringLiteral("cancel"));
        if (m_script.cancelEndsResults)
            endResults();
        co_return;
    }

private:
    Task<void> analyse(AsyncStream<AnalyzerInput> input)
    {
        while (std::optional<AnalyzerInput> next = co_await input.next()) {
            std::lock_guard lock(m_mutex);
            m_frames.push_back(next->buffer.frameLength());
        }
        m_inputEnded = true;
    }

    std::shared_ptr<SpeechTranscriber> m_module;
    FakeAnalyzerScript m_script;
    std::shared_ptr<SpeechCallLog> m_log;
    std::optional<TaskHandle<void>> m_analysis;
    mutable std::mutex m_mutex;
    std::vector<std::uint32_t> m_frames;
    QStringList m_context;
    std::atomic<bool> m_inputEnded{false};
};

// A speech engine whose answers the test sets, counting the questions it gets, and whose
// analyzers the test drives. Thread-safe: the questions come from pool tasks.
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
    // The installed locales; until set, the supported ones.
    void setInstalled(QList<Locale> installed)
    {
        std::lock_guard lock(m_mutex);
        m_installed = std::move(installed);
    }
    // Whether an installation request is given, and how asking for it and its download fail.
    void setInstallation(bool requestGiven, std::exception_ptr askError = {}, std::exception_ptr downloadError = {})
    {
        std::lock_guard lock(m_mutex);
        m_requestGiven = requestGiven;
        m_askError = std::move(askError);
        m_downloadError = std::move(downloadError);
    }
    void setBestFormat(std::optional<AudioFormat> format)
    {
        std::lock_guard lock(m_mutex);
        m_bestFormat = std::move(format);
    }
    // The script of the analyzers made from now on.
    FakeAnalyzerScript analyzerScript;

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
    Task<QList<Locale>> installedLocales() override
    {
        m_log->add(QStringLiteral("installedLocales"));
        std::lock_guard lock(m_mutex);
        co_return m_installed.value_or(m_supported);
    }
    Task<std::optional<AudioFormat>> bestAvailableAudioFormat(const SpeechTranscriber& compatibleWith) override
    {
        m_log->add(QStringLiteral("bestAvailableAudioFormat ") + compatibleWith.selectedLocales().value(0).identifier());
        std::lock_guard lock(m_mutex);
        co_return m_bestFormat;
    }
    Task<std::shared_ptr<AssetInstallationRequest>> assetInstallationRequest(const SpeechTranscriber&) override
    {
        m_log->add(QStringLiteral("assetInstallationRequest"));
        std::exception_ptr askError;
        bool given = false;
        {
            std::lock_guard lock(m_mutex);
            askError = m_askError;
            given = m_requestGiven;
        }
        if (askError)
            std::rethrow_exception(askError);
        if (!given)
            co_return nullptr;
        co_return std::make_shared<Request>(m_log, m_downloadError);
    }
    std::shared_ptr<SpeechAnalyzer> makeAnalyzer(std::shared_ptr<SpeechTranscriber> module) override
    {
        m_log->add(QStringLiteral("makeAnalyzer ") + module->selectedLocales().value(0).identifier());
        auto analyzer = std::make_shared<FakeSpeechAnalyzer>(std::move(module), analyzerScript, m_log);
        std::lock_guard lock(m_mutex);
        m_analyzers.push_back(analyzer);
        return analyzer;
    }

    Task<void> prepare(Locale locale) override
    {
        m_log->add(QStringLiteral("prepare ") + locale.identifier());
        co_return;
    }
    // Logged as "teach <locale>: <phrases joined by |>".
    void teach(const Locale& locale, const QStringList& phrases) override
    {
        m_log->add(QStringLiteral("teach ") + locale.identifier() + QStringLiteral(": ") + phrases.join(u'|'));
    }
    void unloadModels() override { ++m_unloads; }
    // How often the models were unloaded.
    int unloadCount() const { return m_unloads; }

    int availabilityReadCount() const { return m_availabilityReads; }
    int supportedReadCount() const { return m_supportedReads; }
    QList<Locale> askedAbout() const
    {
        std::lock_guard lock(m_mutex);
        return m_askedAbout;
    }
    // The recognition calls of the fake and its analyzers, in order.
    QStringList calls() const { return m_log->calls(); }
    std::vector<std::shared_ptr<FakeSpeechAnalyzer>> analyzers() const
    {
        std::lock_guard lock(m_mutex);
        return m_analyzers;
    }
    FakeSpeechAnalyzer& analyzer(std::size_t index = 0) const { return *analyzers().at(index); }

private:
    class Request final : public AssetInstallationRequest {
    public:
        Request(std::shared_ptr<SpeechCallLog> log, std::exception_ptr error)
            : m_log(std::move(log))
            , m_error(std::move(error))
        {
        }
        Task<void> downloadAndInstall() override
        {
            m_log->add(QStringLiteral("downloadAndInstall"));
            if (m_error)
                std::rethrow_exception(m_error);
            co_return;
        }

    private:
        std::shared_ptr<SpeechCallLog> m_log;
        std::exception_ptr m_error;
    };

    std::atomic<int> m_unloads{0};
    mutable std::mutex m_mutex;
    bool m_available = true;
    std::optional<Locale> m_equivalent;
    QList<Locale> m_supported;
    std::optional<QList<Locale>> m_installed;
    bool m_requestGiven = false;
    std::exception_ptr m_askError;
    std::exception_ptr m_downloadError;
    std::optional<AudioFormat> m_bestFormat = AudioFormat{16000, 1, AudioFormat::SampleType::float32, true};
    std::shared_ptr<SpeechCallLog> m_log = std::make_shared<SpeechCallLog>();
    std::vector<std::shared_ptr<FakeSpeechAnalyzer>> m_analyzers;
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
