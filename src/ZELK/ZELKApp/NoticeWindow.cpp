/*
 * Shows a plain-text answer in a small window of its own, with an optional file path that can be
 * selected or copied. open() builds the window, lets it delete itself on close and brings it to
 * the front. The path field and its copy button are made together or not at all, so both pointers
 * stay null without a path.
 */
#include "NoticeWindow.h"

#include "ZELK/Settings/Settings.h"
#include "ZELK/UI/Kit/DesignSystem.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace zelk {

namespace {

constexpr int kMargin = 20;
constexpr int kTextWidth = 420;
// A path is shown whole up to this width; a longer one scrolls in its field.
constexpr int kWidestPath = 720;

} // namespace

NoticeWindow::NoticeWindow(const QString& text, const QString& path, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("notice"));
    setWindowTitle(QStringLiteral("ZELK"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(int(DS::Space::base));

    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("text"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setFixedWidth(kTextWidth);
    m_text->setText(text);
    layout->addWidget(m_text);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    if (!path.isEmpty()) {
        // A read-only field: the path can be selected in part, and one too long to show scrolls.
        m_path = new QLineEdit(path, this);
        m_path->setObjectName(QStringLiteral("path"));
        m_path->setReadOnly(true);
        // The padding is added before clamping: a sum of 300 gives 420, the text's width, 650
        // stays 650, and 900 is held at 720.
        const int pathWidth = m_path->fontMetrics().horizontalAdvance(path) + 3 * int(DS::Space::base);
        m_path->setMinimumWidth(std::clamp(pathWidth, kTextWidth, kWidestPath));
        // A filled line edit has its cursor at the end, which would show the tail of a long path.
        m_path->setCursorPosition(0);
        layout->addWidget(m_path);
        // The action role does not emit accepted, so copying leaves the notice open.
        m_copy = buttons->addButton(Settings::shared().strings().menu.copyPath, QDialogButtonBox::ActionRole);
        m_copy->setObjectName(QStringLiteral("copyPath"));
        connect(m_copy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(m_path->text()); });
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

NoticeWindow* NoticeWindow::open(const QString& text, const QString& path)
{
    auto* notice = new NoticeWindow(text, path);
    // Without a parent nothing else would delete it; the returned pointer dangles once the user
    // closes the notice.
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->show();
    notice->raise();
    notice->activateWindow();
    return notice;
}

QString NoticeWindow::text() const
{
    return m_text->text();
}

QString NoticeWindow::path() const
{
    return m_path ? m_path->text() : QString();
}

} // namespace zelk
