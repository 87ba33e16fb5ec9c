// The microphone picker against the PulseAudio fixture: a chosen input that comes and goes.

#include "Platform/Audio/PulseAudioHardware.h"
#include "ZELK/UI/Settings/MicrophonePicker.h"

#include "FakeSpeechFramework.h"
#include "RuntimeFixture.h"
#include "Screenshots.h"
#include "TestServices.h"
#include "TextPrinters.h"
#include "Platform/Defaults/InMemoryDefaults.h"
#include "ZELK/Settings/Settings.h"
#include "ZELKStrings/CurrentStrings.h"

#include <QComboBox>
#include <QProcess>

#include <gtest/gtest.h>

namespace zelk {
namespace {

using namespace std::chrono_literals;

// Serves both as the name the new source is loaded under and as the stored UID of the chosen
// input. The two must be equal for the picker to know the source again.
const QString kExtra = QStringLiteral("zelk_test_extra");

// Runs pactl against the fixture's server and gives its output.
QString pactl(const QStringList& arguments)
{
    // A failed start, a timeout of ten seconds or a non-zero exit records a failure but does not
    // end the test, so callers still check the result they need. Trimming drops the newline after
    // the module number, which is later passed back to unload it.
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        ADD_FAILURE() << "pactl " << arguments.join(u' ').toStdString() << ": "
                      << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

class MicrophonePickerAudioServerTest : public test::RuntimeTest {
protected:
    test::FakeSpeechFramework framework;
    // Declared after the framework it refers to, so it is destroyed first.
    test::ScopedSpeechFramework installed{framework};
    InMemoryDefaults defaults;
    // Built in SetUp, once the server's address is known, and released in TearDown while the base
    // fixture's executor still exists.
    std::unique_ptr<PulseAudioHardware> hardware;

    void SetUp() override
    {
        const QByteArray server = test::serviceAddress(QStringLiteral("pulse"));
        ASSERT_FALSE(server.isEmpty()) << "the pulse fixture published no server";
        hardware = std::make_unique<PulseAudioHardware>(server);
        // Inputs arrive some time after connecting, so tests start only when there is a default
        // one.
        ASSERT_TRUE(pollUntil([&] { return AudioInputs::systemDefaultUID(*hardware).has_value(); }))
            << "the server's inputs never arrived";
    }
    void TearDown() override
    {
        hardware.reset();
        CurrentStrings::set(Strings::english());
    }

    // Runs the main actor until `condition` holds; false when ten seconds pass first.
    bool pollUntil(const std::function<bool()>& condition)
    {
        // Uses real time, because the server is a separate process that does not follow a test
        // clock.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (executor.runUntil(condition, 10ms))
                return true;
        }
        // A last look, for a condition that came true as the time ran out.
        return condition();
    }
};

// The entry whose choice is `uid`, or -1.
int entryOf(const MicrophonePicker& picker, const QString& uid)
{
    return picker.menu()->findData(uid);
}

TEST_F(MicrophonePickerAudioServerTest, TheChosenInputComesAndGoesAndStaysChosen)
{
    defaults.set(QStringLiteral("language"), QStringLiteral("en"));
    // The choice is stored before the settings and the picker are built, so they start with an
    // input that is absent.
    defaults.set(QStringLiteral("selectedInputUID"), kExtra);
    defaults.set(QStringLiteral("selectedInputName"), QStringLiteral("Extra Microphone"));
    Settings settings(defaults);
    MicrophonePicker picker(settings, *hardware);
    picker.show();

    const QString notConnected = QStringLiteral("Extra Microphone - not connected");
    const QComboBox* menu = picker.menu();
    EXPECT_EQ(menu->currentText(), notConnected);
    EXPECT_EQ(menu->itemText(0), QStringLiteral("System default - %1").arg(picker.inputs().value(0).name))
        << "the fixture's microphone is the default and the only input";

    const QString module = pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                  QStringLiteral("master=zelk_test_sink.monitor"), QStringLiteral("source_name=") + kExtra,
                                  QStringLiteral("channels=1")});
    ASSERT_FALSE(module.isEmpty());
    // Entry 0 is the system default, hence above 0. Waiting for the placeholder to go as well
    // avoids accepting a half-updated menu.
    const bool arrived = pollUntil([&] { return entryOf(picker, kExtra) > 0 && menu->findText(notConnected) < 0; });
    // Unloads before the assertion, which would leave the test at once and keep the extra source
    // on the server.
    if (!arrived)
        pactl({QStringLiteral("unload-module"), module});
    ASSERT_TRUE(arrived) << "the picker did not follow the new input";
    EXPECT_EQ(menu->currentIndex(), entryOf(picker, kExtra)) << "the input that came back is selected again";

    pactl({QStringLiteral("unload-module"), module});
    ASSERT_TRUE(pollUntil([&] { return menu->findText(notConnected) >= 0; })) << "the input's going was not followed";
    EXPECT_EQ(menu->currentText(), notConnected);
    // The absent input is kept as the last entry, after the connected ones.
    EXPECT_EQ(menu->currentIndex(), menu->count() - 1);

    EXPECT_EQ(defaults.string(QStringLiteral("selectedInputUID")), kExtra);
    EXPECT_EQ(defaults.string(QStringLiteral("selectedInputName")), QStringLiteral("Extra Microphone"))
        << "a refresh wrote the stored name";
}

} // namespace
} // namespace zelk
