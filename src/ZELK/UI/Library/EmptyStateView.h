#pragma once

#include <QColor>
#include <QWidget>

class QLabel;

namespace zelk {

class LinkButton;
class SymbolView;

// What a section shows in place of an empty list: a large symbol, a title and a line of
// detail, centred; for a state about a file, below them the file's path and a link that
// reveals it. Each set() lays the view out afresh. Main thread.
class EmptyStateView final : public QWidget {
    Q_OBJECT

public:
    explicit EmptyStateView(QWidget* parent = nullptr);

    // Shows a state without a file. An empty title leaves the title out; `symbolColor`, when
    // valid, draws the symbol in that colour rather than the secondary one.
    void set(const QString& title, const QString& symbol, const QString& detail, const QColor& symbolColor = {});
    // Adds the file's path (outside text, shown verbatim) and a link titled `reveal` under the
    // detail, until the next set().
    void setFile(const QString& path, const QString& reveal);

    QString title() const;
    QString symbol() const;
    QString detail() const;
    // The path shown, or "" while the state names no file.
    QString file() const;
    LinkButton* revealButton() const { return m_reveal; }

signals:
    // The reveal link was pressed.
    void revealRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void fitDetail(QLabel* label);

    SymbolView* m_image;
    QLabel* m_title;
    QLabel* m_detail;
    QLabel* m_file;
    LinkButton* m_reveal;
};

} // namespace zelk
