#include "../UiFixture.h"
#include "ZELK/UI/Kit/MiniSwitch.h"

#include <QAccessible>

namespace zelk {
namespace {

using MiniSwitchTest = test::UiTest;

// The dictionary row's small switch: a check box for assistive technology, whose press and
// toggle actions are a click, and which reads the value its owner shows.
TEST_F(MiniSwitchTest, TheMiniSwitchIsACheckBoxThatAssistiveTechnologyCanFlip)
{
    MiniSwitch toggle;
    int clicks = 0;
    QObject::connect(&toggle, &MiniSwitch::clicked, [&] {
        ++clicks;
        toggle.setOn(!toggle.isOn());
    });
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&toggle);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::CheckBox);
    EXPECT_TRUE(accessible->state().checkable);
    EXPECT_FALSE(accessible->state().checked);
    QAccessibleActionInterface* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    for (const QString& action : {QAccessibleActionInterface::toggleAction(), QAccessibleActionInterface::pressAction()})
        EXPECT_TRUE(actions->actionNames().contains(action)) << action.toStdString();
    actions->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(accessible->state().checked);
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks, 2);
    EXPECT_FALSE(accessible->state().checked);
    toggle.setEnabled(false);
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks, 2) << "a disabled switch flipped";
}

} // namespace
} // namespace zelk
