#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace zelk {

// The answer of a menu item that could not do its job on this desktop: a text, and where the
// answer is a file's place, its full path with a button that copies it. Main thread.
class NoticeWindow final : public QDialog {
    Q_OBJECT

public:
    // `path` empty: the text alone.
    explicit NoticeWindow(const QString& text, const QString& path = {}, QWidget* parent = nullptr);

    // Opens a new notice in front, deleted when closed; the user asked for it, so it takes the
    // focus.
    static NoticeWindow* open(const QString& text, const QString& path = {});

    QString text() const;
    // Empty when the notice shows no path.
    QString path() const;
    // The button that copies the path; none without a path.
    QPushButton* copyButton() const { return m_copy; }

private:
    QLabel* m_text = nullptr;
    QLineEdit* m_path = nullptr;
    QPushButton* m_copy = nullptr;
};

} // namespace zelk
