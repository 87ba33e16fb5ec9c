#pragma once

class QWidget;

namespace zelk {

// The question asked before the whole history is deleted: how many recordings go, that it
// cannot be undone, a destructive "Delete All" and a cancel. Main thread.
class DeleteHistoryConfirmation {
public:
    DeleteHistoryConfirmation() = delete;

    // Shows the question modally over `parent` (may be null); true when the user chose to
    // delete.
    static bool ask(QWidget* parent);
};

} // namespace zelk
