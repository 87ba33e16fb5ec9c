#pragma once

#include <QDialog>

class QLabel;

namespace zelk {

// The About dialog: the application's name, icon and version above the credits (the
// developer line and, where the build names them, the e-mail and chat links), centred in a
// small font, links opened through the desktop. One dialog, raised again on repeated calls.
// Main thread.
class AboutPanel final : public QDialog {
    Q_OBJECT

public:
    // Builds the credits anew from the current language and brings the one dialog to the front.
    static AboutPanel& show();

    // The credits as rich text: each line centred, separated by plain line feeds.
    static QString credits();
    // The width a window manager's title bar needs to show `title` whole.
    static int titleWidth(const QString& title);

private:
    AboutPanel();
    void fill();

    QLabel* m_name;
    QLabel* m_version;
    QLabel* m_credits;
};

} // namespace zelk
