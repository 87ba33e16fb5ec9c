#pragma once

#include <QColor>
#include <QWidget>

namespace zelk {

// One of the interface's symbols (Icons) drawn at a fixed size in one colour, sharp at any
// pixel ratio. Main thread.
class SymbolView final : public QWidget {
    Q_OBJECT

public:
    SymbolView(const QString& symbol, qreal size, const QColor& color, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    void setColor(const QColor& color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    qreal m_size;
    QColor m_color;
};

} // namespace zelk
