#include "WindowPlacement.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace zelk {

namespace {

// What a window manager's frame takes, where no framed window of ours tells: a title bar and
// thin borders, rather too much than too little.
constexpr QMargins kGuessedFrame(8, 40, 8, 8);

QMargins frameOf(const QWidget& window)
{
    if (const QWindow* handle = window.windowHandle(); handle && window.isVisible())
        return handle->frameMargins();
    return {};
}

// The frame a window about to be shown will most likely get.
QMargins expectedFrame(const QWidget& window)
{
    if (const QMargins own = frameOf(window); !own.isNull())
        return own;
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other == &window || other->windowType() != Qt::Window)
            continue;
        if (const QMargins margins = frameOf(*other); !margins.isNull())
            return margins;
    }
    // No window manager frames windows on the offscreen platform; guessing there would only
    // move windows for nothing.
    if (QGuiApplication::platformName() == QStringLiteral("offscreen"))
        return {};
    return kGuessedFrame;
}

// `outer` moved (not resized) so that as much of it as fits lies inside `room`, its top-left
// corner first.
QRect movedInside(QRect outer, const QRect& room)
{
    outer.moveLeft(std::clamp(outer.left(), room.left(), std::max(room.left(), room.right() - outer.width() + 1)));
    outer.moveTop(std::clamp(outer.top(), room.top(), std::max(room.top(), room.bottom() - outer.height() + 1)));
    return outer;
}

} // namespace

QRect WindowPlacement::pointerScreenArea()
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void WindowPlacement::place(QWidget& window, const QWidget* over)
{
    const QRect room = pointerScreenArea();
    if (room.isEmpty())
        return;
    const QMargins frame = expectedFrame(window);
    QRect outer(QPoint(), window.size().grownBy(frame));
    const bool overOnScreen = over && over->isVisible() && room.contains(over->frameGeometry().center());
    outer.moveCenter(overOnScreen ? over->frameGeometry().center() : room.center());
    outer = movedInside(outer, room);
    // The client area's place: the window manager puts its frame around it.
    window.setGeometry(outer.marginsRemoved(frame));
    if (QGuiApplication::platformName() != QStringLiteral("offscreen"))
        new WindowPlacement(window, room);
}

WindowPlacement::WindowPlacement(QWidget& window, QRect room)
    : QObject(&window)
    , m_window(&window)
    , m_room(room)
{
    window.installEventFilter(this);
}

bool WindowPlacement::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Expose:
    case QEvent::UpdateRequest:
        if (m_window->isVisible() && keepInside())
            deleteLater();
        break;
    case QEvent::Hide:
        deleteLater();
        break;
    default:
        break;
    }
    return false;
}

bool WindowPlacement::keepInside()
{
    const QMargins frame = frameOf(*m_window);
    if (frame.isNull())
        return false;
    const QRect outer = m_window->geometry().marginsAdded(frame);
    if (!m_room.contains(outer))
        m_window->setGeometry(movedInside(outer, m_room).marginsRemoved(frame));
    return true;
}

} // namespace zelk
