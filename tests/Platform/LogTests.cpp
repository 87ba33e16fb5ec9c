/*
 * Checks the path of a log message from a category's logger through formatting to the installed
 * sink. Each message has two texts: the stored one, where private arguments are redacted, and the
 * revealed one, which keeps them. LogCapture takes the sink's place to show both, while the
 * journal sink is given a function that collects the fields it would send. The sink is shared by
 * the whole process, so tests that put one in place also take it away again.
 */
#include "LogCapture.h"
#include "Platform/Log/JournalLogSink.h"
#include "Platform/Log/Log.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelk {

// A value that counts how often it is turned into a log argument, to see that a disabled
// level formats nothing.
struct CountedArg {
    // Points to the test's counter, so it must outlive the log call.
    int* conversions;
};
LogArg toLogArg(const CountedArg& value)
{
    ++*value.conversions;
    return LogArg::fromText(QStringLiteral("counted"));
}

namespace {

TEST(Log, FiveLoggersShareTheSubsystemAndNameTheirCategory)
{
    struct Row {
        const Logger& logger;
        const char* category;
    };
    const Row rows[] = {
        {Log::audio(), "audio"}, {Log::speech(), "speech"}, {Log::hotkey(), "hotkey"},
        {Log::inject(), "inject"}, {Log::app(), "app"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.logger.subsystem(), QStringLiteral("org.zelk.ZELK"));
        EXPECT_EQ(row.logger.category(), QString::fromLatin1(row.category));
    }
    // The addresses are compared: repeated calls must return the same logger, not an equal copy.
    EXPECT_EQ(&Log::audio(), &Log::audio());
    EXPECT_EQ(&Log::app(), &Log::app());
}

TEST(Log, MessagesFollowThePrivacyAndFormatConventions)
{
    struct Row {
        const char* name;
        std::function<void(const Logger&)> log;
        QString stored;
        QString revealed;
    };
    const QString device = QStringLiteral("USB Mic «Студия»");
    // Text is private unless marked public, numbers are shown either way. With a star, the
    // precision is an argument before the value: 2 and 1.23456 give 1.23, 0 and 2.7 give 3. A
    // placeholder without an argument leaves nothing behind.
    const std::vector<Row> rows = {
        {"public text shown", [&](const Logger& l) { l.info("capture started - %{public}s", device); },
         QStringLiteral("capture started - USB Mic «Студия»"), QStringLiteral("capture started - USB Mic «Студия»")},
        {"private text redacted", [&](const Logger& l) { l.info("heard %s", device); }, QStringLiteral("heard <private>"),
         QStringLiteral("heard USB Mic «Студия»")},
        {"numbers shown without public", [](const Logger& l) { l.info("%ld chars, %d fixes", 120L, -3); },
         QStringLiteral("120 chars, -3 fixes"), QStringLiteral("120 chars, -3 fixes")},
        {"public numbers", [](const Logger& l) { l.info("%{public}ld/%{public}d", qint64(7), 8); },
         QStringLiteral("7/8"), QStringLiteral("7/8")},
        {"star precision takes its decimals first",
         [](const Logger& l) { l.info("took %.*fs and %.*fs", 2, 1.23456, 0, 2.7); },
         QStringLiteral("took 1.23s and 3s"), QStringLiteral("took 1.23s and 3s")},
        {"plain f has six decimals and a full stop", [](const Logger& l) { l.info("rate %fHz", 16000.0); },
         QStringLiteral("rate 16000.000000Hz"), QStringLiteral("rate 16000.000000Hz")},
        {"fixed precision", [](const Logger& l) { l.info("%.2f", 0.126); }, QStringLiteral("0.13"),
         QStringLiteral("0.13")},
        {"object placeholder public", [](const Logger& l) { l.info("no converter from %{public}@", "48 kHz"); },
         QStringLiteral("no converter from 48 kHz"), QStringLiteral("no converter from 48 kHz")},
        {"percent sign and missing argument", [](const Logger& l) { l.info("100%% done %s"); },
         QStringLiteral("100% done "), QStringLiteral("100% done ")},
        {"mixed", [](const Logger& l) { l.error("%{public}s: %s (%ld)", "inject", "secret", 2); },
         QStringLiteral("inject: <private> (2)"), QStringLiteral("inject: secret (2)")},
    };
    for (const Row& row : rows) {
        // A new capture for each row, so exactly one record has to be there.
        test::LogCapture capture;
        row.log(Log::speech());
        const auto records = capture.records();
        ASSERT_EQ(records.size(), 1u) << row.name;
        EXPECT_EQ(records[0].message, row.stored) << row.name;
        EXPECT_EQ(records[0].revealed, row.revealed) << row.name;
        EXPECT_EQ(records[0].category, QStringLiteral("speech")) << row.name;
    }
}

TEST(Log, LevelsReachTheSink)
{
    test::LogCapture capture;
    Log::hotkey().info("armed");
    Log::hotkey().error("tap failed");
    EXPECT_EQ(capture.lines(), (QStringList{QStringLiteral("hotkey info: armed"), QStringLiteral("hotkey error: tap failed")}));
}

TEST(Log, TheJournalGetsTheStoredTextUnderTheIdentifierWithTheLevelsPriority)
{
    struct Row {
        const Logger& logger;
        LogLevel level;
        QList<QByteArray> fields;
    };
    // Priorities are syslog's: 6 for information, 3 for errors. The line break stays inside the
    // one MESSAGE field, and the private argument is redacted before it gets there.
    const Row rows[] = {
        {Log::audio(), LogLevel::info,
         {"MESSAGE=device <private> on line\ntwo", "PRIORITY=6", "SYSLOG_IDENTIFIER=org.zelk.ZELK",
          "ZELK_CATEGORY=audio"}},
        {Log::speech(), LogLevel::error,
         {"MESSAGE=device <private> on line\ntwo", "PRIORITY=3", "SYSLOG_IDENTIFIER=org.zelk.ZELK",
          "ZELK_CATEGORY=speech"}},
        {Log::hotkey(), LogLevel::info,
         {"MESSAGE=device <private> on line\ntwo", "PRIORITY=6", "SYSLOG_IDENTIFIER=org.zelk.ZELK",
          "ZELK_CATEGORY=hotkey"}},
        {Log::inject(), LogLevel::info,
         {"MESSAGE=device <private> on line\ntwo", "PRIORITY=6", "SYSLOG_IDENTIFIER=org.zelk.ZELK",
          "ZELK_CATEGORY=inject"}},
        {Log::app(), LogLevel::error,
         {"MESSAGE=device <private> on line\ntwo", "PRIORITY=3", "SYSLOG_IDENTIFIER=org.zelk.ZELK",
          "ZELK_CATEGORY=app"}},
    };
    for (const Row& row : rows) {
        std::vector<QList<QByteArray>> sent;
        // Hands the fields to the test instead of the journal, so no running journal is needed.
        JournalLogSink journal([&sent](const QList<QByteArray>& fields) { sent.push_back(fields); });
        Log::installSink(&journal);
        const QString secret = QStringLiteral("«Студия»");
        if (row.level == LogLevel::info)
            row.logger.info("device %s on line\ntwo", secret);
        else
            row.logger.error("device %s on line\ntwo", secret);
        // The sink is a local that Log only has a pointer to, so it must be removed before the end
        // of the loop body.
        Log::installSink(nullptr);

        ASSERT_EQ(sent.size(), 1u) << row.logger.category().toStdString();
        EXPECT_EQ(sent[0], row.fields) << row.logger.category().toStdString();
    }
}

TEST(Log, DisabledLevelFormatsNothing)
{
    int conversions = 0;
    {
        // The capture turns logging on within this block. The count of 1 shows that the counter
        // works, without which the unchanged count below would prove nothing.
        test::LogCapture capture;
        Log::app().info("value %s", CountedArg{&conversions});
        EXPECT_EQ(conversions, 1);
    }
    // With the capture gone, a sink can remain only where a journal is reachable, and the disabled
    // state can't be tested there.
    if (Log::activeSink() != nullptr)
        GTEST_SKIP() << "a systemd journal is reachable here, so logging stays enabled";
    EXPECT_FALSE(Log::isEnabled(LogLevel::info));
    EXPECT_FALSE(Log::isEnabled(LogLevel::error));
    // A conversion here would raise the count from 1 to 2.
    Log::app().error("value %s", CountedArg{&conversions});
    EXPECT_EQ(conversions, 1) << "no argument may be converted while logging is off";
}

} // namespace
} // namespace zelk
