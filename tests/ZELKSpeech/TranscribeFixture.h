#pragma once

#include "ScriptedModel.h"

#include "CTranscribe/transcribe_testing.h"
#include "ZELKSpeech/TranscribeError.h"
#include "ZELKSpeech/TranscribeLibrary.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zelk {

// Puts the once-per-process initialisation back to "not done", as in a fresh process.
struct TranscribeLibraryTestAccess {
    static void reset()
    {
        std::lock_guard lock(TranscribeLibrary::s_mutex);
        TranscribeLibrary::s_didInit = false;
    }
};

namespace test {

// The library and its wrapper as a fresh process has them, and a folder for model files.
class TranscribeFixture {
public:
    TranscribeFixture()
    {
        transcribe_test_reset();
        TranscribeLibraryTestAccess::reset();
    }
    ~TranscribeFixture()
    {
        transcribe_test_reset();
        TranscribeLibraryTestAccess::reset();
    }

    QString modelPath(const std::string& name = "model.gguf") const { return m_dir.filePath(QString::fromStdString(name)); }

    QString write(const ScriptedModel& model, const std::string& name = "model.gguf") const
    {
        model.writeTo(modelPath(name).toStdString());
        return modelPath(name);
    }

private:
    QTemporaryDir m_dir;
};

// Records the language of every stream begin the library sees ("(none)" without one), with
// its status.
class BeginLog {
public:
    using Entry = std::pair<std::string, transcribe_status>;

    BeginLog() { transcribe_test_observe_begin(&BeginLog::observe, this); }
    ~BeginLog() { transcribe_test_observe_begin(nullptr, nullptr); }
    BeginLog(const BeginLog&) = delete;
    BeginLog& operator=(const BeginLog&) = delete;

    // The entries since the last take, and forgets them.
    std::vector<Entry> take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_entries, {});
    }

private:
    static void observe(void* context, const char* language, transcribe_status status) noexcept
    {
        auto* self = static_cast<BeginLog*>(context);
        std::lock_guard lock(self->m_mutex);
        self->m_entries.emplace_back(language ? language : "(none)", status);
    }

    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// Runs `f`, which must throw TranscribeError; gives what it threw (status -2 when nothing or
// something else was thrown).
template <typename F>
TranscribeError thrownBy(F&& f)
{
    try {
        f();
    } catch (const TranscribeError& error) {
        return error;
    } catch (...) {
    }
    ADD_FAILURE() << "no TranscribeError thrown";
    return TranscribeError(-2, QStringLiteral("nothing thrown"));
}

} // namespace test
} // namespace zelk
