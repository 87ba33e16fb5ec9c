#pragma once

#include "Platform/Locale/Locale.h"
#include "Runtime/AsyncStream.h"

#include <QList>
#include <QString>

#include <mutex>

namespace zelk {

// The transcription module of one analysis: the locale it transcribes and the stream of its
// results, which its analyzer writes and one reader reads. Thread-safe.
class SpeechTranscriber {
public:
    // One result: text recognised since the last final result. A final result settles its
    // words; a volatile one is tentative and replaced by the next result. A result that
    // follows earlier settled words starts with the space that separates it from them.
    struct Result {
        QString text;
        bool isFinal = false;

        friend bool operator==(const Result&, const Result&) = default;
    };

    enum class ReportingOption {
        volatileResults, // also report tentative results while the words are not settled
    };

    SpeechTranscriber(Locale locale, QList<ReportingOption> reportingOptions);

    // The locales the transcriber transcribes (the one it was made for).
    const QList<Locale>& selectedLocales() const noexcept { return m_selectedLocales; }
    const QList<ReportingOption>& reportingOptions() const noexcept { return m_reportingOptions; }
    bool reportsVolatileResults() const noexcept;

    // The results in order. It ends when the analyzer has finished, or with the error that
    // stopped the analysis. Only the first call gets them; a later call gets a stream that
    // has ended.
    AsyncStream<Result> results();

    // Where the analyzer writes the results (speech engine implementations only).
    const AsyncStream<Result>::Continuation& resultsContinuation() const noexcept { return m_continuation; }

private:
    QList<Locale> m_selectedLocales;
    QList<ReportingOption> m_reportingOptions;
    std::mutex m_mutex;
    AsyncStream<Result> m_results;
    AsyncStream<Result>::Continuation m_continuation;
};

} // namespace zelk
