#include "AboutPanel.h"

#include "ZELK/Support/Settings.h"
#include "ZELK/UI/Icons.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace zelk {

namespace {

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
    layout->addWidget(m_name);
    layout->addWidget(m_version);
    layout->addSpacing(8);
    layout->addWidget(m_credits);
    layout->setSizeConstraint(QLayout::SetFixedSize);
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
    setWindowTitle(Settings::shared().strings().menu.aboutApp);
    m_name->setText(QApplication::applicationName());
    m_version->setText(QApplication::applicationVersion());
    m_credits->setText(credits());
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
