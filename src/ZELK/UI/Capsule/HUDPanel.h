#pragma once

#include "ZELK/UI/Capsule/HUDView.h"

#include <QVariantAnimation>
#include <QWidget>

#include <chrono>

namespace zelk {

class Settings;

// The floating window that carries the dictation capsule near the bottom of the screen. It
// never takes the focus, lets every click through to what lies below, stays above other
// windows and, on X11, is left alone by the window manager. Its size is fixed: the capsule is
// drawn centred at its bottom, so the capsule's lower edge never moves while it grows. Made
// hidden; present() and dismiss() fade it in and out through the capsule's own opacity. Without
// a compositor the window is cut to the capsule's shape and appears and disappears at once: a
// fade there would blend the capsule with black rather than with what lies behind it. Main
// thread.
class HUDPanel final : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds fadeDuration{160};
    // The capsule's lower edge lies this far above the bottom of the screen's available area.
    static constexpr int bottomOffset = 96;

    // `settings` must outlive the panel. Connect the dictation with bindHUDView(view(), ...).
    explicit HUDPanel(Settings& settings);
    ~HUDPanel() override;

    HUDView& view() noexcept { return *m_view; }
    const HUDView& view() const noexcept { return *m_view; }

    // Shows the panel with a fade-in from nothing (without a compositor: whole at once), placed afresh on the screen under the pointer
    // (else the primary screen), when it is hidden or fading out; the pending hide is
    // cancelled. A panel that is shown or fading in is left as it is.
    void present();
    // Fades the panel out from its opacity now and hides it at the end, unless present()
    // came in between (without a compositor: hides it at once). On a hidden panel nothing visible changes.
    void dismiss();

private:
    void reposition();
    void applyShape();
    void fadeTo(qreal opacity, bool hideAtEnd);
    // Ends any fade at `opacity`, with nothing left to do at its end.
    void jumpTo(qreal opacity);

    HUDView* m_view;
    QVariantAnimation m_fade;
    qreal m_targetOpacity = 0;
    bool m_hideAtEnd = false;
};

} // namespace zelk
