#include "LocalizedSearch.h"

#include <QByteArray>

#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <functional>

namespace zelk {

namespace {

// One collator and element iterator per thread, opened at the first use in that thread:
// opening them costs far more than folding one text.
class Folder {
public:
    Folder()
    {
        // ICU's POSIX collation orders by code point and would make case a primary difference.
        QByteArray locale = uloc_getDefault();
        if (locale.contains("POSIX") || locale == "c" || locale.isEmpty())
            locale = "en_US";
        UErrorCode status = U_ZERO_ERROR;
        m_collator = ucol_open(locale.constData(), &status);
        if (U_FAILURE(status))
            return;
        ucol_setStrength(m_collator, UCOL_PRIMARY);
        static const UChar placeholder[] = {u'x'};
        m_elements = ucol_openElements(m_collator, placeholder, 1, &status);
        if (U_FAILURE(status)) {
            ucol_closeElements(m_elements);
            m_elements = nullptr;
        }
    }

    ~Folder()
    {
        ucol_closeElements(m_elements);
        ucol_close(m_collator);
    }

    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    LocalizedSearch::Key fold(const QString& text)
    {
        LocalizedSearch::Key key;
        if (text.isEmpty())
            return key;
        UErrorCode status = U_ZERO_ERROR;
        if (m_elements)
            ucol_setText(m_elements, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), &status);
        if (!m_elements || U_FAILURE(status))
            return caseFolded(text);
        key.reserve(size_t(text.size()));
        for (;;) {
            const int32_t element = ucol_next(m_elements, &status);
            if (element == UCOL_NULLORDER || U_FAILURE(status))
                break;
            // The top 16 bits of each element (and of a continuation element) are its primary weight.
            if (const auto primary = std::uint16_t(std::uint32_t(element) >> 16))
                key.push_back(primary);
        }
        return key;
    }

private:
    // Without a collator: the text's code units after case folding.
    static LocalizedSearch::Key caseFolded(const QString& text)
    {
        const QString folded = text.toCaseFolded();
        return LocalizedSearch::Key(folded.utf16(), folded.utf16() + folded.size());
    }

    UCollator* m_collator = nullptr;
    UCollationElements* m_elements = nullptr;
};

} // namespace

LocalizedSearch::Key LocalizedSearch::key(const QString& text)
{
    thread_local Folder folder;
    return folder.fold(text);
}

LocalizedSearch::LocalizedSearch(const QString& query)
    : m_query(key(query))
{
    if (!m_query.empty())
        m_searcher.emplace(m_query.cbegin(), m_query.cend());
}

bool LocalizedSearch::matches(const Key& text) const
{
    if (!m_searcher)
        return true;
    if (text.size() < m_query.size())
        return false;
    return std::search(text.cbegin(), text.cend(), *m_searcher) != text.cend();
}

} // namespace zelk
