/*
 * Reduces a loosely typed D-Bus value to a plain path string by matching its exact type,
 * unwrapping nested variants by recursion.
 */
#include "PortalNames.h"

#include <QDBusObjectPath>
#include <QDBusVariant>

namespace zelk::Portal {

QString sessionHandleOf(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return sessionHandleOf(value.value<QDBusVariant>().variant());
    if (value.metaType() == QMetaType::fromType<QString>())
        return value.toString();
    return {};
}

} // namespace zelk::Portal
