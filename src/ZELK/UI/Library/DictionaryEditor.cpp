/*
 * Builds the sheet's widgets once, then refreshes them through sync(), which works out what is
 * shown from the fields, the kind, the interface strings and the refusal left by the last save.
 * Typing and kind changes go through edited(), which drops that refusal before calling sync(); a
 * language change calls sync() directly and keeps it. The warnings, the validity test, the store
 * check and the save all take the entry from draft(), so they trim and blank texts alike.
 */
#include "DictionaryEditor.h"

#include "ZELK/Settings/Settings.h"
#include "ZELK/UI/Kit/DesignSystem.h"
#include "ZELK/UI/Settings/FormCard.h"
#include "ZELK/UI/Kit/GlassSegmentedPicker.h"
#include "ZELK/UI/Kit/Look.h"
#include "ZELK/UI/Kit/SymbolView.h"
#include "ZELK/UI/Kit/ViewSync.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zelk {

namespace {

constexpr int kWidth = 460;
// Sample texts in the empty fields; not from the string tables.
const QString kHearPrompt = QStringLiteral("клод код");
const QString kCorrectionPrompt = QStringLiteral("Claude Code");
const QString kTermPrompt = QStringLiteral("Anthropic");

// Passed both to the handler for a chosen segment and to the call that shows the segments, so the
// two agree on which kinds there are and in what order.
const QList<DictionaryEntry::Kind> kKinds = {DictionaryEntry::Kind::term, DictionaryEntry::Kind::correction};

} // namespace

// m_kind is read from m_entry, not from the parameter, which has been moved from by then. This
// relies on m_entry being declared before m_kind, since members are initialised in declaration
// order. The settings are held by reference and must outlive the sheet.
DictionaryEditor::DictionaryEditor(std::optional<DictionaryEntry> entry, Settings& settings, Check check, Save onSave,
                                   QWidget* parent)
    : QDialog(parent)
    , m_entry(std::move(entry))
    , m_settings(settings)
    , m_check(std::move(check))
    , m_onSave(std::move(onSave))
    , m_kind(m_entry ? m_entry->kind : DictionaryEntry::Kind::term)
{
    setModal(true);
    const int roomy = int(DS::Space::roomy);

    auto* form = new QWidget(this);
    // The sheet is as wide as this; its height follows the content.
    form->setFixedWidth(kWidth);
    auto* formColumn = new QVBoxLayout(form);
    formColumn->setContentsMargins(roomy, roomy, roomy, roomy);
    formColumn->setSpacing(roomy);

    auto* kindCard = new FormCard(form);
    m_kindPicker = new GlassSegmentedPicker(kindCard);
    auto* kindLayout = new QVBoxLayout(kindCard);
    kindLayout->setContentsMargins(int(DS::Space::snug), int(DS::Space::snug), int(DS::Space::snug), int(DS::Space::snug));
    kindLayout->addWidget(m_kindPicker);
    onSegmentChosen(*m_kindPicker, this, kKinds, [this](DictionaryEntry::Kind kind) {
        // Worked out before setKind() overwrites m_kind: going from term to correction gives true,
        // choosing correction again gives false. The focus moves only after setKind(), whose
        // sync() has made the heard field visible by then.
        const bool showsHear = kind == DictionaryEntry::Kind::correction && m_kind != kind;
        setKind(kind);
        // Chosen with the pointer, the newly shown field is where the typing goes on; chosen
        // with the arrow keys, the focus stays on the picker that is being worked.
        if (showsHear && !m_kindPicker->hasFocus())
            focusFirstEmptyField();
    });

    auto* textCard = new FormCard(form);
    auto* textGrid = new QGridLayout(textCard);
    textGrid->setContentsMargins(int(DS::Space::base), int(DS::Space::snug), int(DS::Space::base), int(DS::Space::snug));
    textGrid->setHorizontalSpacing(int(DS::Space::base));
    textGrid->setVerticalSpacing(int(DS::Space::snug));
    m_hearLabel = plainTextLabel(textCard);
    m_hear = new QLineEdit(textCard);
    m_hear->setObjectName(QStringLiteral("hear"));
    m_hear->setPlaceholderText(kHearPrompt);
    m_writeLabel = plainTextLabel(textCard);
    m_write = new QLineEdit(textCard);
    m_write->setObjectName(QStringLiteral("write"));
    // Each label names its field for assistive technology.
    m_hearLabel->setBuddy(m_hear);
    m_writeLabel->setBuddy(m_write);
    textGrid->addWidget(m_hearLabel, 0, 0);
    textGrid->addWidget(m_hear, 0, 1);
    textGrid->addWidget(m_writeLabel, 1, 0);
    textGrid->addWidget(m_write, 1, 1);
    textGrid->setColumnStretch(1, 1);
    // The fields are filled before textChanged is connected. Otherwise edited() would run sync()
    // here, while the warning card and the buttons it uses do not exist yet.
    if (m_entry) {
        m_hear->setText(m_entry->hear);
        m_write->setText(m_entry->write);
    }
    connect(m_hear, &QLineEdit::textChanged, this, [this] { edited(); });
    connect(m_write, &QLineEdit::textChanged, this, [this] { edited(); });

    m_warningCard = new FormCard(form);
    m_warningRows = new QVBoxLayout(m_warningCard);
    m_warningRows->setContentsMargins(int(DS::Space::base), int(DS::Space::snug), int(DS::Space::base),
                                      int(DS::Space::snug));
    m_warningRows->setSpacing(int(DS::Space::snug));

    formColumn->addWidget(kindCard);
    formColumn->addWidget(textCard);
    formColumn->addWidget(m_warningCard);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    QPalette dividerColors = divider->palette();
    dividerColors.setColor(QPalette::WindowText, Look::label(Look::Label::quaternary, palette()));
    divider->setPalette(dividerColors);

    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_save = new QPushButton(this);
    m_save->setObjectName(QStringLiteral("save"));
    // Return presses Save, and only Save, whichever control has the focus.
    m_save->setAutoDefault(false);
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(roomy, roomy, roomy, roomy);
    buttons->setSpacing(int(DS::Space::snug));
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Keeps the dialog at its layout's size hint, so it grows and shrinks as the heard row and the
    // warnings come and go, and the user cannot resize it.
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->addWidget(form);
    column->addWidget(divider);
    column->addLayout(buttons);

    syncOn(this, &m_settings, [this] { sync(); }, &Settings::languageChanged);
    // The first sync() needs every widget above to exist. It also settles whether the heard field
    // is visible before the focus is set.
    sync();
    (m_kind == DictionaryEntry::Kind::correction ? m_hear : m_write)->setFocus();
}

void DictionaryEditor::focusFirstEmptyField()
{
    for (QLineEdit* field : {m_hear, m_write}) {
        // isHidden() tells whether the field itself was hidden, as the heard field is for a term;
        // isVisible() would also be false while the whole sheet is not yet shown. With no empty
        // field the focus stays where it is.
        if (!field->isHidden() && field->text().isEmpty()) {
            field->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void DictionaryEditor::setKind(DictionaryEntry::Kind kind)
{
    m_kind = kind;
    edited();
}

void DictionaryEditor::edited()
{
    // Must come before sync(), which would otherwise show the old refusal again and keep Save
    // disabled although the entry has changed.
    m_saveRefusal.reset();
    sync();
}

DictionaryEntry DictionaryEditor::draft() const
{
    const bool correction = m_kind == DictionaryEntry::Kind::correction;
    // For a term the heard text is left out of the entry but stays in its hidden field, so
    // switching back to correction brings it back. An edited entry keeps its id and its enabled
    // flag; a new one starts enabled.
    return DictionaryEntry(m_entry ? m_entry->id : QUuid::createUuid(), m_kind, m_write->text().trimmed(),
                           correction ? m_hear->text().trimmed() : QString(), m_entry ? m_entry->isEnabled : true);
}

QList<DictionaryWarning> DictionaryEditor::warnings() const
{
    return DictionaryWarning::check(draft());
}

bool DictionaryEditor::isValid() const
{
    const DictionaryEntry entry = draft();
    // Tested on the trimmed draft, so a field holding only spaces counts as empty. A correction
    // needs both texts, a term just the written one.
    return !entry.write.isEmpty() && (entry.kind == DictionaryEntry::Kind::term || !entry.hear.isEmpty());
}

std::optional<DictionaryEditRefusal> DictionaryEditor::refusal() const
{
    // An incomplete draft reports no refusal, so nothing is shown for it, yet Save is still
    // disabled because sync() tests isValid() as well. Without a check callback there is never an
    // objection at this point.
    if (!isValid() || !m_check)
        return std::nullopt;
    return m_check(draft());
}

QStringList DictionaryEditor::shownWarnings() const
{
    return m_shownWarnings;
}

void DictionaryEditor::save()
{
    // Asks the check again at the moment of saving, since its answer may have changed since the
    // last sync().
    if (!isValid() || refusal())
        return;
    if (m_onSave) {
        // For a new entry this draft has another id than the one just checked, so the id that
        // counts is the one handed over here.
        m_saveRefusal = m_onSave(draft());
        if (m_saveRefusal) {
            // The store refused after all (the file changed meanwhile): stay, and show why.
            sync();
            return;
        }
    }
    // Reached when the save was taken, and also when no save action was given; the dialog then
    // closes as accepted.
    accept();
}

void DictionaryEditor::sync()
{
    const Strings L = m_settings.strings();
    const bool correction = m_kind == DictionaryEntry::Kind::correction;
    setWindowTitle(m_entry ? L.dictionary.editEntry : L.dictionary.newEntry);

    showSegments(
        *m_kindPicker, kKinds,
        [&L](DictionaryEntry::Kind kind) {
            return kind == DictionaryEntry::Kind::term ? L.dictionary.kindTerm : L.dictionary.kindCorrection;
        },
        m_kind);
    // The picker's label, never shown: what assistive technology calls the group.
    m_kindPicker->setAccessibleName(L.dictionary.kindTerm);
    m_hearLabel->setText(L.dictionary.whenYouHear);
    m_hearLabel->setVisible(correction);
    m_hear->setVisible(correction);
    m_writeLabel->setText(correction ? L.dictionary.write : L.dictionary.wordOrPhrase);
    m_write->setPlaceholderText(correction ? kCorrectionPrompt : kTermPrompt);

    QStringList messages;
    for (const DictionaryWarning& warning : warnings())
        messages << warning.message;
    // The check is asked anew at every sync(), so with a valid draft it runs on each keystroke and
    // should be quick. Its current answer goes before the stored refusal, and only one of the two
    // is shown.
    std::optional<DictionaryEditRefusal> refused = refusal();
    if (!refused)
        refused = m_saveRefusal;
    if (refused)
        messages << describe(*refused, L.language);
    // Rows are rebuilt only when the texts differ, so typing that leaves the warnings alone does
    // not recreate widgets. A language change that rewords a message counts as a difference.
    if (messages != m_shownWarnings) {
        m_shownWarnings = messages;
        // takeAt() hands over the item, and deleting an item does not delete its widget, so both
        // are deleted; the row takes its symbol and text with it as children.
        while (QLayoutItem* item = m_warningRows->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        const QFont caption = Look::caption();
        for (const QString& message : std::as_const(messages)) {
            auto* row = new QWidget(m_warningCard);
            auto* symbol = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"),
                                          QFontMetricsF(caption).height(), Look::orange(palette()), row);
            QLabel* text = plainTextLabel(row);
            text->setFont(caption);
            text->setWordWrap(true);
            text->setText(message);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(int(DS::Space::snug));
            line->addWidget(symbol, 0, Qt::AlignTop);
            line->addWidget(text, 1);
            m_warningRows->addWidget(row);
        }
    }
    // Set outside the comparison above: on the first sync() without messages both lists are empty,
    // so nothing is rebuilt, yet the card still has to be hidden.
    m_warningCard->setVisible(!messages.isEmpty());

    SyncBlock block(m_cancel, m_save);
    m_cancel->setText(L.dictionary.cancel);
    m_save->setText(L.dictionary.save);
    // After a refused save this stays disabled until edited() clears the stored refusal, even if
    // the check itself raises no objection.
    m_save->setEnabled(isValid() && !refused);
}

} // namespace zelk
