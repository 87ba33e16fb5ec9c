/*
 * Shows the real About dialog in English and Russian and measures it against its own size hint,
 * its title and its labels. The dialog takes its language from the shared settings, not from the
 * fixture's own, so the test switches it there and the teardown puts English back. Text widths are
 * worked out apart from the layout, so a text that pushes into the margins shows up as too little
 * room.
 */
#include "Screenshots.h"
#include "../UI/UiFixture.h"
#include "ZELK/Settings/Settings.h"
#include "ZELK/ZELKApp/AboutPanel.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace zelk {
namespace {

class AboutPanelTest : public test::UiTest {
protected:
    void TearDown() override
    {
        // The shared settings outlive the test, and a failed ASSERT can leave the loop while they
        // are still in Russian.
        Settings::shared().setLanguage(AppLanguage::en);
        test::UiTest::TearDown();
    }
};

// The width a label's text takes on its widest line.
int textWidth(const QLabel& label)
{
    if (label.textFormat() == Qt::RichText || Qt::mightBeRichText(label.text())) {
        QTextDocument document;
        document.setDefaultFont(label.font());
        document.setHtml(label.text());
        // The document's default margin would otherwise count as part of the text's width.
        document.setDocumentMargin(0);
        return int(std::ceil(document.idealWidth()));
    }
    return QFontMetrics(label.font()).horizontalAdvance(label.text());
}

// The dialog is as large as its content, with the margins of a small panel around every text,
// and wide enough for its title in either language.
TEST_F(AboutPanelTest, ItSizesToItsContentWithMarginsAndRoomForItsTitle)
{
    // English comes a second time so that the dialog must also return from the Russian title and
    // size.
    for (const AppLanguage language : {AppLanguage::en, AppLanguage::ru, AppLanguage::en}) {
        Settings::shared().setLanguage(language);
        AboutPanel& about = AboutPanel::show();
        const QString title = Settings::shared().strings().menu.aboutApp;
        SCOPED_TRACE(title.toStdString());
        ASSERT_EQ(about.windowTitle(), title);
        EXPECT_EQ(about.size(), about.sizeHint()) << "fixed to what it holds";
        EXPECT_GE(about.width(), AboutPanel::titleWidth(title));
        EXPECT_GT(AboutPanel::titleWidth(title), QFontMetrics(about.font()).horizontalAdvance(title));

        const QMargins margins = about.layout()->contentsMargins();
        EXPECT_GE(std::min({margins.left(), margins.right(), margins.top(), margins.bottom()}), 20);
        for (const QLabel* label : about.findChildren<QLabel*>()) {
            if (label->text().isEmpty())
                continue; // the icon
            // The room counts both sides together: a 240-pixel text in a 300-pixel dialog leaves
            // 60, so 30 on each side when centred.
            const int room = about.width() - textWidth(*label);
            EXPECT_GE(room / 2, margins.left()) << label->text().toStdString();
            EXPECT_GE(label->geometry().top(), margins.top());
            EXPECT_LE(label->geometry().bottom(), about.height() - margins.bottom());
        }
        test::saveScreenshot(about, QStringLiteral("about-panel-") + language.rawValue());
        about.close();
    }
}

} // namespace
} // namespace zelk
