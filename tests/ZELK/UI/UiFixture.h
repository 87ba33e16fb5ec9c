#pragma once

#include "FakeSpeechFramework.h"
#include "Platform/Defaults/InMemoryDefaults.h"
#include "Screenshots.h"
#include "ZELK/Settings/Settings.h"
#include "ZELKStrings/CurrentStrings.h"

#include <gtest/gtest.h>

namespace zelk::test {

// Preferences of their own in memory, with the interface in English and the screenshot look,
// for tests of views.
class UiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { useScreenshotLook(); }

    FakeSpeechFramework framework;
    ScopedSpeechFramework installed{framework};
    InMemoryDefaults defaults;
    Settings settings{defaults};

    void SetUp() override { settings.setLanguage(AppLanguage::en); }
    void TearDown() override { CurrentStrings::set(Strings::english()); }
};

} // namespace zelk::test
