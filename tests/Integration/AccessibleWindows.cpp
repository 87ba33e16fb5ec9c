// The settings window and the dictionary entry editor (over a correction) on screen, with
// preferences in memory, for tests that read them through the accessibility bus from another
// process (a Qt application cannot answer accessibility calls it makes to itself).
//
//   zelk_test_accessible_windows <en|ru>
//
// Prints "ready" once both windows are shown, then one line per preference the user writes:
// "pushToTalkKey <raw value>", "hudTwoLines <true|false>". It quits when its standard input
// closes, so it never outlives the test that started it.

#include "FakeAudioHardware.h"
#include "FakeLoginItem.h"
#include "FakeSpeechFramework.h"
#include "Platform/Defaults/InMemoryDefaults.h"
#include "ZELK/Settings/LaunchAtLogin.h"
#include "ZELK/Settings/Settings.h"
#include "ZELK/UI/Library/DictionaryEditor.h"
#include "ZELK/UI/Settings/SettingsWindow.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace zelk;
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <en|ru>\n", argv[0]);
        return 2;
    }

    test::FakeSpeechFramework framework;
    test::ScopedSpeechFramework installed(framework);
    InMemoryDefaults defaults;
    Settings settings(defaults);
    settings.setLanguage(qstrcmp(argv[1], "ru") == 0 ? AppLanguage::ru : AppLanguage::en);
    settings.setHudTwoLines(true);
    test::FakeLoginItem loginItem;
    LaunchAtLogin launch(loginItem, defaults);
    test::FakeAudioHardware hardware;

    QObject::connect(&settings, &Settings::pushToTalkKeyChanged, &app,
                     [&] { say("pushToTalkKey " + settings.pushToTalkKey().rawValue().toUtf8()); });
    QObject::connect(&settings, &Settings::hudTwoLinesChanged, &app,
                     [&] { say(QByteArray("hudTwoLines ") + (settings.hudTwoLines() ? "true" : "false")); });

    SettingsWindow window(settings, launch, {}, hardware);
    window.show();
    DictionaryEditor editor(DictionaryEntry(DictionaryEntry::Kind::correction, QStringLiteral("Claude Code"),
                                            QStringLiteral("клод код"), true),
                            settings, {}, {});
    editor.setModal(false);
    editor.show();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QApplication::quit();
    });

    QTimer shown;
    QObject::connect(&shown, &QTimer::timeout, &app, [&] {
        if (window.windowHandle() && window.windowHandle()->isExposed() && editor.windowHandle()
            && editor.windowHandle()->isExposed()) {
            shown.stop();
            say("ready");
        }
    });
    shown.start(50);

    return QApplication::exec();
}
