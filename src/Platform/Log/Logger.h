#pragma once

#include "LogFormat.h"
#include "LogSink.h"

#include <array>
#include <string_view>

namespace zelk {

// One logger: a fixed subsystem and category. Immutable; usable from any thread.
// Messages are formatted only when their level is enabled (see Log::isEnabled).
class Logger {
public:
    Logger(QString subsystem, QString category);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    const QString& subsystem() const noexcept { return m_subsystem; }
    const QString& category() const noexcept { return m_category; }

    bool isEnabled(LogLevel level) const noexcept;

    template <typename... Args>
    void info(std::string_view format, const Args&... args) const
    {
        log(LogLevel::info, format, args...);
    }

    template <typename... Args>
    void error(std::string_view format, const Args&... args) const
    {
        log(LogLevel::error, format, args...);
    }

private:
    template <typename... Args>
    void log(LogLevel level, std::string_view format, const Args&... args) const
    {
        if (!isEnabled(level))
            return;
        const std::array<LogArg, sizeof...(Args)> converted{toLogArg(args)...};
        write(level, format, converted);
    }

    void write(LogLevel level, std::string_view format, std::span<const LogArg> args) const;

    QString m_subsystem;
    QString m_category;
};

} // namespace zelk
