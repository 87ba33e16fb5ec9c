#pragma once

#include <QWidget>

namespace zelk {

// A thin determinate progress bar: a share from 0 to 1 filled in the accent colour over a
// faint track. Main thread.
class LinearProgress final : public QWidget {
    Q_OBJECT

public:
    explicit LinearProgress(QWidget* parent = nullptr);

    double value() const noexcept { return m_value; }
    // Clamped to 0…1; a value that is not a number shows as 0.
    void setValue(double value);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_value = 0;
};

} // namespace zelk
