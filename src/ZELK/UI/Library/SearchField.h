#pragma once

class QLineEdit;
class QWidget;

namespace zelk {

// A section's search field: a line edit with the magnifying glass in front and a clear button.
QLineEdit* makeSearchField(QWidget* parent);

} // namespace zelk
