/*
 * Expands a printf-like format into two texts at once: one for storage, with private values
 * masked, and one with everything shown. A single left-to-right scan copies literal stretches and
 * parses each directive in a fixed order: privacy word, flags, width, precision, length modifiers,
 * conversion letter. Arguments are consumed in order, and their own kind, not the letter, decides
 * between text and number.
 */
#include "LogFormat.h"

namespace zelk {

namespace {

const QString kPrivate = QStringLiteral("<private>");

QString numberText(const LogArg& arg, char conversion, int precision)
{
    const bool floatingConversion = conversion == 'f' || conversion == 'F' || conversion == 'e' || conversion == 'g';
    // Either side can ask for decimals: integer 3 with "%f" gives "3.000000", and 2.5 with "%d"
    // gives "2.500000".
    if (arg.kind == LogArg::Kind::floating || floatingConversion) {
        const double value = arg.kind == LogArg::Kind::floating ? arg.floating : double(arg.integer);
        const char form = conversion == 'e' ? 'e' : conversion == 'g' ? 'g' : 'f';
        return QString::number(value, form, precision < 0 ? 6 : precision);
    }
    // The cast makes a negative value print as its 64-bit two's complement, so -1 gives sixteen f
    // digits.
    if (conversion == 'x')
        return QString::number(static_cast<unsigned long long>(arg.integer), 16);
    if (conversion == 'u')
        return QString::number(static_cast<unsigned long long>(arg.integer));
    return QString::number(arg.integer);
}

} // namespace

FormattedLogMessage formatLogMessage(std::string_view format, std::span<const LogArg> args)
{
    FormattedLogMessage out;
    std::size_t nextArg = 0;
    auto takeArg = [&]() -> const LogArg* { return nextArg < args.size() ? &args[nextArg++] : nullptr; };

    std::size_t literalStart = 0;
    auto flushLiteral = [&](std::size_t end) {
        if (end > literalStart) {
            const QString literal = QString::fromUtf8(format.data() + literalStart, qsizetype(end - literalStart));
            out.stored += literal;
            out.revealed += literal;
        }
    };

    std::size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            ++i;
            continue;
        }
        flushLiteral(i);
        std::size_t j = i + 1;
        if (j < format.size() && format[j] == '%') {
            out.stored += u'%';
            out.revealed += u'%';
            i = literalStart = j + 1;
            continue;
        }
        enum class Privacy { unspecified, isPublic, isPrivate } privacy = Privacy::unspecified;
        if (j < format.size() && format[j] == '{') {
            const std::size_t close = format.find('}', j);
            if (close != std::string_view::npos) {
                const std::string_view word = format.substr(j + 1, close - j - 1);
                if (word == "public")
                    privacy = Privacy::isPublic;
                else if (word == "private")
                    privacy = Privacy::isPrivate;
                j = close + 1;
            }
        }
        // Flags and width are skipped, so "%5d" with 42 gives "42" without padding.
        while (j < format.size() && std::string_view("-+ #0").find(format[j]) != std::string_view::npos)
            ++j;
        while (j < format.size() && format[j] >= '0' && format[j] <= '9')
            ++j;
        int precision = -1;
        if (j < format.size() && format[j] == '.') {
            ++j;
            if (j < format.size() && format[j] == '*') {
                // The star takes an argument of its own ahead of the value: "%.*f" with 2 and
                // 3.14159 uses precision 2 and gives "3.14".
                const LogArg* p = takeArg();
                precision = p ? int(p->kind == LogArg::Kind::floating ? p->floating : p->integer) : 0;
                ++j;
            } else {
                precision = 0;
                while (j < format.size() && format[j] >= '0' && format[j] <= '9')
                    precision = precision * 10 + (format[j++] - '0');
            }
        }
        while (j < format.size() && std::string_view("hlqzjt").find(format[j]) != std::string_view::npos)
            ++j;
        if (j >= format.size()) {
            // The format ended inside a directive, so its raw text is kept: in "load 50%" the
            // percent sign at index 7 becomes the start of the final literal.
            literalStart = i;
            break;
        }
        const char conversion = format[j];
        const LogArg* arg = takeArg();
        // With no argument left the directive adds nothing to either text.
        if (arg) {
            if (arg->kind == LogArg::Kind::text) {
                out.revealed += arg->text;
                // Text is masked unless marked public, whereas a number is shown unless marked
                // private.
                out.stored += privacy == Privacy::isPublic ? arg->text : kPrivate;
            } else {
                const QString number = numberText(*arg, conversion, precision);
                out.revealed += number;
                out.stored += privacy == Privacy::isPrivate ? kPrivate : number;
            }
        }
        i = literalStart = j + 1;
    }
    flushLiteral(format.size());
    return out;
}

} // namespace zelk
