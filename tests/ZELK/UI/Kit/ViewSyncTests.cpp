/*
 * Shows the pattern of a view that keeps no copy of a setting: one sync() copies values and texts
 * from Settings into the widgets. The constructor, each user toggle and the two Settings signals
 * all lead to it. The tests drive it from outside, by language and by a refused click.
 */
#include "../UiFixture.h"
#include "ZELK/UI/Kit/ViewSync.h"

#include <QCheckBox>
#include <QVBoxLayout>
#include <QWidget>

namespace zelk {
namespace {

// A view written the one way: a check box for the two-line preference, its title from the
// string table, one sync() for both.
class TwoLinesView final : public QWidget {
public:
    explicit TwoLinesView(Settings& settings)
        : m_settings(settings)
        , m_box(new QCheckBox(this))
        , m_note(plainTextLabel(this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(m_box);
        layout->addWidget(m_note);
        // Syncs whether or not the write was accepted. A refused write changes no setting, so no
        // change signal would come to put the box right.
        connect(m_box, &QCheckBox::toggled, this, [this](bool on) {
            ++userWrites;
            if (acceptWrites)
                m_settings.setHudTwoLines(on);
            sync();
        });
        syncOn(this, &settings, [this] { sync(); }, &Settings::hudTwoLinesChanged, &Settings::languageChanged);
        sync();
    }

    void sync()
    {
        ++syncs;
        // Must be in place before setChecked(): otherwise a change from elsewhere would run the
        // toggled handler, count as a user write and enter sync() again.
        const SyncBlock block(m_box);
        m_box->setChecked(m_settings.hudTwoLines());
        m_box->setText(m_settings.strings().settings.hudTwoLines);
        m_note->setText(m_settings.strings().settings.hudNote);
    }

    QCheckBox* box() const { return m_box; }
    QLabel* note() const { return m_note; }

    int syncs = 0;
    int userWrites = 0;
    bool acceptWrites = true;

private:
    Settings& m_settings;
    QCheckBox* m_box;
    QLabel* m_note;
};

using ViewSyncTest = test::UiTest;

TEST_F(ViewSyncTest, AChangeFromElsewhereShowsAtOnceAndDoesNotReadAsTheUsersInput)
{
    TwoLinesView view(settings);
    // The setting has to start on, or turning it off below would prove nothing.
    ASSERT_TRUE(view.box()->isChecked());
    settings.setHudTwoLines(false);
    EXPECT_FALSE(view.box()->isChecked());
    EXPECT_EQ(view.userWrites, 0);
}

TEST_F(ViewSyncTest, TheLanguageChangeResyncsTheTexts)
{
    TwoLinesView view(settings);
    EXPECT_EQ(view.box()->text(), Strings::english().settings.hudTwoLines);
    settings.setLanguage(AppLanguage::ru);
    EXPECT_EQ(view.box()->text(), Strings::russian().settings.hudTwoLines);
    EXPECT_EQ(view.note()->text(), Strings::russian().settings.hudNote);
    EXPECT_EQ(view.note()->textFormat(), Qt::PlainText);
}

TEST_F(ViewSyncTest, ARefusedWriteIsUndoneByTheSyncAfterIt)
{
    TwoLinesView view(settings);
    view.acceptWrites = false;
    // The click turns the box off before the handler runs; the setting is still on, so sync()
    // checks the box again.
    view.box()->click();
    EXPECT_EQ(view.userWrites, 1);
    EXPECT_TRUE(settings.hudTwoLines());
    EXPECT_TRUE(view.box()->isChecked()) << "the box flipped itself; the sync must put it back";

    view.acceptWrites = true;
    view.box()->click();
    EXPECT_FALSE(settings.hudTwoLines());
    EXPECT_FALSE(view.box()->isChecked());
}

} // namespace
} // namespace zelk
