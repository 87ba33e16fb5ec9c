/*
 * Shows its own copy of one entry and turns clicks, keys and menu choices into signals. The copy
 * changes only through setEntry(), so an action takes effect when the owner hands back a new
 * value. setEntry() and a language change both run sync(), which derives every text, visibility
 * and colour from the copy.
 */
#include "DictionaryRow.h"

#include "ZELK/Settings/Settings.h"
#include "ZELK/UI/Kit/DesignSystem.h"
#include "ZELK/UI/Kit/Look.h"
#include "ZELK/UI/Kit/MiniSwitch.h"
#include "ZELK/UI/Kit/OneLineLabel.h"
#include "ZELK/UI/Kit/SymbolView.h"
#include "ZELK/UI/Kit/ViewSync.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>

namespace zelk {

namespace {

// A fixed width for the kind lets the text after it start at the same place in each row, however
// long the kind's name is.
constexpr int kKindWidth = 54;
constexpr qreal kDisabledOpacity = 0.5;

// `color` at `opacity` of its own alpha.
QColor faded(QColor color, qreal opacity)
{
    // Scales the alpha instead of replacing it, so a colour that is already translucent keeps its
    // rank: 0.6 at opacity 0.5 becomes 0.3.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette colors = widget->palette();
    // A row lies on the list's base colour, where a label's text takes the Text role.
    colors.setColor(QPalette::WindowText, color);
    colors.setColor(QPalette::Text, color);
    widget->setPalette(colors);
}

} // namespace

DictionaryRow::DictionaryRow(DictionaryEntry entry, Settings& settings, QWidget* parent)
    : QWidget(parent)
    , m_entry(std::move(entry))
    , m_settings(settings)
{
    // A click gives the row the focus and Tab passes it by. Without focus the Delete key would not
    // arrive and paintEvent() would draw nothing.
    setFocusPolicy(Qt::ClickFocus);

    m_switch = new MiniSwitch(this);
    // Passed on as it is: the row does not flip m_entry.isEnabled itself.
    connect(m_switch, &MiniSwitch::clicked, this, &DictionaryRow::toggleRequested);

    // Every text stays on the row's one line: cut with an ellipsis when the row is narrow,
    // whole in its tooltip.
    m_kind = new OneLineLabel(this);
    m_kind->setObjectName(QStringLiteral("kind"));
    m_kind->setFont(Look::semibold(Look::caption()));
    m_kind->setFixedWidth(kKindWidth);

    m_hear = new OneLineLabel(this);
    m_hear->setObjectName(QStringLiteral("hear"));
    // The colour is left invalid here because sync(), at the end of the constructor, sets it.
    m_arrow = new SymbolView(QStringLiteral("arrow.right"), QFontMetricsF(Look::caption2()).height() * 0.8,
                             QColor(), this);

    m_write = new OneLineLabel(this);
    m_write->setObjectName(QStringLiteral("write"));
    QFont medium = font();
    medium.setWeight(QFont::Medium);
    m_write->setFont(medium);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(int(DS::Space::snug), int(DS::Space::tight), int(DS::Space::snug), int(DS::Space::tight));
    row->setSpacing(int(DS::Space::base));
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
    row->addWidget(m_kind, 0, Qt::AlignVCenter);
    row->addWidget(m_hear, 0, Qt::AlignVCenter);
    row->addWidget(m_arrow, 0, Qt::AlignVCenter);
    row->addWidget(m_write, 0, Qt::AlignVCenter);
    row->addStretch(1);

    syncOn(this, &m_settings, [this] { sync(); }, &Settings::languageChanged);
    sync();
}

// Reuses the widgets in place, so a row that is only updated keeps its focus.
void DictionaryRow::setEntry(const DictionaryEntry& entry)
{
    m_entry = entry;
    sync();
}

void DictionaryRow::sync()
{
    const Strings L = m_settings.strings();
    const bool correction = m_entry.kind == DictionaryEntry::Kind::correction;
    m_kind->setText(correction ? L.dictionary.kindFix : L.dictionary.kindTerm);
    m_hear->setText(m_entry.hear);
    // A hidden widget takes no room in the layout, so a term's written text moves up right behind
    // the kind.
    m_hear->setVisible(correction);
    m_arrow->setVisible(correction);
    m_write->setText(m_entry.write);
    m_switch->setOn(m_entry.isEnabled);

    // The whole row, switch included, is drawn at half opacity while the entry is off.
    m_opacity = m_entry.isEnabled ? 1.0 : kDisabledOpacity;
    // The row's own palette stays unfaded, since setTextColor() changes the children's only.
    // Repeated calls therefore start from the full colours, and 0.5 does not become 0.25 the
    // second time.
    const QPalette& colors = palette();
    setTextColor(m_kind, faded(Look::label(Look::Label::secondary, colors), m_opacity));
    setTextColor(m_hear, faded(Look::label(Look::Label::secondary, colors), m_opacity));
    m_arrow->setColor(faded(Look::label(Look::Label::tertiary, colors), m_opacity));
    setTextColor(m_write, faded(colors.color(QPalette::WindowText), m_opacity));
    m_switch->setOpacity(m_opacity);
}

qreal DictionaryRow::opacity() const
{
    return m_opacity;
}

QStringList DictionaryRow::menuTexts() const
{
    const Strings L = m_settings.strings();
    // contextMenuEvent() picks these by position: 0 edit, 1 on or off, 3 delete. The empty text at
    // 2 holds the divider's place, so the order must not change alone.
    return {L.dictionary.edit, m_entry.isEnabled ? L.dictionary.turnOff : L.dictionary.turnOn, QString(),
            L.dictionary.delete_};
}

void DictionaryRow::mouseDoubleClickEvent(QMouseEvent*)
{
    emit editRequested();
}

void DictionaryRow::contextMenuEvent(QContextMenuEvent* event)
{
    const QStringList texts = menuTexts();
    QMenu menu(this);
    menu.addAction(texts[0], this, &DictionaryRow::editRequested);
    menu.addAction(texts[1], this, &DictionaryRow::toggleRequested);
    menu.addSeparator();
    menu.addAction(texts[3], this, &DictionaryRow::deleteRequested);
    // Blocks until the menu closes, which is why the menu can live on the stack.
    menu.exec(event->globalPos());
}

void DictionaryRow::keyPressEvent(QKeyEvent* event)
{
    // Only the bare key deletes; Shift+Delete, for example, goes to the base class, which leaves
    // it to the parent.
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        emit deleteRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DictionaryRow::paintEvent(QPaintEvent*)
{
    // The tint marks the focused row alone. QWidget repaints itself when focus comes or goes, so
    // no update() call is needed.
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor fill = Look::accent(palette());
    fill.setAlphaF(0.12f);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), DS::Radius::control, DS::Radius::control);
}

} // namespace zelk
