#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>

class QWidget;

namespace zelk {

// Places a top-level window, before it is shown, wholly inside the free area of the screen
// that has the pointer: centred over another window of ours on that screen when one is given,
// otherwise centred on the screen. Before the window manager has framed a window its frame is
// unknown, so the frame of a framed window of ours (or a generous guess) stands in; once the
// frame is known, a window that still reaches past the screen's free area is moved inside it.
// Main thread.
class WindowPlacement final : public QObject {
    Q_OBJECT

public:
    // Places `window` (not yet shown) as above; `over` may be null. The placement follows the
    // window until its frame is known or it is hidden.
    static void place(QWidget& window, const QWidget* over = nullptr);

    // The free area of the screen that has the pointer (the primary screen's when none has).
    static QRect pointerScreenArea();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowPlacement(QWidget& window, QRect room);
    // Moves the window inside the room once its frame is known; true when it is.
    bool keepInside();

    QPointer<QWidget> m_window;
    QRect m_room;
};

} // namespace zelk
