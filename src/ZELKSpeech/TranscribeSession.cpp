/*
 * Wraps one library session: opening it, running streams on it and copying their text out. Both
 * constructors go through open(), which runs on the caller's thread and fills the handle and the
 * model descriptions. Each stream operation first hops to m_executor and only then touches the
 * library or the stream state, which therefore needs no lock. The work itself sits in plain
 * functions without a suspension point, so a token check and the call it guards cannot be
 * separated. beginStream() issues the tokens that the token overloads compare with
 * m_currentStream.
 */
#include "TranscribeSession.h"

#include "TranscribeError.h"
#include "TranscribeLibrary.h"

#include "CTranscribe/transcribe.h"

#include <QByteArray>
#include <QStringDecoder>

#include <cstdint>
#include <cstring>

namespace zelk {

namespace {

// The one status that makes beginStream() try again without a language; any other reaches its
// caller.
constexpr transcribe_status kLanguageRefused = 10;

// Zero-fills a library record, then lets the library give it its defaults.
template <typename Record>
Record makeRecord(void (*init)(Record*))
{
    Record record;
    std::memset(&record, 0, sizeof record);
    init(&record);
    return record;
}

QString textOrEmpty(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// Copies `length` bytes of UTF-8; bytes that are not valid UTF-8 give empty text as a whole.
QString decodeStreamText(const char* data, std::uint64_t length)
{
    if (!data || length == 0)
        return {};
    // Stateless: a sequence cut off at the end is an error, not state kept for a next chunk.
    // ConvertInitialBom: a leading U+FEFF is text the model produced, kept as it is.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(QByteArrayView(data, static_cast<qsizetype>(length)));
    // The decoder converts lazily, when its result becomes the QString above, so the error flag
    // means something only after that line.
    if (decoder.hasError())
        return {};
    return text;
}

} // namespace

// Owns the library's session pointer and frees it once, when the last reference goes.
class TranscribeSession::Handle {
public:
    // Takes ownership of the pointer: the caller must not free it afterwards.
    explicit Handle(transcribe_session* pointer) noexcept
        : m_pointer(pointer)
    {
    }
    ~Handle() { transcribe_session_free(m_pointer); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    transcribe_session* pointer() const noexcept { return m_pointer; }

private:
    transcribe_session* const m_pointer;
};

QString TranscribeSession::StreamText::combined() const
{
    // Trimming comes after joining, so a space at the seam survives: "Hello" and " world " give
    // "Hello world".
    return (committed + tentative).trimmed();
}

TranscribeSession::TranscribeSession(const QString& modelPath, std::optional<QString> language, TranscribeBackend backend)
{
    open(modelPath, std::move(language), backend);
}

TranscribeSession::TranscribeSession(const QString& modelPath, std::optional<QString> language, TranscribeBackend backend,
                                     Executor& target)
    : m_executor(target)
{
    open(modelPath, std::move(language), backend);
}

TranscribeSession::~TranscribeSession() = default;

// Called from the constructors only, so anything thrown here leaves no object behind. The backends
// are initialised before the model is opened, and the handle is set before session() is first
// used, since session() dereferences it.
void TranscribeSession::open(const QString& modelPath, std::optional<QString> language, TranscribeBackend backend)
{
    m_languageRejected = false;
    TranscribeLibrary::initializeBackends();
    m_language = std::move(language);

    auto loadParams = makeRecord(transcribe_model_load_params_init);
    loadParams.backend = backend.request();
    auto sessionParams = makeRecord(transcribe_session_params_init);

    transcribe_session* pointer = nullptr;
    const QByteArray path = modelPath.toUtf8();
    TranscribeError::check(transcribe_open(path.constData(), &loadParams, &sessionParams, &pointer),
                           QStringLiteral("opening model at ") + modelPath);
    // A success status with a null pointer counts as a failure too; past this point m_handle holds
    // a real session for the object's whole life.
    if (!pointer)
        throw TranscribeError(-1, QStringLiteral("transcribe_open returned no session"));
    m_handle = std::make_shared<Handle>(pointer);

    transcribe_model* model = transcribe_get_model(session());
    m_backendName = textOrEmpty(transcribe_model_backend(model));
    m_architecture = textOrEmpty(transcribe_model_arch_string(model));

    // A failing query only leaves the list empty.
    auto capabilities = makeRecord(transcribe_capabilities_init);
    if (transcribe_model_get_capabilities(model, &capabilities) == 0 && capabilities.languages) {
        for (std::int32_t i = 0; i < capabilities.n_languages; ++i) {
            // Null entries are skipped, so the list can be shorter than n_languages.
            if (const char* code = capabilities.languages[i])
                m_languages.append(QString::fromUtf8(code));
        }
    }
}

transcribe_session* TranscribeSession::session() const noexcept
{
    return m_handle->pointer();
}

Task<TranscribeSession::StreamToken> TranscribeSession::beginStream()
{
    co_await hop(m_executor);
    // Cleared before the attempt, so if begin() throws, no token is current and the token
    // overloads do nothing until a later begin succeeds.
    m_currentStream = 0;
    if (m_language && !m_languageRejected) {
        bool begun = false;
        try {
            begin(m_language);
            begun = true;
        } catch (const TranscribeError& error) {
            if (error.status() != static_cast<std::int32_t>(kLanguageRefused))
                throw;
            // Remembered for later streams, which then skip the refused attempt. Control falls
            // through to the begin without a language below.
            m_languageRejected = true;
        }
        if (begun) {
            m_currentStream = ++m_lastStream;
            co_return m_currentStream;
        }
    }
    begin(std::nullopt);
    // m_lastStream only grows and moves only on success, so a token is not handed out twice. If
    // stream 1 began and the next attempt failed, the current token is 0 and the following success
    // gets 2.
    m_currentStream = ++m_lastStream;
    co_return m_currentStream;
}

// Without a language, runParams.language keeps the value the library's init function gave it.
void TranscribeSession::begin(const std::optional<QString>& language)
{
    auto runParams = makeRecord(transcribe_run_params_init);
    auto streamParams = makeRecord(transcribe_stream_params_init);
    // The code must outlive only the next call: the library reads it during the call.
    QByteArray code;
    if (language) {
        code = language->toUtf8();
        runParams.language = code.constData();
    }
    TranscribeError::check(transcribe_stream_begin(session(), &runParams, &streamParams), QStringLiteral("beginning stream"));
}

// The samples are taken by value, so the coroutine owns them across the hop. Without a token, this
// feeds whichever stream the session has at that moment.
Task<TranscribeSession::StreamText> TranscribeSession::feed(std::vector<float> samples)
{
    co_await hop(m_executor);
    co_return feedNow(samples);
}

Task<TranscribeSession::StreamText> TranscribeSession::finalizeStream()
{
    co_await hop(m_executor);
    co_return finalizeNow();
}

Task<void> TranscribeSession::resetStream()
{
    co_await hop(m_executor);
    resetNow();
}

Task<std::optional<TranscribeSession::StreamText>> TranscribeSession::feed(StreamToken stream, std::vector<float> samples)
{
    co_await hop(m_executor);
    // Checked after the hop, not before: a beginStream() that ran on the executor in the meantime
    // may have replaced the stream.
    if (!isCurrent(stream))
        co_return std::nullopt;
    co_return feedNow(samples);
}

// Finalizing or resetting does not clear m_currentStream, so the token stays current until the
// next beginStream().
Task<std::optional<TranscribeSession::StreamText>> TranscribeSession::finalizeStream(StreamToken stream)
{
    co_await hop(m_executor);
    if (!isCurrent(stream))
        co_return std::nullopt;
    co_return finalizeNow();
}

Task<void> TranscribeSession::resetStream(StreamToken stream)
{
    co_await hop(m_executor);
    if (isCurrent(stream))
        resetNow();
}

// Runs on the executor. Empty input still reads and returns the current text, while a failed feed
// throws before any text is read.
TranscribeSession::StreamText TranscribeSession::feedNow(const std::vector<float>& samples)
{
    if (!samples.empty()) {
        TranscribeError::check(
            transcribe_stream_feed(session(), samples.data(), static_cast<std::int32_t>(samples.size()), nullptr),
            QStringLiteral("feeding audio"));
    }
    return currentText();
}

TranscribeSession::StreamText TranscribeSession::finalizeNow()
{
    TranscribeError::check(transcribe_stream_finalize(session(), nullptr), QStringLiteral("finalizing stream"));
    return currentText();
}

void TranscribeSession::resetNow()
{
    // The stream is being thrown away; nothing useful can be done with a failure to do so.
    static_cast<void>(transcribe_stream_reset(session()));
}

// The last step of both feedNow() and finalizeNow(). The two parts are decoded separately, so
// invalid bytes in the tentative text empty that part and leave the committed text intact.
TranscribeSession::StreamText TranscribeSession::currentText()
{
    auto text = makeRecord(transcribe_stream_text_init);
    TranscribeError::check(transcribe_stream_get_text(session(), &text), QStringLiteral("reading stream text"));
    // The pointers are valid only until the next library call: copy now.
    return StreamText{decodeStreamText(text.committed, text.committed_len),
                      decodeStreamText(text.tentative, text.tentative_len)};
}

} // namespace zelk
