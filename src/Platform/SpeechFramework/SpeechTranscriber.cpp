/*
 * Creates the result stream together with its writing end, and hands the reading end to one caller
 * only.
 */
#include "SpeechTranscriber.h"

namespace zelk {

SpeechTranscriber::SpeechTranscriber(Locale locale, QList<ReportingOption> reportingOptions)
    : m_selectedLocales{std::move(locale)}
    , m_reportingOptions(std::move(reportingOptions))
{
    auto [results, continuation] = AsyncStream<Result>::make();
    m_results = std::move(results);
    m_continuation = std::move(continuation);
}

bool SpeechTranscriber::reportsVolatileResults() const noexcept
{
    return m_reportingOptions.contains(ReportingOption::volatileResults);
}

AsyncStream<SpeechTranscriber::Result> SpeechTranscriber::results()
{
    // Testing and moving out must be one step, or two callers could both take the stream.
    std::lock_guard lock(m_mutex);
    if (m_results.isValid())
        return std::move(m_results);
    auto [ended, continuation] = AsyncStream<Result>::make();
    continuation.finish();
    return std::move(ended);
}

} // namespace zelk
