// Screenshots of the capsule in each state, stacked on one sheet per appearance and backdrop,
// in <build>/artifacts/screenshots, to look at.

#include "../UiFixture.h"
#include "ZELK/UI/Capsule/HUDView.h"

#include <QApplication>
#include <QDir>
#include <QPainter>

#include <functional>
#include <vector>

namespace zelk {
namespace {

// Renders the capsule view off a table of states and saves the pictures for a person to look at;
// little is asserted beyond the sheets being written and short texts staying on one line. For each
// sheet the look is set, then each shot gets the settings it needs, a new view and its state, and
// is drawn over the sheet's backdrop. The pictures are saved singly and also stacked into one tall
// image. The look and the application font are shared by the whole process, so each test puts back
// what it changed.
const QString kLong = QStringLiteral(
    "so the plan for tomorrow is to meet at nine in the small room, go through the numbers of the "
    "last quarter together and then decide which of the three designs we take to the customer");
const QString kLongRussian = QStringLiteral(
    "итак, завтра встречаемся в девять в маленькой комнате, вместе проходим цифры прошлого квартала "
    "и решаем, какой из трёх вариантов покажем заказчику");

// One state to draw: the language and line setting are applied before the view is made, and the
// function then brings the view into its state.
struct Shot {
    const char* name;
    AppLanguage language;
    bool twoLines;
    std::function<void(HUDView&)> set;
};

class HUDScreenshotTest : public test::UiTest {};

TEST_F(HUDScreenshotTest, EveryStateOverLightAndDarkDesktops)
{
    // The order here is the order from top to bottom on each sheet, and the names become part of
    // the file names, so they must differ.
    const std::vector<Shot> shots = {
        {"starting", AppLanguage::en, true, [](HUDView& v) { v.setState(DictationState::starting); }},
        {"listening-short-two-lines", AppLanguage::en, true,
         [](HUDView& v) {
             v.setTranscript(QStringLiteral("Hello there, quick note"));
             v.setState(DictationState::listening);
         }},
        {"listening-long-two-lines", AppLanguage::en, true,
         [](HUDView& v) {
             v.setTranscript(kLong);
             v.setState(DictationState::listening);
         }},
        {"listening-short-one-line", AppLanguage::en, false,
         [](HUDView& v) {
             v.setTranscript(QStringLiteral("Hello there, quick note"));
             v.setState(DictationState::listening);
         }},
        {"listening-long-one-line", AppLanguage::en, false,
         [](HUDView& v) {
             v.setTranscript(kLong);
             v.setState(DictationState::listening);
         }},
        {"listening-russian-two-lines", AppLanguage::ru, true,
         [](HUDView& v) {
             v.setTranscript(kLongRussian);
             v.setState(DictationState::listening);
         }},
        {"finishing", AppLanguage::en, true, [](HUDView& v) { v.setState(DictationState::finishing); }},
        {"fallback-microphone", AppLanguage::en, true,
         [](HUDView& v) {
             v.setUsingFallbackMicrophone(true);
             v.setState(DictationState::listening);
         }},
        {"error-russian-long", AppLanguage::ru, false,
         [](HUDView& v) {
             // The message is passed as finished text, so it has to come from the same language as
             // the shot's setting.
             v.setState(DictationState::makeError(Strings::russian().errors.modelNotDownloaded));
         }},
        {"error-short", AppLanguage::en, true,
         [](HUDView& v) { v.setState(DictationState::makeError(Strings::english().errors.dictationFailed)); }},
        {"error-locale", AppLanguage::en, true,
         [](HUDView& v) {
             const Strings& L = Strings::english();
             // The language's name is looked up in the same table as the sentence around it, so
             // the two agree.
             v.setState(DictationState::makeError(L.errors.localeUnsupported(L.languageName(QStringLiteral("de")))));
         }},
        {"error-locale-russian", AppLanguage::ru, true,
         [](HUDView& v) {
             const Strings& L = Strings::russian();
             v.setState(DictationState::makeError(L.errors.localeUnsupported(L.languageName(QStringLiteral("de")))));
         }},
    };

    struct Sheet {
        const char* name;
        test::Appearance appearance;
        test::Backdrop backdrop;
    };
    // Each appearance is drawn over both backdrops, so a light capsule is also seen on a dark
    // desktop and the other way round.
    const Sheet sheets[] = {
        {"capsule-light-on-light", test::Appearance::light, test::Backdrop::light},
        {"capsule-light-on-dark", test::Appearance::light, test::Backdrop::dark},
        {"capsule-dark-on-dark", test::Appearance::dark, test::Backdrop::dark},
        {"capsule-dark-on-light", test::Appearance::dark, test::Backdrop::light},
    };
    for (const Sheet& sheet : sheets) {
        test::useScreenshotLook(sheet.appearance);
        std::vector<QImage> images;
        for (const Shot& shot : shots) {
            settings.setLanguage(shot.language);
            settings.setHudTwoLines(shot.twoLines);
            // A new view for each shot, so no transcript, error or microphone notice is left over
            // from the one before.
            HUDView view(settings);
            // A fixed level in place of a live microphone, the same in every shot.
            view.setLevel(0.45f);
            shot.set(view);
            QImage image = test::render(view, sheet.backdrop);
            // The margin above the capsule is mostly empty: keep what holds the capsule's shadow.
            const int top = int(view.capsuleRect().top() - 40) * 2;
            // The doubling above turns the view's units into the image's pixels: a capsule top at
            // 100 gives (100 - 40) * 2 = 120 rows cut off, and the height shrinks by the same 120.
            QImage kept = image.copy(0, top, image.width(), image.height() - top);
            // With a ratio of 1 the painter below draws pixel for pixel; a higher ratio would
            // shrink the picture on the sheet and leave gaps, as the heights are summed in pixels.
            kept.setDevicePixelRatio(1);
            images.push_back(kept);
            // The single picture is saved whole, with the margin that the stacked copy loses.
            image.save(test::screenshotFolder() + QStringLiteral("/hud-%1-%2.png")
                                                      .arg(QLatin1String(shot.name), QLatin1String(sheet.name)));
        }
        // The heights are summed first because the crop depends on where each capsule's top lies,
        // so the pictures need not be equally tall.
        int height = 0;
        for (const QImage& image : images)
            height += image.height();
        // A new QImage has undefined pixels; the pictures drawn one under another are what fills
        // it.
        QImage stacked(images.front().width(), height, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&stacked);
        int y = 0;
        for (const QImage& image : images) {
            painter.drawImage(QPoint(0, y), image);
            y += image.height();
        }
        // Painting has to end before the image is saved, as the painter itself lives on to the end
        // of the loop body.
        painter.end();
        EXPECT_TRUE(stacked.save(test::screenshotFolder() + u'/' + QLatin1String(sheet.name) + QStringLiteral(".png")));
    }
    test::useScreenshotLook();
}

// The first words of a dictation in the two-line box at a small desktop font, where a short
// word once broke across the lines: each stays whole on one line.
TEST_F(HUDScreenshotTest, TheFirstWordsAtASmallFont)
{
    // Kept so that the desktop font can be put back at the end: it applies to the whole
    // application.
    const QFont desktop = QApplication::font();
    QFont small = desktop;
    small.setPixelSize(12);
    QApplication::setFont(small);
    const std::pair<AppLanguage, QString> words[] = {
        {AppLanguage::en, QStringLiteral("let")},
        {AppLanguage::en, QStringLiteral("let me")},
        {AppLanguage::ru, QStringLiteral("Привет")},
        {AppLanguage::ru, QStringLiteral("ну что ж")},
    };
    // Numbers the files from 0 to 3: two transcripts share each language, and without the number
    // the second would overwrite the first.
    int index = 0;
    for (const auto& [language, transcript] : words) {
        settings.setLanguage(language);
        settings.setHudTwoLines(true);
        HUDView view(settings);
        view.setLevel(0.45f);
        view.setTranscript(transcript);
        view.setState(DictationState::listening);
        // A list of exactly one entry, so both a break within a word and one between words would
        // fail, even though two lines are allowed.
        EXPECT_EQ(view.visibleLines(), QStringList{transcript});
        test::render(view, test::Backdrop::light)
            .save(test::screenshotFolder()
                  + QStringLiteral("/hud-first-words-%1-%2.png").arg(rawValue(language.resolved())).arg(index++));
    }
    QApplication::setFont(desktop);
}

} // namespace
} // namespace zelk
