#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace zelk {

// A row of text segments on a faint rounded background, the selected one lifted out by a
// glass highlight: the application's own segmented control, over segment indices (see
// showSegments() and onSegmentChosen() for values). Segments share the width evenly.
// Unavailable segments show their title faintly, cannot be chosen, and let a click through to
// the parent. The picker keeps no selection of its own: a click reports the segment with
// segmentChosen(), and the owner's sync() shows the selection it then holds.
// The keyboard reaches it with Tab (a click does not take the focus); the arrow keys, Home and
// End choose the neighbouring, first or last available segment as a click on it would, and a
// ring marks the focus. Assistive technology sees a radio group named by the accessible name
// whose segments are radio buttons with their titles, checked while selected. The wheel is
// never the picker's: it scrolls what holds the picker. Main thread.
class GlassSegmentedPicker final : public QWidget {
    Q_OBJECT

public:
    explicit GlassSegmentedPicker(QWidget* parent = nullptr);

    // The segments' titles, shown verbatim, leading to trailing.
    void setTitles(const QStringList& titles);
    QStringList titles() const { return m_titles; }
    // The highlighted segment; -1 (or any index out of range) highlights none.
    void setSelectedIndex(int index);
    int selectedIndex() const noexcept { return m_selected; }
    // Which segments may be chosen; segments beyond the list are available.
    void setAvailable(const QList<bool>& available);
    bool isAvailable(int index) const;

    // What a click on segment `index` does: reports it when it is available.
    void chooseSegment(int index);

    // The segment under `point` (the whole rectangle of a segment counts), or -1.
    int segmentAt(QPointF point) const;
    QRectF segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // An available segment was clicked, the selected one included.
    void segmentChosen(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QSizeF segmentSize() const;
    void setHovered(int index);
    // The nearest available segment from `from` on in steps of `step`, or -1.
    int availableFrom(int from, int step) const;

    QStringList m_titles;
    QList<bool> m_available;
    int m_selected = -1;
    int m_pressed = -1;
    int m_hovered = -1;
};

// Shows `options` in `picker`: each value's title, which one equals `selection` (none when
// no option does), and which are available.
template <typename Value, typename Title, typename Available>
void showSegments(GlassSegmentedPicker& picker, const QList<Value>& options, Title title, const Value& selection,
                  Available isAvailable)
{
    QStringList titles;
    QList<bool> available;
    int selected = -1;
    for (qsizetype i = 0; i < options.size(); ++i) {
        titles << title(options[i]);
        available << bool(isAvailable(options[i]));
        if (selected < 0 && options[i] == selection)
            selected = int(i);
    }
    picker.setTitles(titles);
    picker.setAvailable(available);
    picker.setSelectedIndex(selected);
}

template <typename Value, typename Title>
void showSegments(GlassSegmentedPicker& picker, const QList<Value>& options, Title title, const Value& selection)
{
    showSegments(picker, options, title, selection, [](const Value&) { return true; });
}

// Calls `choose` with the option of each segment the user chooses; the connection ends with
// the picker or `context`.
template <typename Value, typename Choose>
void onSegmentChosen(GlassSegmentedPicker& picker, QObject* context, QList<Value> options, Choose choose)
{
    QObject::connect(&picker, &GlassSegmentedPicker::segmentChosen, context,
                     [options = std::move(options), choose = std::move(choose)](int index) {
                         if (index >= 0 && index < options.size())
                             choose(options[index]);
                     });
}

} // namespace zelk
