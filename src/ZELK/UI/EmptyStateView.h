#pragma once

#include <QWidget>

class QLabel;

namespace zelk {

class SymbolView;

// What a section shows in place of an empty list: a large symbol, a title and a line of
// detail, centred. Main thread.
class EmptyStateView final : public QWidget {
    Q_OBJECT

public:
    explicit EmptyStateView(QWidget* parent = nullptr);

    void set(const QString& title, const QString& symbol, const QString& detail);

    QString title() const;
    QString symbol() const;
    QString detail() const;

private:
    SymbolView* m_image;
    QLabel* m_title;
    QLabel* m_detail;
};

} // namespace zelk
