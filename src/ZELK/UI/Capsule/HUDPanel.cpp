#include "HUDPanel.h"

#include "Platform/Compositor/Compositor.h"
#include "Platform/Log/Log.h"
#include "ZELK/UI/Kit/DesignSystem.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPolygon>
#include <QRegion>
#include <QScreen>

namespace zelk {

namespace {

// The platform's default timing: a gentle ease in and out.
QEasingCurve defaultTiming()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1, 1));
    return curve;
}

} // namespace

HUDPanel::HUDPanel(Settings& settings)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                  | Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint)
    , m_view(new HUDView(settings, this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(HUDView::fixedSize());
    m_view->move(0, 0);
    m_view->setOpacity(0);

    m_fade.setDuration(int(fadeDuration.count()));
    m_fade.setEasingCurve(defaultTiming());
    connect(&m_fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { m_view->setOpacity(value.toReal()); });
    connect(&m_fade, &QVariantAnimation::finished, this, [this] {
        if (m_hideAtEnd)
            hide();
    });
    connect(m_view, &HUDView::capsuleChanged, this, [this] { applyShape(); });
}

HUDPanel::~HUDPanel() = default;

void HUDPanel::present()
{
    // The opacity that counts is the one the panel is heading for: a fade-in under way goes
    // on undisturbed, while a fade-out is turned back into a fade-in from nothing.
    if (isVisible() && m_targetOpacity >= 1)
        return;
    reposition();
    applyShape();
    if (!Compositor::shared().isActive()) {
        // Nothing on screen can blend the capsule with what lies behind it: a fade would
        // draw it darkening from black. It appears whole in its first frame instead.
        jumpTo(1);
        show();
        raise();
        return;
    }
    m_view->setOpacity(0);
    show();
    raise();
    fadeTo(1, false);
}

void HUDPanel::dismiss()
{
    if (!Compositor::shared().isActive()) {
        jumpTo(0);
        hide();
        return;
    }
    fadeTo(0, true);
}

void HUDPanel::jumpTo(qreal opacity)
{
    // Stopping emits no finished(): a pending hide is dropped with the fade.
    m_fade.stop();
    m_hideAtEnd = false;
    m_targetOpacity = opacity;
    m_view->setOpacity(opacity);
}

void HUDPanel::fadeTo(qreal opacity, bool hideAtEnd)
{
    // Stopping emits no finished(): a hide still pending from a dismiss() is dropped here.
    m_fade.stop();
    m_hideAtEnd = hideAtEnd;
    m_targetOpacity = opacity;
    m_fade.setStartValue(m_view->opacity());
    m_fade.setEndValue(opacity);
    m_fade.start();
}

void HUDPanel::reposition()
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen) {
        Log::app().error("no screen available to position HUD");
        return;
    }
    const QRect available = screen->availableGeometry();
    // Qt's y axis points down: the capsule's lower edge is 96 points above the area's bottom,
    // and the panel reaches the shadow's margin below it.
    const int capsuleBottom = available.y() + available.height() - bottomOffset;
    const int top = capsuleBottom + int(DS::HUD::shadowInset) - height();
    const int left = available.x() + (available.width() - width()) / 2;
    move(left, top);
}

void HUDPanel::applyShape()
{
    const bool translucent = Compositor::shared().isActive();
    m_view->setTranslucent(translucent);
    if (translucent)
        clearMask();
    else
        setMask(QRegion(m_view->capsuleShape().toFillPolygon().toPolygon()));
}

} // namespace zelk
