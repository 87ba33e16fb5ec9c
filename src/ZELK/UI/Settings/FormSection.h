#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace zelk {

// One section of a grouped settings form: a title above a rounded card whose rows are
// separated by hairlines. Rows are widgets added in order; a hidden row takes no room and
// draws no hairline. Main thread.
class FormSection final : public QWidget {
    Q_OBJECT

public:
    explicit FormSection(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;

    // Adds `row` at the bottom of the card; the card takes ownership.
    void addRow(QWidget* row);

private:
    class Card;

    QLabel* m_title;
    Card* m_card;
    QVBoxLayout* m_rows;
};

// A form row with `text` at its leading edge, wrapping when long, and `control` at its
// trailing edge, vertically centred. The text is the control's accessible name.
QWidget* makeLabelledRow(QWidget* control, QLabel* text);

} // namespace zelk
