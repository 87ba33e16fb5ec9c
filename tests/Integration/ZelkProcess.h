#pragma once

// The built zelk in a process of its own, as the end-to-end tests drive it, with what they
// read from outside: its log, its history file, the test sink's volume, and the sound played
// into a sink.

#include "QtWait.h"
#include "TestServices.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace zelk::test {

using namespace std::chrono_literals;

// The user's folders of one test, shared by every launch in it.
struct UserFolders {
    QTemporaryDir root;
    QString config() const { return root.filePath(QStringLiteral("config")); }
    QString data() const { return root.filePath(QStringLiteral("data")); }
    QString runtime() const { return root.filePath(QStringLiteral("runtime")); }
    QString history() const { return data() + QStringLiteral("/ZELK/runs.jsonl"); }
    QString dictionary() const { return data() + QStringLiteral("/ZELK/dictionary.txt"); }
    QString defaults() const { return config() + QStringLiteral("/org.zelk.ZELK/defaults.json"); }

    // The preferences a user of the system engine has, with sounds off (they would play into
    // the sink whose volume is watched) and other audio silenced while the key is held.
    void writeDefaults() const
    {
        QDir().mkpath(config() + QStringLiteral("/org.zelk.ZELK"));
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The preferences file keeps each value with its type.
        const auto typed = [](const QJsonValue& value) {
            return QJsonObject{{QStringLiteral("type"), value.isBool() ? QStringLiteral("bool") : QStringLiteral("string")},
                               {QStringLiteral("value"), value}};
        };
        const QJsonObject preferences{
            {QStringLiteral("engine"), typed(QStringLiteral("apple"))},
            {QStringLiteral("pushToTalkKey"), typed(QStringLiteral("rightOption"))},
            {QStringLiteral("soundEnabled"), typed(false)},
            {QStringLiteral("duckOtherAudio"), typed(true)},
            {QStringLiteral("cleanupEnabled"), typed(true)},
            {QStringLiteral("saveTranscripts"), typed(true)},
            {QStringLiteral("language"), typed(QStringLiteral("en"))},
        };
        QFile file(defaults());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(preferences).toJson());
    }

    QJsonObject storedDefaults() const
    {
        QFile file(defaults());
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }
};

// One launch of the built zelk with the folders' environment and its log on standard error.
class Zelk {
public:
    // On the fixture's display unless given another.
    explicit Zelk(const UserFolders& folders, const QByteArray& display = test::serviceAddress(QStringLiteral("xvfb")))
        : Zelk(folders, x11Session(display))
    {
    }

    // In the session that `session` describes (display, bus, Wayland socket), with the folders'
    // variables on top.
    Zelk(const UserFolders& folders, QProcessEnvironment environment)
    {
        // zelk chooses its own platform: its windows are X11 ones in either session.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("HOME"), folders.root.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folders.config());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folders.data());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folders.runtime());
        environment.insert(QStringLiteral("ZELK_LOG_STDERR"), QStringLiteral("1"));
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(QStringLiteral(ZELK_EXECUTABLE));
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
    }

    ~Zelk()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    bool start(const QStringList& arguments = {})
    {
        m_process.setArguments(arguments);
        m_process.start();
        return m_process.waitForStarted(10000);
    }

    // Waits until a line of the log contains `text`; false when none does in time or zelk ended.
    bool awaitLog(const QString& text, std::chrono::milliseconds timeout = 30s)
    {
        return test::spinUntil([&] { return log().contains(text) || m_process.state() == QProcess::NotRunning; },
                               timeout)
            && log().contains(text);
    }

    QString log()
    {
        m_log += QString::fromUtf8(m_process.readAllStandardError());
        return m_log;
    }

    // Up, listening for the key, and done opening its main window, which takes the focus on a
    // display without a tray (so a target focused afterwards keeps it).
    ::testing::AssertionResult awaitIdleOnDisplay()
    {
        for (const QString& line : {QStringLiteral("ZELK ready - hold "),
                                    QStringLiteral("hotkey info: listening for"),
                                    QStringLiteral("no tray host - opening the main window")}) {
            if (!awaitLog(line, 60s))
                return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" in the log:\n"
                                                     << log().toStdString();
        }
        return ::testing::AssertionSuccess();
    }

    QProcess& process() { return m_process; }
    qint64 pid() const { return m_process.processId(); }

private:
    static QProcessEnvironment x11Session(const QByteArray& display)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromUtf8(display));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QString::fromUtf8(test::serviceAddress(QStringLiteral("atspi"))));
        return environment;
    }

    QProcess m_process;
    QString m_log;
};

// The default sink's volume in percent (the first channel), or -1 when it cannot be read.
inline int sinkVolume()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("get-sink-volume"), QLatin1String(test::kTestSink)});
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
        return -1;
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("/\\s*(\\d+)%")).match(QString::fromUtf8(pactl.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

inline bool setSinkVolume(int percent)
{
    return QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-sink-volume"), QLatin1String(test::kTestSink),
                                                       QString::number(percent) + u'%'})
        == 0;
}

// A sound file played into a sink for as long as the test needs it.
class Player {
public:
    ~Player() { stop(); }
    bool play(const QString& file, const char* sink)
    {
        // Seconds of sound queued ahead: on a loaded machine a player refilled in small steps
        // runs dry now and then, and the gaps it leaves break words apart.
        m_process.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + QLatin1String(sink),
                                                   QStringLiteral("--latency-msec=3000"), file});
        return m_process.waitForStarted(10000);
    }
    bool awaitEnd() { return test::spinUntil([&] { return finished(); }, 30s) && succeeded(); }
    bool finished() const { return m_process.state() == QProcess::NotRunning; }
    bool succeeded() const { return finished() && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0; }
    // How the player is doing, for a failure's message.
    std::string state()
    {
        if (!finished())
            return "still playing";
        return "ended with " + std::to_string(m_process.exitCode()) + ": "
            + m_process.readAllStandardError().toStdString();
    }
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

private:
    QProcess m_process;
};

// A tone of `seconds` into a WAV file: the "other audio" a hold silences.
inline bool writeTone(const QString& path, int seconds)
{
    return QProcess::execute(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                                     QStringLiteral("-c"), QStringLiteral("2"), path,
                                                     QStringLiteral("synth"), QString::number(seconds),
                                                     QStringLiteral("sine"), QStringLiteral("440"),
                                                     QStringLiteral("vol"), QStringLiteral("0.2")})
        == 0;
}

// Every line of the history file, each parsed; a line that is not a JSON object gives an
// empty object.
inline QList<QJsonObject> historyRecords(const QString& path)
{
    QFile file(path);
    QList<QJsonObject> records;
    if (!file.open(QIODevice::ReadOnly))
        return records;
    const QByteArray bytes = file.readAll();
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        records << (error.error == QJsonParseError::NoError && document.isObject() ? document.object() : QJsonObject());
    }
    return records;
}

} // namespace zelk::test
