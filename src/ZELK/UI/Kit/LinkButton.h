#pragma once

#include <QAbstractButton>

namespace zelk {

// A button that looks like a link: its title in the accent colour, underlined under the
// pointer, no frame. Main thread.
class LinkButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit LinkButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};

} // namespace zelk
