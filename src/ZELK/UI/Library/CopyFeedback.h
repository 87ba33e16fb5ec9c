#pragma once

#include "Runtime/Task.h"

#include <QHash>
#include <QPointer>
#include <QObject>
#include <QUuid>

#include <chrono>

namespace zelk {

// Which history records show their copy confirmation. A press turns a record's confirmation
// on and starts a timer of its own on the main actor's clock that turns it off 1.4 s later;
// nothing lengthens or cancels it, so the earliest running timer of a record ends its
// confirmation. Kept by the list rather than by a row, so a row built anew (scrolled back
// into view, or after a new dictation) shows the confirmation still running. Main actor.
class CopyFeedback final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDuration{1400};

    using QObject::QObject;

    bool isShowing(const QUuid& run) const { return m_showing.value(run, false); }
    void press(const QUuid& run);

signals:
    void changed(const QUuid& run);

private:
    void set(const QUuid& run, bool showing);
    static Task<void> endLater(QPointer<CopyFeedback> feedback, QUuid run);

    QHash<QUuid, bool> m_showing;
};

} // namespace zelk
