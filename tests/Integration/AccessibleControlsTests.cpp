// The settings window and the entry editor in a process of their own on the xcb platform, read
// through the accessibility bus as a screen reader reads them: each segmented picker a named
// group of radio buttons with their checked state, each switch a check box named by its row's
// label; pressing a segment there writes the preference as a click does.

#include "AtspiObjects.h"
#include "QtWait.h"
#include "TestServices.h"
#include "WindowProcess.h"
#include "ZELKStrings/Strings.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <atspi/atspi.h>

#include <map>
#include <memory>

namespace {

using namespace std::chrono_literals;

using zelk::test::GObjectPtr;
using zelk::test::takeString;

bool hasState(AtspiAccessible* object, AtspiStateType state)
{
    const GObjectPtr<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    return states && atspi_state_set_contains(states.get(), state);
}

// A radio button or a check box as read: its name, checked or not, and usable or not.
struct Choice {
    QString name;
    bool checked = false;
    bool sensitive = true;
    friend bool operator==(const Choice&, const Choice&) = default;
    friend void PrintTo(const Choice& choice, std::ostream* out)
    {
        *out << '"' << choice.name.toStdString() << '"' << (choice.checked ? " checked" : "")
             << (choice.sensitive ? "" : " insensitive");
    }
};

Choice readChoice(AtspiAccessible* object)
{
    return {takeString(atspi_accessible_get_name(object, nullptr)), hasState(object, ATSPI_STATE_CHECKED),
            hasState(object, ATSPI_STATE_SENSITIVE)};
}

// What a process shows to assistive technology: its radio groups by name with their buttons,
// and its check boxes.
struct Controls {
    std::map<QString, QList<Choice>> groups;
    QList<Choice> checkBoxes;
    // The radio button named `name` in the group named `group`, kept for pressing.
    std::map<std::pair<QString, QString>, GObjectPtr<AtspiAccessible>> radios;
};

void collect(AtspiAccessible* object, int depth, Controls& found)
{
    const AtspiRole role = atspi_accessible_get_role(object, nullptr);
    if (role == ATSPI_ROLE_CHECK_BOX)
        found.checkBoxes << readChoice(object);
    const int children = atspi_accessible_get_child_count(object, nullptr);
    QList<Choice> radios;
    const QString name = takeString(atspi_accessible_get_name(object, nullptr));
    for (int i = 0; i < children; ++i) {
        GObjectPtr<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, i, nullptr));
        if (!child)
            continue;
        if (atspi_accessible_get_role(child.get(), nullptr) == ATSPI_ROLE_RADIO_BUTTON) {
            const Choice choice = readChoice(child.get());
            radios << choice;
            found.radios[{name, choice.name}] = std::move(child);
        } else if (depth > 0) {
            collect(child.get(), depth - 1, found);
        }
    }
    if (!radios.isEmpty()) {
        EXPECT_EQ(role, ATSPI_ROLE_PANEL) << "the radio buttons of " << name.toStdString() << " lie in no group";
        found.groups[name] = radios;
    }
}

std::optional<Controls> controlsOfProcess(qint64 pid)
{
    const GObjectPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop)
        return std::nullopt;
    atspi_accessible_clear_cache(desktop.get());
    const int applications = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int i = 0; i < applications; ++i) {
        const GObjectPtr<AtspiAccessible> application(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (!application || atspi_accessible_get_process_id(application.get(), nullptr) != pid)
            continue;
        Controls found;
        collect(application.get(), 24, found);
        return found;
    }
    return std::nullopt;
}

class AccessibleControls : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        m_display = zelk::test::serviceAddress(QStringLiteral("xvfb"));
        m_bus = zelk::test::serviceAddress(QStringLiteral("atspi"));
        ASSERT_FALSE(m_display.isEmpty()) << "the xvfb fixture published no display";
        ASSERT_FALSE(m_bus.isEmpty()) << "the atspi fixture published no session bus";
        atspi_init();
    }

    void TearDown() override { zelk::test::endWindowProcess(m_windows); }

    // Starts the windows; true once they are shown.
    bool start(const char* language)
    {
        m_windows.setProcessEnvironment(zelk::test::windowEnvironment());
        m_windows.start(QStringLiteral(ZELK_TEST_ACCESSIBLE_WINDOWS), {QString::fromUtf8(language)});
        return m_windows.waitForStarted(10000) && waitForLine("ready");
    }

    bool waitForLine(const QByteArray& line)
    {
        return zelk::test::spinUntil(
            [&] {
                m_output += m_windows.readAllStandardOutput();
                return m_output.contains(line + '\n') || m_windows.state() == QProcess::NotRunning;
            },
            30s)
            && m_output.contains(line + '\n');
    }

    // The controls once every group named in `groups` is listed.
    std::optional<Controls> controlsWith(const QStringList& groups)
    {
        std::optional<Controls> controls;
        zelk::test::spinUntil(
            [&] {
                controls = controlsOfProcess(m_windows.processId());
                if (!controls)
                    return false;
                for (const QString& group : groups) {
                    if (!controls->groups.contains(group))
                        return false;
                }
                return true;
            },
            30s);
        return controls;
    }

    QByteArray m_display;
    QByteArray m_bus;
    QProcess m_windows;
    QByteArray m_output;
};

TEST_P(AccessibleControls, PickersAreNamedRadioGroupsAndSwitchesNamedCheckBoxes)
{
    const zelk::Strings L = QByteArray(GetParam()) == "ru" ? zelk::Strings::russian() : zelk::Strings::english();
    const auto& S = L.settings;
    ASSERT_TRUE(start(GetParam())) << "the windows did not come up; their errors:\n"
                                   << m_windows.readAllStandardError().toStdString();
    const QStringList names{S.pushToTalk, S.model, S.memory, S.language, L.dictionary.kindTerm};
    std::optional<Controls> controls = controlsWith(names);
    ASSERT_TRUE(controls.has_value()) << "AT-SPI shows nothing of the windows' process";

    // Defaults: the right Option key, the Apple engine (its framework is there), 15 minutes;
    // the editor holds a correction.
    const QStringList minutes{S.unloadNever, S.unloadMinutes(5), S.unloadMinutes(15), S.unloadMinutes(30),
                              S.unloadMinutes(60)};
    QList<Choice> memory;
    for (const QString& title : minutes)
        memory.append({title, title == S.unloadMinutes(15), true});
    const std::map<QString, QList<Choice>> expected{
        {S.pushToTalk,
         {{QStringLiteral("Right Alt"), true, true}, {QStringLiteral("Fn"), false, true},
          {QStringLiteral("Right Super"), false, true}}},
        {S.model, {{QStringLiteral("PocketSphinx"), true, true}, {QStringLiteral("Nemotron"), false, true}}},
        {S.memory, memory},
        {L.dictionary.kindTerm, {{L.dictionary.kindTerm, false, true}, {L.dictionary.kindCorrection, true, true}}},
    };
    for (const auto& [group, choices] : expected) {
        SCOPED_TRACE(group.toStdString());
        ASSERT_TRUE(controls->groups.contains(group));
        EXPECT_EQ(controls->groups.at(group), choices);
    }
    // The system's language, Russian, English: the interface's own is chosen.
    QList<bool> languages;
    for (const Choice& choice : controls->groups.at(S.language))
        languages << choice.checked;
    const bool russian = QByteArray(GetParam()) == "ru";
    EXPECT_EQ(languages, (QList<bool>{false, russian, !russian}));

    const QList<Choice> switches{{S.launchAtLogin, false, true},   {S.hudTwoLines, true, true},
                                 {S.duckOtherAudio, true, true},   {S.cleanupToggle, true, true},
                                 {S.saveTranscripts, true, true}};
    EXPECT_EQ(controls->checkBoxes, switches);

    // Pressed through the bus, a segment writes its key, and the group reads the new choice.
    const auto fn = controls->radios.find({S.pushToTalk, QStringLiteral("Fn")});
    ASSERT_NE(fn, controls->radios.end());
    const GObjectPtr<AtspiAction> action(atspi_accessible_get_action_iface(fn->second.get()));
    ASSERT_TRUE(action);
    GError* error = nullptr;
    EXPECT_TRUE(atspi_action_do_action(action.get(), 0, &error));
    if (error)
        g_error_free(error);
    ASSERT_TRUE(waitForLine("pushToTalkKey fn")) << m_output.toStdString();
    controls = controlsWith(names);
    ASSERT_TRUE(controls.has_value());
    EXPECT_EQ(controls->groups.at(S.pushToTalk),
              (QList<Choice>{{QStringLiteral("Right Alt"), false, true}, {QStringLiteral("Fn"), true, true},
                             {QStringLiteral("Right Super"), false, true}}));
}

INSTANTIATE_TEST_SUITE_P(Languages, AccessibleControls, ::testing::Values("en", "ru"));

} // namespace
