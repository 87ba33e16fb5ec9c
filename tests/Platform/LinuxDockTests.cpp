/*
 * Checks that constructing the dock turns off quitting with the last window, and that the
 * activation policy starts as accessory and reads back as set.
 */
#include "Platform/Dock/LinuxDock.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(LinuxDock, KeepsTheApplicationRunningWithoutWindowsAndRecordsThePolicy)
{
    // Set first, so only the constructor can make it false.
    QGuiApplication::setQuitOnLastWindowClosed(true);
    LinuxDock dock;
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());

    EXPECT_EQ(dock.activationPolicy(), ActivationPolicy::accessory);
    dock.setActivationPolicy(ActivationPolicy::regular);
    EXPECT_EQ(dock.activationPolicy(), ActivationPolicy::regular);
    dock.setActivationPolicy(ActivationPolicy::accessory);
    EXPECT_EQ(dock.activationPolicy(), ActivationPolicy::accessory);
}

} // namespace
} // namespace zelk
