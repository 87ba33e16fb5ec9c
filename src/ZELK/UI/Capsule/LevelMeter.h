#pragma once

#include "ZELK/UI/Kit/DesignSystem.h"

#include <QColor>
#include <QEasingCurve>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QVariantAnimation>

#include <array>

class QPainter;

namespace zelk {

// The capsule's input level drawn as eight thin vertical bars whose heights follow the level
// in fixed, uneven proportions. The geometry is pure (height(), heights()); LevelMeterAnimation
// moves the drawn bars towards it; paint() draws them. Hidden from accessibility: it is
// painted, not a widget.
class LevelMeter {
public:
    static constexpr int barCount = 8;
    // The relative height of each bar, leading to trailing.
    static constexpr std::array<double, barCount> weights{0.34, 0.62, 0.28, 0.8, 0.45, 1.0, 0.38, 0.66};

    using Heights = std::array<qreal, barCount>;

    // Bar `index`'s height in points: DS::Meter::minBar when inactive; otherwise the level
    // clamped to 0...1 drives minBar + (height - minBar) * sqrt(level) * weight.
    static qreal height(float level, bool isActive, int index);
    static Heights heights(float level, bool isActive);

    // The bars' fill opacity: full while active, faint otherwise.
    static qreal opacity(bool isActive) { return isActive ? 1.0 : 0.3; }

    // 8 bars and 7 gaps wide, DS::Meter::height high.
    static QSizeF size();

    // Draws bars of `heights` in a row whose top-left corner is `origin`, centred on the row's
    // middle line, filled with `accent` at `opacity`.
    static void paint(QPainter& painter, QPointF origin, const Heights& heights, qreal opacity, const QColor& accent);
};

// The bars on their way to the level: each new target starts a short ease-out from the heights
// drawn at that moment (0.06 s for a level, 0.25 s when the active flag changes), so the meter
// never jumps. Main thread; `changed()` asks for a repaint of the meter.
class LevelMeterAnimation final : public QObject {
    Q_OBJECT

public:
    explicit LevelMeterAnimation(QObject* parent = nullptr);

    // Moves towards the heights of (level, isActive) from the current ones.
    void setTarget(float level, bool isActive);
    // Stands at (level, isActive) at once, with no animation.
    void jumpTo(float level, bool isActive);

    const LevelMeter::Heights& current() const noexcept { return m_current; }
    qreal currentOpacity() const noexcept { return m_opacity; }
    bool isRunning() const;

signals:
    void changed();

private:
    void step(qreal progress);

    QVariantAnimation m_animation;
    LevelMeter::Heights m_from{};
    LevelMeter::Heights m_to{};
    LevelMeter::Heights m_current{};
    qreal m_fromOpacity = 1.0;
    qreal m_toOpacity = 1.0;
    qreal m_opacity = 1.0;
    float m_level = 0;
    bool m_isActive = true;
};

} // namespace zelk
