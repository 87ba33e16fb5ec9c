/*
 * Joins a logger to the shared log: it formats a message into its stored and revealed texts, then
 * sends both on as one record with the logger's names.
 */
#include "Logger.h"

#include "Log.h"

namespace zelk {

Logger::Logger(QString subsystem, QString category)
    : m_subsystem(std::move(subsystem))
    , m_category(std::move(category))
{
}

bool Logger::isEnabled(LogLevel level) const noexcept
{
    return Log::isEnabled(level);
}

void Logger::write(LogLevel level, std::string_view format, std::span<const LogArg> args) const
{
    FormattedLogMessage formatted = formatLogMessage(format, args);
    Log::write(LogRecord{m_subsystem, m_category, level, std::move(formatted.stored), std::move(formatted.revealed)});
}

} // namespace zelk
