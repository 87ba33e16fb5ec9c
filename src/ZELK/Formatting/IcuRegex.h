#pragma once

#include <QString>

#include <functional>
#include <memory>

struct URegularExpression;

namespace zelk {

// A regular expression in ICU syntax, matched by ICU (whose \w and \b count combining marks
// as part of a word). Compiled once; usable from any thread at once, because every use
// matches on its own clone of the compiled pattern.
class IcuRegex {
public:
    // Where one match stands in the text, with its first captured group (empty when the
    // pattern has none or it took part in no match).
    struct Match {
        QStringView text;
        QStringView group1;
    };

    // Logs and aborts when the pattern does not compile: patterns are fixed in the code.
    explicit IcuRegex(const QString& pattern);
    ~IcuRegex();
    IcuRegex(const IcuRegex&) = delete;
    IcuRegex& operator=(const IcuRegex&) = delete;

    // Replaces every non-overlapping match, leftmost first, with what `replacement` builds
    // from it; the built text is inserted as it is.
    QString replaceAll(const QString& text, const std::function<QString(const Match&)>& replacement) const;

private:
    struct Closer {
        void operator()(URegularExpression* regex) const noexcept;
    };
    std::unique_ptr<URegularExpression, Closer> m_compiled;
};

} // namespace zelk
