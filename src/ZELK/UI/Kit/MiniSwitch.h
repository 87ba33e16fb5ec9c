#pragma once

#include <QWidget>

namespace zelk {

// A small painted on/off switch. It keeps no value of its own choosing: a click reports
// clicked(), and the owner shows the value it then holds with setOn(). Assistive technology
// sees a check box, named by the accessible name its owner gives it. Main thread.
class MiniSwitch final : public QWidget {
    Q_OBJECT

public:
    explicit MiniSwitch(QWidget* parent = nullptr);

    bool isOn() const noexcept { return m_on; }
    void setOn(bool on);
    // The opacity the whole switch is drawn at.
    void setOpacity(qreal opacity);

    QSize sizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_on = false;
    bool m_pressed = false;
    qreal m_opacity = 1;
};

} // namespace zelk
