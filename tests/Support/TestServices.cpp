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

void applyServiceEnvironment()
{
    struct Entry {
        const char* service;
        const char* file;
        const char* variable;
    };
    static constexpr Entry entries[] = {
        {"xvfb", "display", "DISPLAY"},
        {"pulse", "server", "PULSE_SERVER"},
        {"atspi", "address", "DBUS_SESSION_BUS_ADDRESS"},
    };
    for (const Entry& entry : entries) {
        const QString dir = serviceDir(QString::fromLatin1(entry.service));
        if (dir.isEmpty())
            continue;
        const QByteArray value = readValue(dir + u'/' + QString::fromLatin1(entry.file));
        if (!value.isEmpty())
            qputenv(entry.variable, value);
    }
}

} // namespace zelk::test
