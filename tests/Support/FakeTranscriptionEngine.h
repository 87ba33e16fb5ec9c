#pragma once

#include "Runtime/Promise.h"
#include "ZELK/Core/TranscriptionEngine.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace zelk::test {

// What happened, in order, across the fakes of one test ("start", "feed 3", "finish", ...).
class EventLog {
public:
    void add(const QString& event)
    {
        std::lock_guard lock(m_mutex);
        m_events << event;
    }
    QStringList events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_events;
};

// A speech engine that the test scripts step by step: a start that fails or waits, a format
// that comes late or never, feeds that keep it busy, a finish that is slow, says a last text
// or ends the text stream with an error. The text the engine "hears" is said by the test.
// Runs on the caller's executor, or, given one, as an actor on its own.
class FakeTranscriptionEngine final : public TranscriptionEngine {
public:
    struct Script {
        std::exception_ptr startError;
        bool startWaits = false;
        std::optional<AudioFormat> format = AudioFormat{16000, 1, AudioFormat::SampleType::float32, true};
        bool formatWaits = false;
        bool feedWaits = false;
        // What finish() says before it ends the stream; nothing when none.
        std::optional<QString> finalText;
        // finish() ends the stream with this error instead of normally.
        std::exception_ptr finishError;
        bool finishWaits = false;
        // Thrown by preferredInputFormat(), feed() or finish() themselves, which an engine must
        // not do.
        std::exception_ptr formatThrows;
        std::exception_ptr feedThrows;
        std::exception_ptr finishThrows;
    };

    FakeTranscriptionEngine(Script script, std::shared_ptr<EventLog> log, Executor* actor = nullptr)
        : m_script(std::move(script))
        , m_log(std::move(log))
        , m_actor(actor)
    {
    }

    Task<std::optional<AudioFormat>> preferredInputFormat() override
    {
        Busy busy(m_inFlight);
        if (m_actor)
            co_await hop(*m_actor);
        m_log->add(QStringLiteral("format"));
        if (m_script.formatWaits)
            co_await pass(m_formatGate);
        if (m_script.formatThrows)
            std::rethrow_exception(m_script.formatThrows);
        co_return m_script.format;
    }

    Task<AsyncStream<TranscriptionChunk>> start() override
    {
        Busy busy(m_inFlight);
        if (m_actor)
            co_await hop(*m_actor);
        m_log->add(QStringLiteral("start"));
        if (m_script.startWaits)
            co_await pass(m_startGate);
        if (m_script.startError)
            std::rethrow_exception(m_script.startError);
        auto [stream, continuation] = AsyncStream<TranscriptionChunk>::make();
        {
            std::lock_guard lock(m_mutex);
            m_text = continuation;
        }
        co_return std::move(stream);
    }

    Task<void> feed(AudioChunk chunk) override
    {
        Busy busy(m_inFlight);
        if (m_actor)
            co_await hop(*m_actor);
        const float* samples = chunk.buffer.floatChannelData(0);
        m_log->add(QStringLiteral("feed %1").arg(samples ? int(samples[0]) : -1));
        ++m_feeds;
        if (m_script.feedWaits)
            co_await pass(m_feedGate);
        if (m_script.feedThrows)
            std::rethrow_exception(m_script.feedThrows);
    }

    Task<void> finish() override
    {
        Busy busy(m_inFlight);
        if (m_actor)
            co_await hop(*m_actor);
        m_log->add(QStringLiteral("finish"));
        ++m_finishes;
        if (m_script.finishWaits)
            co_await pass(m_finishGate);
        if (m_script.finishThrows)
            std::rethrow_exception(m_script.finishThrows);
        const auto text = textEnd();
        if (!text)
            co_return;
        if (m_script.finalText)
            text->yield(TranscriptionChunk{*m_script.finalText, true});
        if (m_script.finishError)
            text->finish(m_script.finishError);
        else
            text->finish();
    }

    // The engine hears `text` (the whole text so far), as it would while audio comes in.
    void say(const QString& text, bool isFinal = false)
    {
        if (const auto end = textEnd())
            end->yield(TranscriptionChunk{text, isFinal});
    }
    // Recognition fails: the text stream ends with `error`.
    void failStream(std::exception_ptr error)
    {
        if (const auto end = textEnd())
            end->finish(std::move(error));
    }

    void releaseStart() { m_startGate.resolve(); }
    void releaseFormat() { m_formatGate.resolve(); }
    void releaseFeeds() { m_feedGate.resolve(); }
    void releaseFinish() { m_finishGate.resolve(); }

    int feeds() const { return m_feeds; }
    int finishes() const { return m_finishes; }
    // Calls of the engine that have not returned yet.
    int inFlight() const { return m_inFlight; }

private:
    class Busy {
    public:
        explicit Busy(std::atomic<int>& count)
            : m_count(count)
        {
            ++m_count;
        }
        ~Busy() { --m_count; }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        std::atomic<int>& m_count;
    };

    // Waits until the test opens `gate`; a cancelled caller stops waiting.
    static Task<void> pass(Promise<void> gate)
    {
        try {
            co_await gate.value();
        } catch (...) {
        }
    }

    std::optional<AsyncStream<TranscriptionChunk>::Continuation> textEnd()
    {
        std::lock_guard lock(m_mutex);
        return m_text;
    }

    Script m_script;
    std::shared_ptr<EventLog> m_log;
    Executor* m_actor;
    std::mutex m_mutex;
    std::optional<AsyncStream<TranscriptionChunk>::Continuation> m_text;
    Promise<void> m_startGate;
    Promise<void> m_formatGate;
    Promise<void> m_feedGate;
    Promise<void> m_finishGate;
    std::atomic<int> m_feeds{0};
    std::atomic<int> m_finishes{0};
    std::atomic<int> m_inFlight{0};
};

} // namespace zelk::test
