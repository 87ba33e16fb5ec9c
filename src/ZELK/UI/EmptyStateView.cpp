#include "EmptyStateView.h"

#include "ZELK/UI/DesignSystem.h"
#include "ZELK/UI/Look.h"
#include "ZELK/UI/SymbolView.h"
#include "ZELK/UI/ViewSync.h"

#include <QLabel>
#include <QVBoxLayout>

namespace zelk {

namespace {

constexpr int kSymbolSize = 44;
// The title's size against the body text, as a large title over a short description.
constexpr qreal kTitleScale = 1.55;
constexpr int kDetailWidth = 360;

} // namespace

EmptyStateView::EmptyStateView(QWidget* parent)
    : QWidget(parent)
{
    m_image = new SymbolView(QString(), kSymbolSize, Look::label(Look::Label::secondary, palette()), this);

    m_title = plainTextLabel(this);
    m_title->setObjectName(QStringLiteral("title"));
    QFont titleFont = Look::semibold(Look::body());
    titleFont.setPixelSize(int(QFontInfo(titleFont).pixelSize() * kTitleScale));
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignCenter);

    m_detail = plainTextLabel(this);
    m_detail->setObjectName(QStringLiteral("detail"));
    m_detail->setWordWrap(true);
    m_detail->setAlignment(Qt::AlignCenter);
    m_detail->setFixedWidth(kDetailWidth);
    QPalette detailColors = m_detail->palette();
    detailColors.setColor(QPalette::WindowText, Look::label(Look::Label::secondary, palette()));
    m_detail->setPalette(detailColors);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(int(DS::Space::snug));
    column->addStretch(1);
    column->addWidget(m_image, 0, Qt::AlignHCenter);
    column->addSpacing(int(DS::Space::tight));
    column->addWidget(m_title, 0, Qt::AlignHCenter);
    column->addWidget(m_detail, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void EmptyStateView::set(const QString& title, const QString& symbol, const QString& detail)
{
    m_title->setText(title);
    m_detail->setText(detail);
    // A centred label in a box layout is given its plain size hint, not its height for its
    // width, so the wrapped height is set here.
    m_detail->setFixedHeight(m_detail->heightForWidth(kDetailWidth));
    m_image->setSymbol(symbol);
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
