/*
 * Builds the widget for one history record from its own copy of that record. After construction
 * this class changes only the copy button's label, which sync() sets when the language changes or
 * the shared feedback reports this record's id. Deleting only emits deleteRequested() and leaves
 * the work to the receiver. The background is chosen from focus and hover at the moment of
 * painting, so each change of either needs a repaint: event() requests it for hover, the list for
 * focus.
 */
#include "TranscriptionRow.h"

#include "ZELK/Settings/Settings.h"
#include "ZELK/UI/Kit/Chip.h"
#include "ZELK/UI/Library/CopyFeedback.h"
#include "ZELK/UI/Library/CorrectionBadges.h"
#include "ZELK/UI/Kit/DesignSystem.h"
#include "ZELK/UI/Kit/Look.h"
#include "ZELK/UI/Kit/ViewSync.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <locale.h>
#include <string>

namespace zelk {

namespace {

// Works on a copy of the widget's palette, so its other roles stay as they are. ButtonText is set
// for the copy button, which is coloured through here like the labels.
void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    // A row lies on the list's base colour, where a label's text takes the Text role.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

} // namespace

TranscriptionRow::TranscriptionRow(DictationRun run, Settings& settings, CopyFeedback& feedback,
                                   const QLocale& timeLocale, QWidget* parent)
    : QWidget(parent)
    , m_run(std::move(run))
    , m_settings(settings)
    , m_feedback(feedback)
{
    // The Delete key needs the focus, and a click gives it to the row; the Tab key passes rows by.
    setFocusPolicy(Qt::ClickFocus);
    // Makes Qt send the hover events that event() turns into repaints.
    setAttribute(Qt::WA_Hover);
    const QPalette& colors = palette();

    m_engine = new Chip(this);
    m_engine->setObjectName(QStringLiteral("engine"));
    m_engine->setFont(Look::semibold(Look::caption()));
    QColor fill = Look::accent(colors);
    fill.setAlphaF(0.15f);
    // The engine's name reads over its tinted chip as well as the row.
    m_engine->setColors(Look::readable(Look::accentText(colors), colors, {Look::over(fill, colors.color(QPalette::Base))}),
                        fill);
    m_engine->setText(m_run.engine);

    m_processTime = plainTextLabel(this);
    m_processTime->setObjectName(QStringLiteral("processTime"));
    m_processTime->setFont(Look::caption());
    setTextColor(m_processTime, Look::label(Look::Label::secondary, colors));
    m_processTime->setText(processingText(m_run.processSeconds));

    m_time = plainTextLabel(this);
    m_time->setObjectName(QStringLiteral("time"));
    m_time->setFont(Look::caption());
    setTextColor(m_time, Look::label(Look::Label::secondary, colors));
    m_time->setText(timeText(m_run.date, timeLocale));

    m_copy = new QToolButton(this);
    m_copy->setObjectName(QStringLiteral("copy"));
    m_copy->setAutoRaise(true);
    m_copy->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_copy->setFont(Look::caption());
    m_copy->setCursor(Qt::PointingHandCursor);
    setTextColor(m_copy, Look::accentText(colors));
    connect(m_copy, &QToolButton::clicked, this, [this] { copy(); });

    m_text = plainTextLabel(this);
    m_text->setObjectName(QStringLiteral("text"));
    m_text->setWordWrap(true);
    // Selectable text also makes the label take the focus on a click, which is why paintEvent()
    // looks at the row's descendants as well.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setCursor(Qt::IBeamCursor);
    // The row's own menu (with the delete item) serves the text too; Ctrl+C copies a selection.
    m_text->setContextMenuPolicy(Qt::NoContextMenu);
    // The label's preferred width is ignored, so a long text wraps at the width the row gets
    // instead of asking for a wider one.
    m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_text->setText(m_run.text);

    auto* header = new QHBoxLayout;
    header->setSpacing(int(DS::Space::snug));
    header->addWidget(m_engine, 0, Qt::AlignVCenter);
    header->addWidget(m_processTime, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(m_time, 0, Qt::AlignVCenter);
    header->addWidget(m_copy, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(int(DS::Space::snug));
    column->setContentsMargins(int(DS::Space::snug), int(DS::Space::tight), int(DS::Space::snug),
                               int(DS::Space::tight));
    column->addLayout(header);
    column->addWidget(m_text);
    // The corrections can be absent or empty, and neither gets a badge line.
    // TranscriptionList::estimatedHeight() makes the same test, and the two must agree for the
    // estimate to fit.
    if (m_run.corrections && !m_run.corrections->isEmpty()) {
        auto* badges = new CorrectionBadges(*m_run.corrections, m_settings, this);
        badges->setObjectName(QStringLiteral("badges"));
        column->addWidget(badges);
    }

    syncOn(this, &m_settings, [this] { sync(); }, &Settings::languageChanged);
    // The feedback is shared, so each row hears of every change and reacts only to its own id.
    connect(&m_feedback, &CopyFeedback::changed, this, [this](const QUuid& id) {
        if (id == m_run.id)
            sync();
    });
    sync();
}

QString TranscriptionRow::processingText(double seconds)
{
    // The C library's own rounding of the exact binary value (an exact tie such as 0.125 goes
    // to the even digit), in the C locale for this thread only: the application has taken the
    // user's locale, whose decimal comma would otherwise appear here.
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    const locale_t previous = uselocale(cLocale);
    // The first call only measures: 2.5 becomes "2.50s", so 5 characters are reserved. A negative
    // result, which reports an error, becomes an empty string.
    std::string text(std::size_t(std::max(0, std::snprintf(nullptr, 0, "%.2fs", seconds))), '\0');
    // The extra 1 is for the terminating null, which lands on the one the string already keeps
    // behind its last character.
    std::snprintf(text.data(), text.size() + 1, "%.2fs", seconds);
    // Without this the thread would go on formatting numbers in the C locale after the call.
    uselocale(previous);
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

QString TranscriptionRow::timeText(const QDateTime& date, const QLocale& locale)
{
    // The conversion comes before the time is taken: 23:30 UTC shows as 01:30 in a zone two hours
    // ahead.
    return locale.toString(date.toLocalTime().time(), QLocale::ShortFormat);
}

void TranscriptionRow::sync()
{
    const Strings L = m_settings.strings();
    SyncBlock block(m_copy);
    // Asks the feedback for its state each time instead of keeping a flag, so a row built while
    // the confirmation is showing starts with the right label.
    m_copy->setText(m_feedback.isShowing(m_run.id) ? L.transcriptions.copied : L.transcriptions.copy);
}

void TranscriptionRow::copy()
{
    // A new clipboard content of its own replaces every format the clipboard held.
    QApplication::clipboard()->setText(m_run.text);
    m_feedback.press(m_run.id);
}

void TranscriptionRow::paintEvent(QPaintEvent*)
{
    // Focus in the text label counts as focus of the row. When no widget has the focus,
    // isAncestorOf() gets null and returns false.
    const bool focused = hasFocus() || isAncestorOf(QApplication::focusWidget());
    if (!focused && !underMouse())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Focus wins over hover when both apply. setAlphaF() replaces the opacity the label colour
    // came with, so the hover fill is at 5%, not 5% of the quaternary level.
    QColor fill = focused ? Look::accent(palette()) : Look::label(Look::Label::quaternary, palette());
    if (focused)
        fill.setAlphaF(0.12f);
    else
        fill.setAlphaF(0.05f);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), DS::Radius::control, DS::Radius::control);
}

void TranscriptionRow::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addAction(m_settings.strings().transcriptions.deleteThis, this, [this] { emit deleteRequested(); });
    menu.exec(event->globalPos());
}

void TranscriptionRow::keyPressEvent(QKeyEvent* event)
{
    // Only Delete without a modifier asks for deletion. A key press the focused text label does
    // not accept also arrives here, and other keys go on to the base class.
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        emit deleteRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TranscriptionRow::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
        update();
        break;
    default:
        break;
    }
    // Hover events are passed on too, and the base class must see every event because it
    // dispatches to the paint, key and menu handlers above.
    return QWidget::event(event);
}

} // namespace zelk
