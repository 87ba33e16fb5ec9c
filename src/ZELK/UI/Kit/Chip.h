#pragma once

#include <QColor>
#include <QWidget>

namespace zelk {

// A small label on a rounded fill: the engine's name in a history row, a correction in its
// badges line. Insets of DS::Space::snug left and right and 2 points above and below, corner
// radius DS::Radius::chip. The text is outside text and drawn as it is, on one line.
class Chip final : public QWidget {
    Q_OBJECT

public:
    explicit Chip(QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    // The text's colour and the fill behind it.
    void setColors(const QColor& text, const QColor& fill);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_text;
    QColor m_textColor;
    QColor m_fill;
};

} // namespace zelk
