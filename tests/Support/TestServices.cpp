/*
 * Finds running services through small files below the folder named by ZELK_TEST_SERVICES and
 * turns their contents into environment variables. The services in kEntries publish one value
 * each, while the kwin session publishes a list of assignments and is handled apart. Whatever is
 * missing comes out empty, which callers take as not running.
 */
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
    // Trimmed so that a final line break does not become part of an address.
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

// The first row, for example, reads xvfb/display into DISPLAY. Both serviceAddress and
// applyServiceEnvironment walk this table.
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

QProcessEnvironment waylandSessionVariables()
{
    QProcessEnvironment variables;
    const QString dir = serviceDir(QStringLiteral("kwin"));
    if (dir.isEmpty())
        return variables;
    const QList<QByteArray> lines = readValue(dir + QStringLiteral("/environment")).split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype equals = line.indexOf('=');
        // Only the first equals sign splits, so a value such as "unix:path=/x" stays whole; lines
        // without a name are skipped.
        if (equals > 0)
            variables.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return variables;
}

bool applyWaylandSession()
{
    const QProcessEnvironment variables = waylandSessionVariables();
    // Checked before anything is set, so that a failed call leaves the environment untouched.
    if (!variables.contains(QStringLiteral("WAYLAND_DISPLAY")))
        return false;
    for (const QString& name : variables.keys())
        qputenv(name.toUtf8().constData(), variables.value(name).toUtf8());
    return true;
}

QProcessEnvironment waylandSessionEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(waylandSessionVariables());
    // Inserted last, so it replaces a platform such as offscreen inherited from this process.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    return environment;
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
