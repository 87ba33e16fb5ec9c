#pragma once

#include "ZELK/Core/DictationState.h"
#include "ZELK/UI/Capsule/LevelMeter.h"

#include <QImage>
#include <QPainterPath>
#include <QString>
#include <QStringList>
#include <QTextLayout>
#include <QWidget>

#include <list>

namespace zelk {

class Settings;

// The dictation capsule: a glass capsule with a status dot, the live text and, while a
// dictation is active, the level meter, drawn centred at the bottom of a fixed-size transparent
// area that holds its shadow. One painted widget; it reads the dictation through its setters
// (bindHUDView() connects a controller) and `Settings::hudTwoLines` and the string table from
// the settings, and follows each change at once. It handles no input. Main thread.
class HUDView final : public QWidget {
    Q_OBJECT

public:
    // `settings` must outlive the view.
    explicit HUDView(Settings& settings, QWidget* parent = nullptr);
    ~HUDView() override;

    // The dictation's values, as the controller publishes them.
    void setState(const DictationState& state);
    void setTranscript(const QString& transcript);
    // Moves the meter only: nothing is laid out again, only the meter is repainted.
    void setLevel(float level);
    void setUsingFallbackMicrophone(bool usingFallback);

    // The fade's opacity (0 to 1), applied to everything the view paints.
    void setOpacity(qreal opacity);
    qreal opacity() const noexcept { return m_opacity; }

    // Whether what lies behind the view shows through (a compositor runs). Without, the glass
    // is painted opaque and the shadow is left out: only the capsule's shape is on screen.
    void setTranslucent(bool translucent);
    bool isTranslucent() const noexcept { return m_translucent; }

    enum class Dot {
        record, // the recording red
        fallback, // orange: the system's default input stands in for the chosen microphone
        warning, // the orange warning triangle of an error
    };

    // What the capsule shows, worked out from the values and the settings by the last sync.
    struct Content {
        Dot dot = Dot::record;
        QString text; // the whole text, before it is cut to fit
        bool showsMeter = false;
        bool twoLines = false;
        bool anchoredTop = false; // a long text shows its first lines rather than its last
        // On one line a transcript loses its beginning (the newest words stay); a status or a
        // warning of the capsule's own keeps its beginning and loses its end.
        bool keepsHead = false;
    };
    const Content& content() const noexcept { return m_content; }

    // The text as it is drawn: the one line after eliding (see Content::keepsHead), or the lines of the
    // two-line box that are on show.
    QStringList visibleLines() const;

    // Where the capsule and its parts lie, in the view's coordinates.
    QRectF capsuleRect() const noexcept { return m_capsule; }
    QPainterPath capsuleShape() const;
    QRectF dotRect() const noexcept { return m_dotRect; }
    QRectF textRect() const noexcept { return m_textRect; }
    QRectF meterRect() const noexcept { return m_meterRect; }
    const LevelMeterAnimation& meter() const noexcept { return *m_meter; }

    // The two-line box's height: twice the callout font's line height (ascent, descent and
    // leading), rounded up; worked out on first use and kept for the process.
    static qreal twoLineHeight();
    // The view's one size: the widest and tallest capsule with the shadow's margin all round.
    static QSize fixedSize();

    QSize sizeHint() const override;

signals:
    // The capsule's rectangle changed (its shape follows).
    void capsuleChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void sync();
    void layOut();
    void paintCapsule(QPainter& painter, const QRect& exposed);
    void paintText(QPainter& painter);
    const QImage& shadowFor(QSize capsule, qreal devicePixelRatio);

    Settings& m_settings;
    DictationState m_state;
    QString m_transcript;
    float m_level = 0;
    bool m_usingFallback = false;
    qreal m_opacity = 1.0;
    bool m_translucent = true;

    Content m_content;
    QFont m_font;
    QRectF m_capsule;
    QRectF m_dotRect;
    QRectF m_textRect;
    QRectF m_meterRect;
    QString m_oneLine;
    QTextLayout m_layout;
    int m_firstVisibleLine = 0;
    int m_visibleLineCount = 0;
    qreal m_linesTop = 0;

    LevelMeterAnimation* m_meter;

    struct CachedShadow {
        QSize capsule;
        qreal devicePixelRatio;
        QImage image;
    };
    std::list<CachedShadow> m_shadows;
};

} // namespace zelk
