/*
 * Lays out a symbol, a title and wrapped texts in a centred column. set() starts each state and
 * clears any file; setFile() then adds the path and link, so it must be called second. Both fix
 * the height of the wrapped labels through fitDetail(), and a font change measures them again.
 */
#include "EmptyStateView.h"

#include "ZELK/UI/Kit/DesignSystem.h"
#include "ZELK/UI/Kit/LinkButton.h"
#include "ZELK/UI/Kit/Look.h"
#include "ZELK/UI/Kit/SymbolView.h"
#include "ZELK/UI/Kit/ViewSync.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace zelk {

namespace {

constexpr int kSymbolSize = 44;
// The title's size against the body text, as a large title over a short description.
constexpr qreal kTitleScale = 1.55;
// Both the labels' fixed width and the width fitDetail() measures at; if the two differed, the
// height would not fit the wrapped text.
constexpr int kDetailWidth = 360;

} // namespace

EmptyStateView::EmptyStateView(QWidget* parent)
    : QWidget(parent)
{
    m_image = new SymbolView(QString(), kSymbolSize, Look::label(Look::Label::secondary, palette()), this);

    m_title = plainTextLabel(this);
    m_title->setObjectName(QStringLiteral("title"));
    QFont titleFont = Look::semibold(Look::body());
    // QFontInfo gives the size in pixels even for a font set in points, where QFont::pixelSize()
    // is -1. The result is cut to whole pixels: 14 gives 21.7 and so 21.
    titleFont.setPixelSize(int(QFontInfo(titleFont).pixelSize() * kTitleScale));
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignCenter);

    m_detail = plainTextLabel(this);
    m_detail->setObjectName(QStringLiteral("detail"));
    m_detail->setWordWrap(true);
    m_detail->setAlignment(Qt::AlignCenter);
    m_detail->setFixedWidth(kDetailWidth);
    m_file = plainTextLabel(this);
    m_file->setObjectName(QStringLiteral("file"));
    m_file->setWordWrap(true);
    m_file->setAlignment(Qt::AlignCenter);
    m_file->setFixedWidth(kDetailWidth);
    m_file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_file->hide();
    m_reveal = new LinkButton(this);
    m_reveal->setObjectName(QStringLiteral("reveal"));
    m_reveal->hide();
    connect(m_reveal, &LinkButton::clicked, this, &EmptyStateView::revealRequested);
    for (QLabel* label : {m_detail, m_file}) {
        QPalette colors = label->palette();
        colors.setColor(QPalette::WindowText, Look::label(Look::Label::secondary, palette()));
        label->setPalette(colors);
    }

    auto* column = new QVBoxLayout(this);
    column->setSpacing(int(DS::Space::snug));
    // This stretch and the equal one at the end share the spare height, which centres the column
    // vertically.
    column->addStretch(1);
    column->addWidget(m_image, 0, Qt::AlignHCenter);
    column->addSpacing(int(DS::Space::tight));
    column->addWidget(m_title, 0, Qt::AlignHCenter);
    column->addWidget(m_detail, 0, Qt::AlignHCenter);
    column->addWidget(m_file, 0, Qt::AlignHCenter);
    column->addWidget(m_reveal, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void EmptyStateView::set(const QString& title, const QString& symbol, const QString& detail, const QColor& symbolColor)
{
    m_title->setText(title);
    // Hidden rather than left blank, so that an empty title takes no line in the column.
    m_title->setVisible(!title.isEmpty());
    m_detail->setText(detail);
    fitDetail(m_detail);
    // Cleared as well as hidden, because file() returns the label's text whether it is visible or
    // not.
    m_file->clear();
    m_file->hide();
    m_reveal->hide();
    // Set on each call, so a colour from the previous state does not carry over; a default QColor
    // is invalid and selects the secondary one.
    m_image->setColor(symbolColor.isValid() ? symbolColor : Look::label(Look::Label::secondary, palette()));
    m_image->setSymbol(symbol);
}

void EmptyStateView::setFile(const QString& path, const QString& reveal)
{
    m_file->setText(path);
    fitDetail(m_file);
    m_file->show();
    m_reveal->setText(reveal);
    m_reveal->updateGeometry();
    m_reveal->show();
}

void EmptyStateView::fitDetail(QLabel* label)
{
    // A centred label in a box layout is given its plain size hint, not its height for its
    // width, so the wrapped height is set here. A label never reports a height below its
    // minimum, so the previous text's fixed height is let go before measuring the new one.
    label->setMinimumHeight(0);
    // setFixedHeight() set the maximum too, so both limits are lifted; QWIDGETSIZE_MAX is Qt's
    // value for no limit.
    label->setMaximumHeight(QWIDGETSIZE_MAX);
    label->setFixedHeight(label->heightForWidth(kDetailWidth));
}

// A new font changes where the text wraps, so the heights fixed earlier no longer fit.
void EmptyStateView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
        fitDetail(m_detail);
        // isVisibleTo() asks whether the label would show if this view did, so the path is fitted
        // even while the whole view is hidden.
        if (m_file->isVisibleTo(this))
            fitDetail(m_file);
    }
}

QString EmptyStateView::file() const
{
    return m_file->text();
}

QString EmptyStateView::symbol() const
{
    return m_image->symbol();
}

QString EmptyStateView::title() const
{
    return m_title->text();
}

QString EmptyStateView::detail() const
{
    return m_detail->text();
}

} // namespace zelk
