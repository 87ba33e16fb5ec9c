#pragma once

#include <QWidget>

class QLabel;

namespace zelk {

// A warning: the orange "exclamationmark.triangle.fill" symbol beside a text in the caption
// font and the ordinary text colour, shown verbatim and wrapped onto as many lines as it needs,
// never cut. Main thread.
class WarningLabel final : public QWidget {
    Q_OBJECT

public:
    explicit WarningLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;

private:
    class Symbol;

    Symbol* m_symbol;
    QLabel* m_text;
};

} // namespace zelk
