#pragma once

#include "FakeSpeechFramework.h"
#include "Platform/Defaults/InMemoryDefaults.h"
#include "RuntimeFixture.h"
#include "Screenshots.h"
#include "ZELK/History/RunLog.h"
#include "ZELK/History/RunStore.h"
#include "ZELK/Settings/Settings.h"
#include "ZELKStrings/CurrentStrings.h"

#include <QApplication>
#include <QDir>

namespace zelk::test {

// Widget tests of the main window's sections: the screenshot look, the main actor and the
// clock in hand, preferences in memory with the English interface, and an empty data folder
// with a fresh history store.
class SectionTest : public RuntimeTest {
protected:
    static void SetUpTestSuite() { useScreenshotLook(); }

    void SetUp() override
    {
        RunStore::resetShared();
        QDir(RunLog::directoryPath()).removeRecursively();
        settings.setLanguage(AppLanguage::en);
    }

    void TearDown() override
    {
        // Timers still running (copy confirmations) end before the clock goes.
        drain();
        advance(std::chrono::minutes(1));
        RunStore::resetShared();
        CurrentStrings::set(Strings::english());
    }

    // Lets Qt lay out and deliver what the widgets posted.
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }

    FakeSpeechFramework framework;
    ScopedSpeechFramework installed{framework};
    InMemoryDefaults defaults;
    Settings settings{defaults};
};

} // namespace zelk::test
