#pragma once

#include "TranscribeBackend.h"

#include "Runtime/SerialExecutor.h"
#include "Runtime/Task.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct transcribe_session;

namespace zelk {

// One opened model of the transcription library, with a streaming interface: begin a stream,
// feed samples, read the committed and tentative text, finalize, reset. An actor: every stream
// operation runs on the session's own serial executor, one at a time, so the library never sees
// two calls for one session at once. The library session is freed when the object goes, i.e.
// when its last holder lets go of it. Callers keep the object alive until the tasks they got
// from it have ended.
class TranscribeSession {
public:
    // The text of a stream: what the library has settled, then what it may still revise.
    struct StreamText {
        QString committed;
        QString tentative;

        // committed immediately followed by tentative, stripped of whitespace and newlines at
        // both ends only.
        QString combined() const;

        friend bool operator==(const StreamText&, const StreamText&) = default;
    };

    // Initialises the library's backends (once per process), then opens the model file at
    // `modelPath`. `language` is the code every stream asks for while the library accepts it.
    // Runs synchronously on the caller's thread, as long as loading takes. Throws
    // TranscribeError when initialisation or opening fails; no object exists then. The stream
    // operations run on the shared pool.
    TranscribeSession(const QString& modelPath, std::optional<QString> language,
                      TranscribeBackend backend = TranscribeBackend::auto_);
    // The same, with the stream operations running on `target` (a ManualExecutor in tests).
    TranscribeSession(const QString& modelPath, std::optional<QString> language, TranscribeBackend backend,
                      Executor& target);
    virtual ~TranscribeSession();

    TranscribeSession(const TranscribeSession&) = delete;
    TranscribeSession& operator=(const TranscribeSession&) = delete;

    // Descriptions of the opened model as the library reports them; empty when it reports
    // none (a failing capabilities query gives no languages). Fixed after creation; readable
    // from any thread.
    const QString& backendName() const noexcept { return m_backendName; }
    const QString& architecture() const noexcept { return m_architecture; }
    const QStringList& languages() const noexcept { return m_languages; }

    // Names one stream of the session; 0 names none.
    using StreamToken = std::uint64_t;

    // Begins a new stream with the session's language; once the library has refused that
    // language (status 10), for the rest of the session's life, without one. Returns the new
    // stream's token; from the attempt on, an earlier token is no longer current. Throws any
    // other TranscribeError ("beginning stream").
    virtual Task<StreamToken> beginStream();

    // Feeds 16 kHz mono samples (none: the library is not called) and returns the text after
    // them. Throws TranscribeError ("feeding audio", "reading stream text").
    virtual Task<StreamText> feed(std::vector<float> samples);

    // Ends the stream and returns its final text. Throws TranscribeError ("finalizing
    // stream", "reading stream text").
    virtual Task<StreamText> finalizeStream();

    // Asks the library to drop the stream; never fails.
    virtual Task<void> resetStream();

    // The same three for a session shared by several users in turn: each acts only while
    // `stream` is the current stream, and otherwise does nothing and gives none, so a user
    // whose stream was superseded never touches the newer one.
    virtual Task<std::optional<StreamText>> feed(StreamToken stream, std::vector<float> samples);
    virtual Task<std::optional<StreamText>> finalizeStream(StreamToken stream);
    virtual Task<void> resetStream(StreamToken stream);

private:
    class Handle;

    void open(const QString& modelPath, std::optional<QString> language, TranscribeBackend backend);
    transcribe_session* session() const noexcept;
    void begin(const std::optional<QString>& language);
    bool isCurrent(StreamToken stream) const noexcept { return stream != 0 && stream == m_currentStream; }
    StreamText feedNow(const std::vector<float>& samples);
    StreamText finalizeNow();
    void resetNow();
    StreamText currentText();

    SerialExecutor m_executor;
    std::shared_ptr<Handle> m_handle;
    std::optional<QString> m_language;
    QString m_backendName;
    QString m_architecture;
    QStringList m_languages;
    bool m_languageRejected = false;
    StreamToken m_currentStream = 0;
    StreamToken m_lastStream = 0;
};

} // namespace zelk
