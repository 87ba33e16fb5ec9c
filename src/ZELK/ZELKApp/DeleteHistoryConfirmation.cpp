/*
 * Builds a modal warning from the current language's strings and the number of stored runs, and
 * reports whether the delete button was clicked.
 */
#include "DeleteHistoryConfirmation.h"

#include "ZELK/History/RunStore.h"
#include "ZELK/Settings/Settings.h"

#include <QMessageBox>
#include <QPushButton>

namespace zelk {

bool DeleteHistoryConfirmation::ask(QWidget* parent)
{
    const Strings strings = Settings::shared().strings();
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("ZELK"));
    box.setText(strings.transcriptions.deleteAllConfirm(RunStore::shared().runs().size()));
    box.setInformativeText(strings.transcriptions.cannotBeUndone);
    QPushButton* remove = box.addButton(strings.transcriptions.deleteAllButton, QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(strings.transcriptions.cancel, QMessageBox::RejectRole);
    // Enter and Escape both land on cancel, so deleting takes a deliberate choice.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // Any other way out of the box counts as a refusal.
    return box.clickedButton() == remove;
}

} // namespace zelk
