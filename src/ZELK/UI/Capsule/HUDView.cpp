/*
 * Turns the dictation's state, transcript, level and microphone fallback into a painted capsule.
 * Setters that change what is said or shown run sync(), which rebuilds the content and hands it to
 * layOut(); that computes the rectangles and text lines which paintEvent() later only reads.
 * Opacity, translucency and the meter's ticks leave the geometry alone and just ask for a repaint.
 * The widget's size is fixed, so the capsule moves and grows inside it, and capsuleChanged() tells
 * the owner when its rectangle differs.
 */
#include "HUDView.h"

#include "ZELK/Settings/Settings.h"
#include "ZELK/UI/Kit/DesignSystem.h"
#include "ZELK/UI/Kit/Glass.h"
#include "ZELK/UI/Kit/Icons.h"
#include "ZELK/UI/Kit/Look.h"
#include "ZELK/UI/Kit/ViewSync.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTextLine>

#include <algorithm>
#include <array>
#include <cmath>

namespace zelk {

namespace {

const std::array<Glass::ShadowLayer, 2> kShadow{{
    {0.55, 9, 4},
    {0.34, 18, 11},
}};

constexpr size_t kCachedShadows = 4;

// A transcript laid out on one line: line breaks read as spaces.
QString flattened(QString text)
{
    text.replace(u'\n', u' ');
    text.replace(QChar::LineSeparator, u' ');
    text.replace(QChar::ParagraphSeparator, u' ');
    return text;
}

qreal lineHeight(const QFontMetricsF& metrics)
{
    // Qt's descent is positive: the three add up to the distance from one line to the next.
    return metrics.ascent() + metrics.descent() + metrics.leading();
}

// Blends by the top colour's alpha and returns an opaque colour; the bottom's own alpha is
// ignored. A top red of 1.0 at alpha 0.25 over a bottom red of 0.2 gives 0.25 + 0.15 = 0.4.
QColor over(const QColor& top, const QColor& bottom)
{
    const qreal a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

} // namespace

HUDView::HUDView(Settings& settings, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_meter(new LevelMeterAnimation(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(fixedSize());
    // An animation step repaints the meter's rectangle alone, and nothing when the meter is not on
    // show.
    connect(m_meter, &LevelMeterAnimation::changed, this, [this] {
        if (m_content.showsMeter)
            update(m_meterRect.toAlignedRect());
    });
    syncOn(this, &settings, [this] { sync(); }, &Settings::hudTwoLinesChanged, &Settings::languageChanged);
    sync();
}

HUDView::~HUDView() = default;

void HUDView::setState(const DictationState& state)
{
    if (state == m_state)
        return;
    m_state = state;
    sync();
}

void HUDView::setTranscript(const QString& transcript)
{
    if (transcript == m_transcript)
        return;
    m_transcript = transcript;
    sync();
}

void HUDView::setLevel(float level)
{
    // Stored even while the meter is hidden, because sync() starts the meter from this value when
    // it next appears.
    m_level = level;
    if (m_content.showsMeter)
        m_meter->setTarget(level, true);
}

void HUDView::setUsingFallbackMicrophone(bool usingFallback)
{
    if (usingFallback == m_usingFallback)
        return;
    m_usingFallback = usingFallback;
    sync();
}

void HUDView::setOpacity(qreal opacity)
{
    opacity = std::clamp(opacity, qreal(0), qreal(1));
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    update();
}

void HUDView::setTranslucent(bool translucent)
{
    if (translucent == m_translucent)
        return;
    m_translucent = translucent;
    update();
}

// Rebuilds the whole content from the current inputs rather than patching it, so the order in
// which the setters are called does not affect the text, dot or line mode.
void HUDView::sync()
{
    const Strings::HUD L = m_settings.strings().hud;
    const bool isError = m_state.value() == DictationState::error;
    const QString& waiting = m_usingFallback ? L.microphoneMissing : L.listening;

    Content content;
    switch (m_state.value()) {
    case DictationState::idle:
        break;
    case DictationState::starting:
        content.text = waiting;
        break;
    case DictationState::listening:
        content.text = m_transcript.isEmpty() ? waiting : m_transcript;
        break;
    case DictationState::finishing:
        content.text = m_transcript.isEmpty() ? L.transcribing : m_transcript;
        break;
    case DictationState::error:
        content.text = m_state.message();
        break;
    }
    // An error outranks the microphone fallback, which outranks the plain record dot.
    content.dot = isError ? Dot::warning : m_usingFallback ? Dot::fallback : Dot::record;
    content.showsMeter = m_state.isActive();
    content.twoLines = isError || m_settings.hudTwoLines();
    content.anchoredTop = isError;
    // True for a status phrase, which reads from its beginning and is cut at its end; a transcript
    // is cut at its start instead, so that the newest words stay visible. Only the one-line mode
    // uses it.
    content.keepsHead = m_state.value() != DictationState::error && !content.text.isEmpty()
        && content.text != m_transcript;

    // Must run before m_content is replaced: it compares the new content with the old to catch the
    // moment the meter appears. It then jumps to the last level, while later levels go through
    // setTarget().
    if (content.showsMeter && !m_content.showsMeter)
        m_meter->jumpTo(m_level, true);
    m_content = std::move(content);
    layOut();
}

// Measures the text, caps its width, places the capsule from that, then sets dot, text and meter
// from left to right inside it. The text is laid out last, because wrapping and eliding need the
// final width.
void HUDView::layOut()
{
    m_font = Look::callout();
    const QFontMetricsF metrics(m_font);
    const qreal line = lineHeight(metrics);

    const qreal iconSide = std::ceil(metrics.height());
    const QSizeF dot = m_content.dot == Dot::warning ? QSizeF(iconSide, iconSide) : QSizeF(DS::HUD::pip, DS::HUD::pip);
    const QSizeF meter = m_content.showsMeter ? LevelMeter::size() : QSizeF();
    // The width taken by everything but the text: both side paddings, the dot and its gap, and the
    // meter with its gap when shown. What remains of the maximum width is the text's limit.
    const qreal fixed = 2 * DS::Space::roomy + dot.width() + DS::Space::base
        + (m_content.showsMeter ? DS::Space::base + meter.width() : 0);
    const qreal roomForText = DS::HUD::maxWidth - fixed;

    qreal natural = 0;
    if (m_content.twoLines) {
        // Measured by the layout that will wrap it: a width taken from the font's metrics can
        // fall a fraction short of the layout's, which then broke a short word across the
        // lines.
        QTextLayout unwrapped(m_content.text, m_font);
        QTextOption noWrap(Qt::AlignLeading);
        noWrap.setWrapMode(QTextOption::NoWrap);
        unwrapped.setTextOption(noWrap);
        unwrapped.beginLayout();
        // The huge width leaves only separators in the text to end a line, so there can be several
        // lines and the widest one decides.
        for (QTextLine textLine = unwrapped.createLine(); textLine.isValid(); textLine = unwrapped.createLine())
            textLine.setLineWidth(1e6);
        unwrapped.endLayout();
        for (int i = 0; i < unwrapped.lineCount(); ++i)
            natural = std::max(natural, unwrapped.lineAt(i).naturalTextWidth());
    } else {
        natural = metrics.horizontalAdvance(flattened(m_content.text));
    }
    // Rounded up so that the text is not squeezed by a fraction of a pixel: 120.3 becomes 121,
    // unless the room left is smaller. Longer text is wrapped or elided at the limit.
    const qreal textWidth = std::min(std::ceil(natural), roomForText);
    // Two-line mode reserves both lines even for a short text, so the capsule keeps its height
    // when a transcript wraps.
    const qreal rowHeight = m_content.twoLines ? twoLineHeight()
                                               : std::max({std::ceil(line), dot.height(), meter.height()});

    const QSizeF capsule(fixed + textWidth, rowHeight + 2 * DS::Space::base);
    // The left edge is floored to a whole pixel: a 301 wide capsule in a 500 wide widget starts at
    // 99, not 99.5. The bottom edge is tied to the shadow inset alone, so a taller capsule grows
    // upwards.
    const QRectF placed(std::floor((width() - capsule.width()) / 2),
                        height() - DS::HUD::shadowInset - capsule.height(), capsule.width(), capsule.height());

    const qreal middle = placed.center().y();
    qreal x = placed.left() + DS::Space::roomy;
    m_dotRect = QRectF(x, middle - dot.height() / 2, dot.width(), dot.height());
    x += dot.width() + DS::Space::base;
    m_textRect = QRectF(x, placed.top() + DS::Space::base, textWidth, rowHeight);
    x += textWidth + DS::Space::base;
    m_meterRect = m_content.showsMeter ? QRectF(QPointF(x, middle - meter.height() / 2), meter) : QRectF();

    if (m_content.twoLines) {
        m_oneLine.clear();
        m_layout.setText(m_content.text);
        m_layout.setFont(m_font);
        QTextOption option(Qt::AlignLeading);
        // Prefers breaks between words, but splits a single word that is wider than the line
        // instead of letting it overflow.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(layoutDirection());
        m_layout.setTextOption(option);
        m_layout.beginLayout();
        qreal y = 0;
        for (QTextLine textLine = m_layout.createLine(); textLine.isValid(); textLine = m_layout.createLine()) {
            textLine.setLineWidth(textWidth);
            textLine.setLeadingIncluded(true);
            textLine.setPosition(QPointF(0, y));
            y += textLine.height();
        }
        m_layout.endLayout();
        // A layout can hold a line even for empty text, so empty text is counted as none
        // explicitly.
        const int count = m_content.text.isEmpty() ? 0 : m_layout.lineCount();
        m_visibleLineCount = std::min(count, 2);
        // With five wrapped lines, a transcript shows indexes 3 and 4, its newest, while an error
        // shows 0 and 1, its beginning.
        m_firstVisibleLine = m_content.anchoredTop ? 0 : count - m_visibleLineCount;
        // The lines on show sit centred in the box, like a short text; only whole lines show.
        qreal shown = 0;
        for (int i = 0; i < m_visibleLineCount; ++i)
            shown += m_layout.lineAt(m_firstVisibleLine + i).height();
        m_linesTop = (rowHeight - shown) / 2;
    } else {
        // Drops the wrapped lines of an earlier two-line content, since this mode draws from
        // m_oneLine.
        m_layout.clearLayout();
        m_layout.setText(QString());
        m_visibleLineCount = 0;
        m_oneLine = metrics.elidedText(flattened(m_content.text), m_content.keepsHead ? Qt::ElideRight : Qt::ElideLeft,
                                       textWidth);
    }

    const bool moved = placed != m_capsule;
    m_capsule = placed;
    update();
    // Emitted last, when the new rectangle is stored, because a listener may read capsuleShape()
    // at once, as HUDPanel does to cut its mask.
    if (moved)
        emit capsuleChanged();
}

// Reports the text as displayed, not the full content: the elided string in one-line mode, else
// the visible wrapped lines without the spaces left at their breaks.
QStringList HUDView::visibleLines() const
{
    if (!m_content.twoLines)
        return m_oneLine.isEmpty() ? QStringList() : QStringList{m_oneLine};
    QStringList lines;
    const QString text = m_layout.text();
    for (int i = 0; i < m_visibleLineCount; ++i) {
        const QTextLine line = m_layout.lineAt(m_firstVisibleLine + i);
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    return lines;
}

QPainterPath HUDView::capsuleShape() const
{
    QPainterPath path;
    // Half the height as radius makes both ends full semicircles.
    const qreal radius = m_capsule.height() / 2;
    path.addRoundedRect(m_capsule, radius, radius);
    return path;
}

qreal HUDView::twoLineHeight()
{
    // Measured at the first call and kept, so fixedSize() and layOut() work with the same row
    // height.
    static const qreal value = 2 * std::ceil(lineHeight(QFontMetricsF(Look::callout())));
    return value;
}

// Takes the widest capsule and the tallest row, plus padding and the shadow's margin on each side,
// so that no content needs the widget resized.
QSize HUDView::fixedSize()
{
    const QFontMetricsF metrics(Look::callout());
    const qreal tallestRow = std::max({twoLineHeight(), std::ceil(metrics.height()), DS::Meter::height});
    return QSize(int(DS::HUD::maxWidth + 2 * DS::HUD::shadowInset),
                 int(std::ceil(tallestRow + 2 * DS::Space::base + 2 * DS::HUD::shadowInset)));
}

QSize HUDView::sizeHint() const
{
    return fixedSize();
}

void HUDView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Fonts and direction affect measuring and wrapping; a palette change needs only the repaint
    // that layOut() requests. The content itself depends on none of them, so sync() is not run.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange
        || event->type() == QEvent::PaletteChange || event->type() == QEvent::LayoutDirectionChange)
        layOut();
}

void HUDView::paintEvent(QPaintEvent* event)
{
    if (m_opacity <= 0 || m_capsule.isEmpty())
        return;
    QPainter painter(this);
    if (m_opacity >= 1) {
        paintCapsule(painter, event->rect());
        return;
    }
    // Faded as one picture, so that the layers do not show through one another.
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels to stay sharp while fading: at a ratio of 2, an exposed area of 100
    // by 50 gets a 200 by 100 image.
    QImage layer(event->rect().size() * ratio, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        // The scope ends the inner painter before the image is drawn. Its translation maps widget
        // coordinates onto an image whose origin is the exposed area's corner.
        QPainter inner(&layer);
        inner.translate(-event->rect().topLeft());
        paintCapsule(inner, event->rect());
    }
    painter.setOpacity(m_opacity);
    painter.drawImage(event->rect().topLeft(), layer);
}

void HUDView::paintCapsule(QPainter& painter, const QRect& exposed)
{
    const qreal radius = m_capsule.height() / 2;
    const QPainterPath shape = capsuleShape();
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF shadowArea = m_capsule.adjusted(-DS::HUD::shadowInset, -DS::HUD::shadowInset, DS::HUD::shadowInset,
                                                 DS::HUD::shadowInset);
    // A repaint that stays within the capsule's rectangle, such as a meter step, skips the shadow.
    if (m_translucent && !m_capsule.contains(exposed)) {
        const qreal ratio = painter.device()->devicePixelRatioF();
        const QSize size = m_capsule.size().toSize();
        // If the stretchable width were 120, capsules 200 and 300 wide of equal height would share
        // one cached 120 wide image; a 90 wide one gets an image of its own size.
        const qreal stretchable = Glass::stretchableWidth(size.height(), kShadow);
        // A wide capsule's shadow is its straight part's drawn longer: blurred once per height.
        if (size.width() >= stretchable)
            Glass::paintStretchedShadow(painter, shadowFor(QSize(int(stretchable), size.height()), ratio),
                                        stretchable, m_capsule, DS::HUD::shadowInset);
        else
            painter.drawImage(shadowArea.topLeft(), shadowFor(size, ratio));
    }

    const QPalette& colors = palette();
    const QColor tint = Look::glassTint(colors);
    painter.setPen(Qt::NoPen);
    // Without translucency the tint is flattened onto the window colour, so the fill is opaque and
    // nothing behind needs blending.
    painter.setBrush(m_translucent ? tint : over(tint, colors.color(QPalette::Window)));
    painter.drawPath(shape);

    if (exposed.intersects(m_dotRect.toAlignedRect())) {
        const QColor orange = Look::orange(colors);
        switch (m_content.dot) {
        case Dot::warning:
            Icons::paint(painter, m_dotRect, u"exclamationmark.triangle.fill", orange);
            break;
        case Dot::fallback:
        case Dot::record:
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_content.dot == Dot::fallback ? orange : DS::Color::record);
            painter.drawEllipse(m_dotRect);
            break;
        }
    }
    if (exposed.intersects(m_textRect.toAlignedRect()))
        paintText(painter);
    if (m_content.showsMeter && exposed.intersects(m_meterRect.toAlignedRect()))
        LevelMeter::paint(painter, m_meterRect.topLeft(), m_meter->current(), m_meter->currentOpacity(),
                          Look::accent(colors));

    Glass::paintSheen(painter, m_capsule, radius);
    Glass::paintRim(painter, m_capsule, radius);
}

void HUDView::paintText(QPainter& painter)
{
    painter.save();
    painter.setPen(Look::label(Look::Label::primary, palette()));
    painter.setFont(m_font);
    if (m_content.twoLines) {
        painter.setClipRect(m_textRect, Qt::IntersectClip);
        qreal y = m_textRect.top() + m_linesTop;
        for (int i = 0; i < m_visibleLineCount; ++i) {
            const QTextLine line = m_layout.lineAt(m_firstVisibleLine + i);
            // Drawing adds the line's own position to the given point, so that position is
            // subtracted: a line laid out at 40 and wanted at 10 is passed -30.
            line.draw(&painter, QPointF(m_textRect.left(), y - line.y()));
            y += line.height();
        }
    } else {
        const QFontMetricsF metrics(m_font);
        // Centres ascent plus descent on the box, then steps down to the baseline: centre 50,
        // ascent 12 and descent 4 give 50 - 8 + 12 = 54.
        const qreal baseline = m_textRect.center().y() - (metrics.ascent() + metrics.descent()) / 2 + metrics.ascent();
        painter.drawText(QPointF(m_textRect.left(), baseline), m_oneLine);
    }
    painter.restore();
}

// Looks up a shadow by exact size and pixel ratio, in a list kept with the most recently used
// first. A hit is moved to the front without copying its image; a miss is rendered there, and a
// fifth entry pushes out the one unused the longest. The returned reference points into the list,
// so use it before later calls can evict that entry.
const QImage& HUDView::shadowFor(QSize capsule, qreal devicePixelRatio)
{
    for (auto it = m_shadows.begin(); it != m_shadows.end(); ++it) {
        if (it->capsule == capsule && it->devicePixelRatio == devicePixelRatio) {
            m_shadows.splice(m_shadows.begin(), m_shadows, it);
            return m_shadows.front().image;
        }
    }
    m_shadows.push_front({capsule, devicePixelRatio,
                          Glass::shadow(QSizeF(capsule), capsule.height() / 2.0, DS::HUD::shadowInset, kShadow,
                                        devicePixelRatio, true)});
    if (m_shadows.size() > kCachedShadows)
        m_shadows.pop_back();
    return m_shadows.front().image;
}

} // namespace zelk
