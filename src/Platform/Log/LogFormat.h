#pragma once

#include <QString>

#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace zelk {

// One argument of a log message: a text or a number.
struct LogArg {
    enum class Kind { text, integer, floating } kind = Kind::text;
    QString text;
    long long integer = 0;
    double floating = 0;

    static LogArg fromText(QString value) { return {Kind::text, std::move(value), 0, 0}; }
    static LogArg fromInteger(long long value) { return {Kind::integer, {}, value, 0}; }
    static LogArg fromFloating(double value) { return {Kind::floating, {}, 0, value}; }
};

// How a value becomes a log argument. Overloads may be added for other types beside them.
inline LogArg toLogArg(const QString& value) { return LogArg::fromText(value); }
inline LogArg toLogArg(const char* value) { return LogArg::fromText(QString::fromUtf8(value)); }
inline LogArg toLogArg(const std::string& value) { return LogArg::fromText(QString::fromStdString(value)); }
inline LogArg toLogArg(std::string_view value)
{
    return LogArg::fromText(QString::fromUtf8(value.data(), qsizetype(value.size())));
}
template <typename N>
    requires(std::is_integral_v<N> && !std::is_same_v<N, bool>)
LogArg toLogArg(N value)
{
    return LogArg::fromInteger(static_cast<long long>(value));
}
template <typename N>
    requires std::is_floating_point_v<N>
LogArg toLogArg(N value)
{
    return LogArg::fromFloating(static_cast<double>(value));
}

struct FormattedLogMessage {
    QString stored;   // private texts redacted
    QString revealed; // every argument shown
};

// Formats `format` in the unified-logging format syntax: "%{public}s" shows its text,
// "%s" (or "%{private}…") redacts its text as "<private>" in the stored form, numbers are
// shown ("%d", "%ld", "%{public}ld", "%f", "%.2f"), "%.*f" takes the number of decimals
// before the value, "%@" is a text, "%%" a percent sign. Numbers use a full stop whatever
// the locale.
FormattedLogMessage formatLogMessage(std::string_view format, std::span<const LogArg> args);

} // namespace zelk
