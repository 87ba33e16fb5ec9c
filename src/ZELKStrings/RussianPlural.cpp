#include "ZELKStrings/RussianPlural.h"

namespace zelk {

QString russianPlural(qint64 n, const QString& one, const QString& few, const QString& many)
{
    // The remainder is taken before the sign is dropped: the most negative count has no
    // positive qint64.
    qint64 lastTwoDigits = n % 100;
    if (lastTwoDigits < 0)
        lastTwoDigits = -lastTwoDigits;
    const qint64 lastDigit = lastTwoDigits % 10;
    if (lastTwoDigits >= 11 && lastTwoDigits <= 14)
        return many;
    if (lastDigit == 1)
        return one;
    if (lastDigit >= 2 && lastDigit <= 4)
        return few;
    return many;
}

} // namespace zelk
