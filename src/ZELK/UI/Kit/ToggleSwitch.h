#pragma once

#include <QAbstractButton>

namespace zelk {

// The on/off switch of a form row: a rounded track, the accent colour when on, with a round
// knob at the leading (off) or trailing (on) end. A checkable button: a click or the space key
// flips it and emits clicked(bool) with the new state; setChecked() alone does not emit
// clicked(). Main thread.
class ToggleSwitch final : public QAbstractButton {
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;
};

} // namespace zelk
