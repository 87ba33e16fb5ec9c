#pragma once

#include <QLabel>

namespace zelk {

// A plain-text label kept on one line: given less width than its text needs, it draws the
// text cut with an ellipsis at the end, and its tooltip shows the whole text (escaped, as
// outside text may be). text() is always the whole text. It can be squeezed to the width of
// an ellipsis. Main thread.
class OneLineLabel final : public QLabel {
    Q_OBJECT

public:
    explicit OneLineLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    // The text as drawn at the current width.
    QString shownText() const;
    // Whether the text is cut to fit.
    bool isElided() const { return m_elided; }

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    QString m_shown;
    bool m_elided = false;
};

} // namespace zelk
