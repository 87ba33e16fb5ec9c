#pragma once

#include "Runtime/Promise.h"
#include "Platform/Audio/CaptureSession.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zelk::test {

// A capture session driven by the test: it starts at once, never, or fails, and delivers the
// buffers the test hands it. The test keeps `spy` after the session is moved into its owner.
class FakeCaptureSession final : public CaptureSession {
public:
    enum class Start { atOnce, pending, fails };

    struct Spy {
        Start start = Start::atOnce;
        std::optional<QString> source;
        std::optional<AudioFormat> format;
        int starts = 0;
        int stops = 0;
        Promise<void> ready;
        std::mutex mutex; // guards the callbacks against deliver() and end() from a test thread
        OnBuffer onBuffer;
        OnEnded onEnded;

        // Hands `buffer` to the running session, as the capture thread would.
        void deliver(const AudioBuffer& buffer)
        {
            std::lock_guard lock(mutex);
            if (onBuffer)
                onBuffer(buffer);
        }
        // Ends the running recording by itself (its source went away), as the capture thread would.
        void end(const QString& reason)
        {
            std::lock_guard lock(mutex);
            if (onEnded)
                std::exchange(onEnded, nullptr)(reason);
        }
        bool running()
        {
            std::lock_guard lock(mutex);
            return bool(onBuffer);
        }
    };

    std::shared_ptr<Spy> spy = std::make_shared<Spy>();

    Task<void> start(QString sourceName, AudioFormat format, OnBuffer onBuffer, OnEnded onEnded) override
    {
        ++spy->starts;
        spy->source = sourceName;
        spy->format = format;
        if (spy->start == Start::fails)
            throw CaptureError(QStringLiteral("Device or resource busy"));
        {
            std::lock_guard lock(spy->mutex);
            spy->onBuffer = std::move(onBuffer);
            spy->onEnded = std::move(onEnded);
        }
        if (spy->start == Start::pending) {
            spy->ready = Promise<void>();
            co_await spy->ready.value();
        }
    }

    void stop() override
    {
        ++spy->stops;
        {
            std::lock_guard lock(spy->mutex);
            spy->onBuffer = nullptr;
            spy->onEnded = nullptr;
        }
        spy->ready.reject(std::make_exception_ptr(CancellationError()));
    }
};

} // namespace zelk::test
