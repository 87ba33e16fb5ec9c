#pragma once

#include <QString>

#include <atspi/atspi.h>

#include <memory>

namespace zelk::test {

// Owns an object the accessibility library gave a reference to.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// A text the library gave (and that the caller frees) as a QString; empty for none.
inline QString takeString(gchar* text)
{
    const QString result = text ? QString::fromUtf8(text) : QString();
    g_free(text);
    return result;
}

} // namespace zelk::test
