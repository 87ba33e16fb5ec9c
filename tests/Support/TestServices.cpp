#include "TestServices.h"

#include <QDir>
#include <QFile>

namespace zelk::test {

namespace {

QByteArray readValue(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().trimmed();
}

} // namespace

QString serviceDir(const QString& service)
{
    const QString root = qEnvironmentVariable("ZELK_TEST_SERVICES");
    if (root.isEmpty())
        return {};
    return root + u'/' + service;
}

namespace {

struct Entry {
    const char* service;
    const char* file;
    const char* variable;
};

constexpr Entry kEntries[] = {
    {"xvfb", "display", "DISPLAY"},
    {"pulse", "server", "PULSE_SERVER"},
    {"atspi", "address", "DBUS_SESSION_BUS_ADDRESS"},
};

QByteArray addressOf(const Entry& entry)
{
    const QString dir = serviceDir(QString::fromLatin1(entry.service));
    if (dir.isEmpty())
        return {};
    return readValue(dir + u'/' + QString::fromLatin1(entry.file));
}

} // namespace

QByteArray serviceAddress(const QString& service)
{
    for (const Entry& entry : kEntries) {
        if (service == QLatin1String(entry.service))
            return addressOf(entry);
    }
    return {};
}

void applyServiceEnvironment()
{
    for (const Entry& entry : kEntries) {
        const QByteArray value = addressOf(entry);
        if (!value.isEmpty())
            qputenv(entry.variable, value);
    }
}

} // namespace zelk::test
