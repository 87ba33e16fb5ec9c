#include "AboutPanel.h"

#include "ZELK/Settings/Settings.h"
#include "ZELK/UI/Kit/DesignSystem.h"
#include "ZELK/UI/Kit/Icons.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace zelk {

namespace {

// The margins of a small panel, and the narrowest its content column is made.
constexpr int kSideMargin = 28;
constexpr int kTopMargin = 24;
constexpr int kBottomMargin = 24;
constexpr int kLeastContentWidth = 200;
// Room a title bar takes beside its title: the window's icon and three buttons.
constexpr int kTitleBarChrome = 140;

QString line(const QString& text, const QString& url = {})
{
    const QString escaped = text.toHtmlEscaped();
    if (url.isEmpty())
        return escaped;
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), escaped);
}

} // namespace

AboutPanel::AboutPanel()
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kSideMargin, kTopMargin, kSideMargin, kBottomMargin);
    layout->setSpacing(int(DS::Space::tight));
    auto* icon = new QLabel(this);
    icon->setPixmap(Icons::icon(u"waveform.circle.fill", palette().color(QPalette::Highlight)).pixmap(64, 64));
    icon->setAlignment(Qt::AlignCenter);
    m_name = new QLabel(this);
    m_name->setAlignment(Qt::AlignCenter);
    QFont bold = m_name->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    m_name->setFont(bold);
    m_version = new QLabel(this);
    m_version->setAlignment(Qt::AlignCenter);
    m_credits = new QLabel(this);
    m_credits->setAlignment(Qt::AlignCenter);
    m_credits->setTextFormat(Qt::RichText);
    m_credits->setOpenExternalLinks(true);
    QFont small = m_credits->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_credits->setFont(small);
    layout->addWidget(icon);
    layout->addSpacing(int(DS::Space::snug));
    layout->addWidget(m_name);
    layout->addWidget(m_version);
    layout->addSpacing(int(DS::Space::base));
    layout->addWidget(m_credits);
    // The dialog is as large as what it holds, and no smaller than its title needs in a
    // window manager's title bar; it is laid out again for each language.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

int AboutPanel::titleWidth(const QString& title)
{
    // A title bar's font is the desktop's, usually bold; its buttons and icon take about
    // as much again as the margins of the panel.
    QFont bold = QApplication::font();
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(title) + kTitleBarChrome;
}

QString AboutPanel::credits()
{
    const Strings strings = Settings::shared().strings();
    QStringList lines{line(strings.menu.developerName)};
    const QString email = QStringLiteral(ZELK_CONTACT_EMAIL);
    if (!email.isEmpty())
        lines << line(email, QStringLiteral("mailto:") + email);
    const QString chat = QStringLiteral(ZELK_CONTACT_CHAT_URL);
    if (!chat.isEmpty())
        lines << line(chat, chat);
    return lines.join(u"<br>");
}

void AboutPanel::fill()
{
    const QString title = Settings::shared().strings().menu.aboutApp;
    setWindowTitle(title);
    m_name->setText(QStringLiteral("ZELK"));
    m_version->setText(QStringLiteral(ZELK_VERSION));
    m_credits->setText(credits());
    m_name->setMinimumWidth(std::max(kLeastContentWidth, titleWidth(title) - 2 * kSideMargin));
    layout()->activate();
}

AboutPanel& AboutPanel::show()
{
    static QPointer<AboutPanel> panel;
    if (!panel)
        panel = new AboutPanel;
    panel->fill();
    panel->QDialog::show();
    panel->raise();
    panel->activateWindow();
    return *panel;
}

} // namespace zelk
