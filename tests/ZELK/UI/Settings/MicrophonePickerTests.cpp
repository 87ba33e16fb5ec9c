/*
 * Checks the microphone menu of the settings page against a fake set of audio sources and a
 * preferences store that records its writes. Each test has makeSettings() build Settings over that
 * store, puts a picker on top and shows it, then reads the menu back through shown() or clicks an
 * entry through choose(). What the menu displays is compared with the source list, and what a pick
 * does is compared with the stored values and the recorded writes. A change to the fake sources is
 * announced and drained before the menu is read again. The Settings object has to outlive the
 * picker built over it.
 */
#include "FakeAudioHardware.h"
#include "TextPrinters.h"
#include "RuntimeFixture.h"
#include "../UiFixture.h"
#include "ZELK/UI/Settings/MicrophonePicker.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QSignalSpy>
#include <QTest>

namespace zelk {
namespace {

// The preferences' store, counting every write and removal on top of keeping the values.
class RecordingDefaults final : public Defaults {
public:
    std::optional<DefaultsValue> object(const QString& key) const override { return m_values.object(key); }
    void set(const QString& key, const DefaultsValue& value) override
    {
        // The key is logged on each call, even if the value stays the same, so the list shows how
        // often and in what order the store was touched, not what changed.
        writes << key;
        m_values.set(key, value);
    }
    void remove(const QString& key) override
    {
        // A removal logs its key just as a write does. This is why picking the system default is
        // expected to record both keys although nothing is stored.
        writes << key;
        m_values.remove(key);
    }

    QStringList writes;

private:
    InMemoryDefaults m_values;
};

// Builds a source whose last field, the monitor flag, is false. SetUp has to raise that flag
// afterwards for the one source that is a monitor.
AudioSourceInfo input(std::uint32_t id, const char* uid, const char* name)
{
    return {id, QString::fromUtf8(uid), QString::fromUtf8(name), 1, false};
}

// No input in these tests has this title, so a separator cannot pass for a device when lists are
// compared.
const QString kDivider = QStringLiteral("――");

// Members are destroyed in reverse order, so settings goes before the defaults it writes to, and
// the installed framework is taken out before the fake it refers to.
class MicrophonePickerTest : public test::RuntimeTest {
protected:
    static void SetUpTestSuite() { test::useScreenshotLook(); }

    test::FakeSpeechFramework framework;
    test::ScopedSpeechFramework installed{framework};
    RecordingDefaults defaults;
    std::unique_ptr<Settings> settings;
    test::FakeAudioHardware hardware;

    void SetUp() override
    {
        hardware.sourceList = {
            input(1, "usb-yeti", "Blue Yeti"),
            input(2, "built-in.monitor", "Monitor of Built-in Audio"),
            input(3, "built-in", "Built-in Microphone"),
        };
        // A monitor is a source but not an input, so it is missing from the titles that the tests
        // expect.
        hardware.sourceList[1].isMonitor = true;
        // The default is named by the source's id: 3 is the built-in microphone, which gives the
        // title "System default - Built-in Microphone".
        hardware.defaultSource = 3;
    }
    // The Russian test changes the interface language, so English is put back for the tests that
    // follow.
    void TearDown() override { CurrentStrings::set(Strings::english()); }

    // Preferences made from what is stored now, in English.
    Settings& makeSettings(std::optional<QString> uid = std::nullopt, std::optional<QString> name = std::nullopt)
    {
        // An argument left out does not clear its key. A test that calls this repeatedly has to
        // remove both keys itself, or the last case's choice carries over.
        if (uid)
            defaults.set(QStringLiteral("selectedInputUID"), *uid);
        if (name)
            defaults.set(QStringLiteral("selectedInputName"), *name);
        defaults.set(QStringLiteral("language"), QStringLiteral("en"));
        // The stored values must be in place before this line. The previous Settings is destroyed
        // here, so no picker built over it may still be alive.
        settings = std::make_unique<Settings>(defaults);
        // Forgets the writes made while preparing, so whatever is recorded from here on comes from
        // the picker or the test.
        defaults.writes.clear();
        return *settings;
    }

    // The menu's entries as titles, the divider as kDivider, and the selected one.
    static std::pair<QStringList, QString> shown(const MicrophonePicker& picker)
    {
        QStringList titles;
        const QComboBox* menu = picker.menu();
        for (int i = 0; i < menu->count(); ++i) {
            // Qt marks a combo box separator with this accessible description, which is also how
            // its own item delegate recognises one.
            const bool divider = menu->itemData(i, Qt::AccessibleDescriptionRole).toString()
                == QStringLiteral("separator");
            titles << (divider ? kDivider : menu->itemText(i));
        }
        return {titles, menu->currentText()};
    }

    // Opens the menu and clicks its entry `index`, as the user does.
    static void choose(MicrophonePicker& picker, int index)
    {
        QComboBox* menu = picker.menu();
        // The list has to be open first: the entry's rectangle, which the click needs, comes from
        // the laid-out view.
        menu->showPopup();
        QAbstractItemView* list = menu->view();
        const QRect entry = list->visualRect(list->model()->index(index, 0));
        ASSERT_TRUE(entry.isValid());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, entry.center());
        ASSERT_FALSE(list->isVisible());
    }
};

TEST_F(MicrophonePickerTest, EntriesNameTheDefaultListTheInputsAndKeepAnAbsentChoice)
{
    struct Case {
        const char* name;
        std::optional<std::uint32_t> defaultSource;
        std::optional<QString> uid;
        std::optional<QString> storedName;
        QStringList titles;
        QString selected;
    };
    const QString yeti = QStringLiteral("Blue Yeti");
    const QString builtIn = QStringLiteral("Built-in Microphone");
    // A present input shows its current name, so "Old Yeti name" is ignored. An absent one shows
    // the stored name, or its UID if there is none, below a divider.
    const Case cases[] = {
        {"nothing chosen, the default among the inputs", 3, std::nullopt, std::nullopt,
         {QStringLiteral("System default - Built-in Microphone"), yeti, builtIn},
         QStringLiteral("System default - Built-in Microphone")},
        {"no default input", std::nullopt, std::nullopt, std::nullopt,
         {QStringLiteral("System default"), yeti, builtIn}, QStringLiteral("System default")},
        {"the default is a monitor, not an input", 2, std::nullopt, std::nullopt,
         {QStringLiteral("System default"), yeti, builtIn}, QStringLiteral("System default")},
        {"a present input chosen", 3, QStringLiteral("usb-yeti"), QStringLiteral("Old Yeti name"),
         {QStringLiteral("System default - Built-in Microphone"), yeti, builtIn}, yeti},
        {"an absent input chosen", 3, QStringLiteral("usb-rode"), QStringLiteral("RØDE NT-USB"),
         {QStringLiteral("System default - Built-in Microphone"), yeti, builtIn, kDivider,
          QStringLiteral("RØDE NT-USB - not connected")},
         QStringLiteral("RØDE NT-USB - not connected")},
        {"an absent input without a name", 3, QStringLiteral("usb-rode"), std::nullopt,
         {QStringLiteral("System default - Built-in Microphone"), yeti, builtIn, kDivider,
          QStringLiteral("usb-rode - not connected")},
         QStringLiteral("usb-rode - not connected")},
        {"a UID differing only in case is absent", 3, QStringLiteral("USB-YETI"), QStringLiteral("Yeti"),
         {QStringLiteral("System default - Built-in Microphone"), yeti, builtIn, kDivider,
          QStringLiteral("Yeti - not connected")},
         QStringLiteral("Yeti - not connected")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both keys go before each case, since makeSettings() sets just the values it is given.
        defaults.remove(QStringLiteral("selectedInputUID"));
        defaults.remove(QStringLiteral("selectedInputName"));
        hardware.defaultSource = c.defaultSource;
        MicrophonePicker picker(makeSettings(c.uid, c.storedName), hardware);
        picker.show();
        EXPECT_EQ(shown(picker), std::make_pair(c.titles, c.selected));
        EXPECT_EQ(defaults.writes, QStringList{}) << "showing the picker wrote the preferences";
    }
}

TEST_F(MicrophonePickerTest, TwoInputsOfOneNameAreTwoEntriesWithTheirOwnUIDs)
{
    hardware.sourceList = {input(1, "usb-a", "USB Microphone"), input(2, "usb-b", "USB Microphone")};
    MicrophonePicker picker(makeSettings(), hardware);
    picker.show();
    // Index 0 is the system default, so the two devices are at 1 and 2. With equal titles, the UID
    // kept as item data is what tells them apart.
    EXPECT_EQ(picker.menu()->itemData(1).toString(), QStringLiteral("usb-a"));
    EXPECT_EQ(picker.menu()->itemData(2).toString(), QStringLiteral("usb-b"));
    choose(picker, 2);
    EXPECT_EQ(settings->selectedInputUID(), QStringLiteral("usb-b"));
    EXPECT_EQ(picker.menu()->currentIndex(), 2);
}

TEST_F(MicrophonePickerTest, APickStoresTheUIDThenTheName)
{
    struct Case {
        const char* name;
        std::optional<QString> uid;
        std::optional<QString> storedName;
        int entry;
        std::optional<QString> uidAfter;
        std::optional<QString> nameAfter;
        QStringList writes;
    };
    const QString uidKey = QStringLiteral("selectedInputUID");
    const QString nameKey = QStringLiteral("selectedInputName");
    // Entry numbers count the divider: 0 is the system default, 1 the Yeti, 2 the built-in
    // microphone, 3 the divider and 4 the absent device. Picking entry 4 writes the UID alone,
    // because an absent device has no newer name to store.
    const Case cases[] = {
        {"a device", std::nullopt, std::nullopt, 1, QStringLiteral("usb-yeti"), QStringLiteral("Blue Yeti"),
         {uidKey, nameKey}},
        {"a device again renames it", QStringLiteral("usb-yeti"), QStringLiteral("Old name"), 1,
         QStringLiteral("usb-yeti"), QStringLiteral("Blue Yeti"), {uidKey, nameKey}},
        {"the system default removes both", QStringLiteral("usb-rode"), QStringLiteral("RØDE"), 0, std::nullopt,
         std::nullopt, {uidKey, nameKey}},
        {"the not-connected entry again keeps the name", QStringLiteral("usb-rode"), QStringLiteral("RØDE"), 4,
         QStringLiteral("usb-rode"), QStringLiteral("RØDE"), {uidKey}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults.remove(uidKey);
        defaults.remove(nameKey);
        MicrophonePicker picker(makeSettings(c.uid, c.storedName), hardware);
        picker.show();
        choose(picker, c.entry);
        EXPECT_EQ(settings->selectedInputUID(), c.uidAfter);
        EXPECT_EQ(settings->selectedInputName(), c.nameAfter);
        // The store is read as well as Settings, so a value that was merely kept in memory would
        // fail.
        EXPECT_EQ(defaults.string(uidKey), c.uidAfter);
        EXPECT_EQ(defaults.string(nameKey), c.nameAfter);
        EXPECT_EQ(defaults.writes, c.writes);
        EXPECT_EQ(picker.menu()->currentIndex(), c.entry);
    }
}

TEST_F(MicrophonePickerTest, ARefreshFollowsTheInputsAndNeverWritesTheChoice)
{
    MicrophonePicker picker(makeSettings(QStringLiteral("usb-yeti"), QStringLiteral("Blue Yeti")), hardware);
    QSignalSpy uidChanges(settings.get(), &Settings::selectedInputUIDChanged);
    QSignalSpy nameChanges(settings.get(), &Settings::selectedInputNameChanged);
    EXPECT_EQ(hardware.watchCount(), 0u) << "watching before being shown";
    picker.show();
    EXPECT_EQ(hardware.watchCount(), 1u);

    // The chosen input is unplugged, renamed on its way back, and the default input changes.
    const AudioSourceInfo yeti = hardware.sourceList[0];
    // The Yeti was copied beforehand, because erasing it moves the other sources down one place.
    hardware.sourceList.erase(hardware.sourceList.begin());
    hardware.announceChange();
    // Draining before the menu is read lets an update that arrives through queued work take
    // effect.
    drain();
    EXPECT_EQ(shown(picker),
              std::make_pair(QStringList{QStringLiteral("System default - Built-in Microphone"),
                                         QStringLiteral("Built-in Microphone"), kDivider,
                                         QStringLiteral("Blue Yeti - not connected")},
                             QStringLiteral("Blue Yeti - not connected")));
    // The field called name holds the UID here, "usb-yeti", and the next one holds the title. The
    // device thus returns with id 11 and the title "Yeti X" but the same UID, which is enough for
    // it to be the chosen one again.
    hardware.sourceList.push_back({yeti.id + 10, yeti.name, QStringLiteral("Yeti X"), 1, false});
    hardware.defaultSource = yeti.id + 10;
    hardware.announceChange();
    drain();
    EXPECT_EQ(shown(picker),
              std::make_pair(QStringList{QStringLiteral("System default - Yeti X"),
                                         QStringLiteral("Built-in Microphone"), QStringLiteral("Yeti X")},
                             QStringLiteral("Yeti X")));
    EXPECT_EQ(uidChanges.count(), 0);
    EXPECT_EQ(nameChanges.count(), 0);
    EXPECT_EQ(defaults.writes, QStringList{});
    EXPECT_EQ(settings->selectedInputName(), QStringLiteral("Blue Yeti")) << "the stored name waits for a pick";

    picker.hide();
    EXPECT_EQ(hardware.watchCount(), 0u) << "still watching while hidden";
    picker.show();
    // Showing a picker that is already visible must not add a second watch.
    picker.show();
    EXPECT_EQ(hardware.watchCount(), 1u);
}

TEST_F(MicrophonePickerTest, TheTitlesFollowTheInterfaceLanguage)
{
    MicrophonePicker picker(makeSettings(QStringLiteral("usb-rode"), QStringLiteral("RØDE")), hardware);
    picker.show();
    settings->setLanguage(AppLanguage::ru);
    // The words around the device name are translated, while the name itself stays as the hardware
    // gives it.
    EXPECT_EQ(shown(picker).first.first(), QStringLiteral("Системный по умолчанию - Built-in Microphone"));
    EXPECT_EQ(shown(picker).second, QStringLiteral("RØDE - не подключён"));
}

} // namespace
} // namespace zelk
