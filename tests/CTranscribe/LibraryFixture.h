/*
 * Gives tests of the transcription library's C interface a fixture that puts the library into a
 * known state around each test, plus helpers that turn a scripted model into a file, a session and
 * a stream. A test usually goes from write() to open() or openOrFail(), then begin(), then text().
 * The helpers run the library's own init function on every record before filling it in or passing
 * it on. Sessions are owned by SessionPtr, and stream text is copied out, so a StreamBytes can be
 * kept and compared after the session has moved on.
 */
#pragma once

#include "ScriptedModel.h"

#include "CTranscribe/transcribe.h"
#include "CTranscribe/transcribe_testing.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zelk::test {

// unique_ptr calls this only for a non-null pointer, so the empty SessionPtr left by a failed open
// frees nothing.
struct SessionFree {
    void operator()(transcribe_session* session) const { transcribe_session_free(session); }
};
using SessionPtr = std::unique_ptr<transcribe_session, SessionFree>;

// A stream's text as the library reports it, copied.
struct StreamBytes {
    std::string committed;
    std::string tentative;
    std::uint64_t samples = 0;
    bool isFinal = false;
    bool operator==(const StreamBytes&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StreamBytes; a failed comparison then prints the fields instead of raw bytes.
inline void PrintTo(const StreamBytes& t, std::ostream* os)
{
    *os << "{committed \"" << t.committed << "\", tentative \"" << t.tentative << "\", samples " << t.samples
        << (t.isFinal ? ", final}" : "}");
}

// A library as a fresh process has it, backends initialised, and a folder for model files.
class LibraryTest : public ::testing::Test {
protected:
    // The reset comes first because it also undoes backend initialisation; in the other order
    // every open would be refused as not initialised. A failed ASSERT here makes GoogleTest skip
    // the test body.
    void SetUp() override
    {
        transcribe_test_reset();
        ASSERT_EQ(transcribe_init_backends_default(), TRANSCRIBE_STATUS_OK);
        ASSERT_TRUE(m_dir.isValid());
    }
    // Runs after the test body has returned, when the SessionPtrs local to it have already freed
    // their sessions.
    void TearDown() override { transcribe_test_reset(); }

    std::string path(const std::string& name) const { return m_dir.filePath(QString::fromStdString(name)).toStdString(); }

    std::string write(const ScriptedModel& model, const std::string& name = "model.gguf") const
    {
        return model.writeTo(path(name));
    }

    // Opens `file` with the library's default records and the given backend request.
    static transcribe_status open(const std::string& file, SessionPtr& out,
                                  transcribe_backend_request backend = TRANSCRIBE_BACKEND_AUTO)
    {
        transcribe_model_load_params load{};
        transcribe_model_load_params_init(&load);
        load.backend = backend;
        transcribe_session_params params{};
        transcribe_session_params_init(&params);
        // Has to start as null: transcribe_open refuses a session pointer that is already set.
        transcribe_session* session = nullptr;
        const transcribe_status status = transcribe_open(file.c_str(), &load, &params, &session);
        // Runs on failure too, so `out` never keeps a session from an earlier open; that one is
        // freed here, after the new open.
        out.reset(session);
        return status;
    }

    // Uses EXPECT because GoogleTest's ASSERT macros only work in functions returning void. The
    // result can therefore be null, and callers check it before use.
    static SessionPtr openOrFail(const std::string& file)
    {
        SessionPtr session;
        EXPECT_EQ(open(file, session), TRANSCRIBE_STATUS_OK);
        EXPECT_NE(session, nullptr);
        return session;
    }

    // A null `language` requests none, which even a model that lists no languages accepts.
    static transcribe_status begin(transcribe_session* session, const char* language)
    {
        transcribe_run_params run{};
        transcribe_run_params_init(&run);
        run.language = language;
        transcribe_stream_params stream{};
        transcribe_stream_params_init(&stream);
        return transcribe_stream_begin(session, &run, &stream);
    }

    using Text = StreamBytes;

    static Text text(transcribe_session* session)
    {
        transcribe_stream_text t{};
        transcribe_stream_text_init(&t);
        EXPECT_EQ(transcribe_stream_get_text(session, &t), TRANSCRIBE_STATUS_OK);
        Text out;
        // A null pointer leaves the string empty. The explicit length keeps any NUL bytes in the
        // text, which a plain C-string copy would cut at.
        if (t.committed)
            out.committed.assign(t.committed, t.committed_len);
        if (t.tentative)
            out.tentative.assign(t.tentative, t.tentative_len);
        out.samples = t.n_samples;
        out.isFinal = t.is_final != 0;
        return out;
    }

private:
    QTemporaryDir m_dir;
};

} // namespace zelk::test
