/*
 * Builds a line edit owned by `parent` and findable by the object name "search"; its magnifier
 * takes its colour from the field's palette at creation.
 */
#include "SearchField.h"

#include "ZELK/UI/Kit/Icons.h"
#include "ZELK/UI/Kit/Look.h"

#include <QLineEdit>

namespace zelk {

QLineEdit* makeSearchField(QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QStringLiteral("search"));
    field->setClearButtonEnabled(true);
    field->addAction(Icons::icon(QStringLiteral("magnifyingglass"), Look::label(Look::Label::secondary, field->palette())),
                     QLineEdit::LeadingPosition);
    return field;
}

} // namespace zelk
