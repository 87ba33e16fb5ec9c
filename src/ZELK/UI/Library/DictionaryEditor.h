#pragma once

#include "ZELK/Dictionary/DictionaryStore.h"
#include "ZELKDictionary/DictionaryEntry.h"
#include "ZELKDictionary/DictionaryWarning.h"

#include <QDialog>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace zelk {

class FormCard;
class GlassSegmentedPicker;
class Settings;

// The sheet in which one dictionary entry is written or changed: the kind, the heard text (for
// a correction) and the written text, the dictionary's warnings about the entry, Cancel
// (Escape) and Save (Return). It touches no store: Save hands the entry, its texts trimmed, to
// the save action. Save stays disabled while a text is missing, and while the store would
// refuse the entry; the store's reason is then shown among the warnings in the interface
// language. Warnings never block a save. Changing the kind keeps what was typed; choosing
// Correction with the pointer puts the focus in the first empty text field. Main thread.
class DictionaryEditor final : public QDialog {
    Q_OBJECT

public:
    // What the store would answer to saving `entry` now; nothing when it would take it.
    using Check = std::function<std::optional<DictionaryEditRefusal>(const DictionaryEntry&)>;
    // Saves `entry`; a refusal keeps the sheet open and shows the reason.
    using Save = std::function<std::optional<DictionaryEditRefusal>(const DictionaryEntry&)>;

    // `entry` is the entry being edited, or nothing for a new one.
    DictionaryEditor(std::optional<DictionaryEntry> entry, Settings& settings, Check check, Save save,
                     QWidget* parent = nullptr);

    const std::optional<DictionaryEntry>& entry() const noexcept { return m_entry; }
    DictionaryEntry::Kind kind() const noexcept { return m_kind; }
    void setKind(DictionaryEntry::Kind kind);

    // The entry Save would hand over; a new entry gets a new id at every reading.
    DictionaryEntry draft() const;
    QList<DictionaryWarning> warnings() const;
    // The written text is there and, for a correction, the heard text too.
    bool isValid() const;
    // The store's objection to the draft, asked only of a valid draft.
    std::optional<DictionaryEditRefusal> refusal() const;
    // The texts of the warning rows shown, in order (the store's reason last).
    QStringList shownWarnings() const;

    // The Save action: does nothing unless Save is enabled.
    void save();

    GlassSegmentedPicker& kindPicker() const { return *m_kindPicker; }
    QLineEdit* hearField() const { return m_hear; }
    QLineEdit* writeField() const { return m_write; }
    QLabel* writeLabel() const { return m_writeLabel; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    void sync();
    void edited();
    void focusFirstEmptyField();

    std::optional<DictionaryEntry> m_entry;
    Settings& m_settings;
    Check m_check;
    Save m_onSave;
    DictionaryEntry::Kind m_kind;
    GlassSegmentedPicker* m_kindPicker;
    QLabel* m_hearLabel;
    QLineEdit* m_hear;
    QLabel* m_writeLabel;
    QLineEdit* m_write;
    FormCard* m_warningCard;
    QVBoxLayout* m_warningRows;
    QStringList m_shownWarnings;
    // The refusal of the last save, shown until the next change of the entry.
    std::optional<DictionaryEditRefusal> m_saveRefusal;
    QPushButton* m_cancel;
    QPushButton* m_save;
};

} // namespace zelk
