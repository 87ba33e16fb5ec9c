/*
 * Turns an input level into a row of bar heights, paints such a row, and moves the drawn bars from
 * one set of heights to the next. setTarget() takes what is on screen as the start, works out the
 * end heights and restarts the one animation; its ticks reach step(), which blends start and end
 * and emits changed(). Painting keeps no state, so a caller hands paint() the heights and opacity
 * to draw.
 */
#include "LevelMeter.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace zelk {

namespace {

constexpr int kLevelMilliseconds = 60;
constexpr int kActiveMilliseconds = 250;

// The standard ease-out curve: a cubic Bézier through (0.58, 1).
QEasingCurve easeOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

} // namespace

qreal LevelMeter::height(float level, bool isActive, int index)
{
    if (!isActive)
        return DS::Meter::minBar;
    // A level that is no finite number (a broken buffer) would hold the bars at full height.
    const float v = std::isfinite(level) ? std::clamp(level, 0.0f, 1.0f) : 0.0f;
    // The square root lifts quiet input: a level of 0.25 gives 0.5, so bar 5 (weight 1.0) climbs
    // half the range above minBar and bar 0 (weight 0.34) climbs 0.17 of it.
    return DS::Meter::minBar + (DS::Meter::height - DS::Meter::minBar) * std::sqrt(double(v)) * weights.at(index);
}

LevelMeter::Heights LevelMeter::heights(float level, bool isActive)
{
    Heights result{};
    for (int i = 0; i < barCount; ++i)
        result[i] = height(level, isActive, i);
    return result;
}

QSizeF LevelMeter::size()
{
    return {barCount * DS::Meter::barWidth + (barCount - 1) * DS::Meter::gap, DS::Meter::height};
}

void LevelMeter::paint(QPainter& painter, QPointF origin, const Heights& heights, qreal opacity, const QColor& accent)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor fill = accent;
    // Multiplied rather than set, so a translucent accent keeps its share: alpha 0.5 at opacity
    // 0.3 gives 0.15.
    fill.setAlphaF(fill.alphaF() * opacity);
    painter.setBrush(fill);
    const qreal middle = origin.y() + DS::Meter::height / 2;
    const qreal radius = DS::Meter::barWidth / 2;
    for (int i = 0; i < barCount; ++i) {
        const qreal x = origin.x() + i * (DS::Meter::barWidth + DS::Meter::gap);
        const qreal h = std::clamp(heights[i], qreal(0), qreal(DS::Meter::height));
        painter.drawRoundedRect(QRectF(x, middle - h / 2, DS::Meter::barWidth, h), radius, radius);
    }
    painter.restore();
}

LevelMeterAnimation::LevelMeterAnimation(QObject* parent)
    : QObject(parent)
{
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setEasingCurve(easeOut());
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        step(value.toReal());
    });
    jumpTo(0, true);
}

void LevelMeterAnimation::setTarget(float level, bool isActive)
{
    // Compared with the last target, not with what is drawn, so repeating a target lets a running
    // animation finish.
    if (level == m_level && isActive == m_isActive)
        return;
    const bool activeChanged = isActive != m_isActive;
    m_level = level;
    m_isActive = isActive;
    // Both ends must be in place before start(), which can already deliver a value to step().
    m_from = m_current;
    m_fromOpacity = m_opacity;
    m_to = LevelMeter::heights(level, isActive);
    m_toOpacity = LevelMeter::opacity(isActive);
    m_animation.stop();
    m_animation.setDuration(activeChanged ? kActiveMilliseconds : kLevelMilliseconds);
    m_animation.start();
}

void LevelMeterAnimation::jumpTo(float level, bool isActive)
{
    m_animation.stop();
    m_level = level;
    m_isActive = isActive;
    m_to = m_from = m_current = LevelMeter::heights(level, isActive);
    m_toOpacity = m_fromOpacity = m_opacity = LevelMeter::opacity(isActive);
    emit changed();
}

bool LevelMeterAnimation::isRunning() const
{
    return m_animation.state() == QAbstractAnimation::Running;
}

void LevelMeterAnimation::step(qreal progress)
{
    // The end heights are copied, not computed, so the bars land exactly on the target with no
    // rounding left over.
    if (progress >= 1.0) {
        m_current = m_to;
        m_opacity = m_toOpacity;
        emit changed();
        return;
    }
    for (int i = 0; i < LevelMeter::barCount; ++i)
        m_current[i] = m_from[i] + (m_to[i] - m_from[i]) * progress;
    m_opacity = m_fromOpacity + (m_toOpacity - m_fromOpacity) * progress;
    emit changed();
}

} // namespace zelk
