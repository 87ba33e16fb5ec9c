#pragma once

#include "ZELKDictionary/DictionaryEntry.h"

#include <QWidget>

class QLabel;

namespace zelk {

class MiniSwitch;
class OneLineLabel;
class Settings;
class SymbolView;

// One entry of the dictionary panel: a mini switch, the kind, for a correction the heard text
// and an arrow, and the written text; at half opacity while the entry is switched off. A
// double click anywhere on the row asks to edit it, the switch to turn it on or off; the
// context menu offers edit, on or off, and delete, and the Delete key deletes while the row
// has the focus. The row only asks, through its signals. Follows the interface language; main
// thread.
class DictionaryRow final : public QWidget {
    Q_OBJECT

public:
    DictionaryRow(DictionaryEntry entry, Settings& settings, QWidget* parent = nullptr);

    const DictionaryEntry& entry() const noexcept { return m_entry; }
    // Shows another value of the entry.
    void setEntry(const DictionaryEntry& entry);

    // The opacity the row is drawn at: 1, or 0.5 for a switched-off entry.
    qreal opacity() const;
    MiniSwitch& toggle() const { return *m_switch; }
    // The texts of the context menu's items, in order ("" for the divider).
    QStringList menuTexts() const;

signals:
    void editRequested();
    void toggleRequested();
    void deleteRequested();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();

    DictionaryEntry m_entry;
    Settings& m_settings;
    MiniSwitch* m_switch;
    OneLineLabel* m_kind;
    OneLineLabel* m_hear;
    SymbolView* m_arrow;
    OneLineLabel* m_write;
    qreal m_opacity = 1;
};

} // namespace zelk
