#pragma once

#include "ZELK/History/DictationRun.h"

#include <QLocale>
#include <QWidget>

class QLabel;
class QToolButton;

namespace zelk {

class Chip;
class CopyFeedback;
class Settings;

// One record of the history list: a header with the engine's name as a chip, the processing
// time, the time of day and a copy button; the dictated text, selectable and wrapped; and,
// when the dictionary changed the text, its correction badges. Copy puts the text alone on
// the clipboard and confirms it through the list's CopyFeedback. Deleting is offered in the
// context menu and with the Delete key while the row (or its text) has the focus; the row only
// asks, through deleteRequested(). Follows the interface language; main thread.
class TranscriptionRow final : public QWidget {
    Q_OBJECT

public:
    // `timeLocale` formats the time of day: the user's locale, not the interface language.
    TranscriptionRow(DictationRun run, Settings& settings, CopyFeedback& feedback, const QLocale& timeLocale,
                     QWidget* parent = nullptr);

    const DictationRun& run() const noexcept { return m_run; }

    // "%.2fs" without localisation: a full stop whatever the locale.
    static QString processingText(double seconds);
    // Hours and minutes of `date` in the local time zone, in `locale`'s short time format.
    static QString timeText(const QDateTime& date, const QLocale& locale);

    // The copy action of the button.
    void copy();

signals:
    void deleteRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void sync();

    DictationRun m_run;
    Settings& m_settings;
    CopyFeedback& m_feedback;
    Chip* m_engine;
    QLabel* m_processTime;
    QLabel* m_time;
    QToolButton* m_copy;
    QLabel* m_text;
};

} // namespace zelk
