// The notice that answers a menu item which cannot do its job here, in both languages.

#include "../UI/UiFixture.h"
#include "ZELK/ZELKApp/NoticeWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace zelk {
namespace {

class NoticeWindowTest : public test::UiTest {};

TEST_F(NoticeWindowTest, aPathComesWholeWithACopyButtonInTheInterfacesLanguage)
{
    const QString path = QStringLiteral("/home/Анна Петрова/.local/share/ZELK/dictionary.txt");
    for (const AppLanguage language : {AppLanguage::en, AppLanguage::ru}) {
        SCOPED_TRACE(language.rawValue().toStdString());
        Settings::shared().setLanguage(language);
        const Strings L = Settings::shared().strings();

        NoticeWindow withPath(L.menu.dictionaryFileIsHere, path);
        withPath.adjustSize();
        EXPECT_EQ(withPath.text(), L.menu.dictionaryFileIsHere);
        EXPECT_EQ(withPath.path(), path);
        ASSERT_NE(withPath.copyButton(), nullptr);
        EXPECT_EQ(withPath.copyButton()->text(), L.menu.copyPath);
        // The label never reads its text as markup.
        EXPECT_EQ(withPath.findChild<QLabel*>(QStringLiteral("text"))->textFormat(), Qt::PlainText);
        // The whole path is on show, not only its start.
        const QLineEdit* field = withPath.findChild<QLineEdit*>(QStringLiteral("path"));
        ASSERT_NE(field, nullptr);
        EXPECT_GE(field->contentsRect().width(), field->fontMetrics().horizontalAdvance(path));
        withPath.copyButton()->click();
        EXPECT_EQ(withPath.result(), QDialog::Rejected) << "copying closed the notice as OK does";
        EXPECT_EQ(QApplication::clipboard()->text(), path);
        test::saveScreenshot(withPath, QStringLiteral("notice-dictionary-path-") + language.rawValue());

        NoticeWindow updates(L.menu.updatesFromPackageManager(QStringLiteral("apt")));
        updates.adjustSize();
        EXPECT_EQ(updates.copyButton(), nullptr);
        EXPECT_EQ(updates.findChild<QLineEdit*>(), nullptr);
        test::saveScreenshot(updates, QStringLiteral("notice-updates-") + language.rawValue());

        NoticeWindow accessibility(L.menu.accessibilityNoService);
        accessibility.adjustSize();
        test::saveScreenshot(accessibility, QStringLiteral("notice-accessibility-") + language.rawValue());
        // A long reason wraps inside the window instead of widening it.
        EXPECT_LT(accessibility.width(), 600);
    }
    Settings::shared().setLanguage(AppLanguage::en);
}

} // namespace
} // namespace zelk
