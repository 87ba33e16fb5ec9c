#pragma once

#include <QWidget>

namespace zelk {

// One group of a grouped form: its rows on a rounded panel of the base colour with a
// hairline edge. Main thread.
class FormCard final : public QWidget {
    Q_OBJECT

public:
    explicit FormCard(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace zelk
