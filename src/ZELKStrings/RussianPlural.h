#pragma once

#include <QString>
#include <QtGlobal>

namespace zelk {

// The noun form for a count of `n` under the Russian plural rule: `one` for 1, 21, 101…,
// `few` for 2–4, 22–24…, `many` for 0, 5–20, 25–30… (11–14 always take `many`). The sign of
// `n` does not matter.
QString russianPlural(qint64 n, const QString& one, const QString& few, const QString& many);

} // namespace zelk
