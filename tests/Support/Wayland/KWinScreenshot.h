#pragma once

#include <QImage>
#include <QString>

namespace zelk::test {

// What the picture shows: the screen that has the focus, or every screen of the session.
enum class KWinCapture {
    activeScreen,
    workspace,
};

// What the headless KWin session (the kwin fixture) shows on screen, through KWin's
// ScreenShot2 interface on the session's bus. A null image, with the reason in `error`, when
// the session is not running or KWin refuses. Blocks the calling thread (at most a few seconds).
QImage captureKWinScreen(KWinCapture what = KWinCapture::workspace, QString* error = nullptr);

// Saves captureKWinScreen(what) as "<name>.png" in screenshotFolder() and returns the file's
// path; fails the running test (and returns an empty path) when it cannot.
QString saveKWinScreenshot(const QString& name, KWinCapture what = KWinCapture::workspace);

} // namespace zelk::test
