#pragma once

#include <QLabel>
#include <QObject>
#include <QSignalBlocker>

#include <utility>

namespace zelk {

// The one way a view shows observable state:
//
//   - the view has one `sync()` that reads every value it shows and sets its widgets, each
//     under a QSignalBlocker (see SyncBlock), so that showing a value never reads as the
//     user's input;
//   - `sync()` is connected to every change signal of what it reads, and to the language
//     change (Settings::languageChanged), with syncOn();
//   - after each write the user makes through the view, the view calls `sync()` again: a
//     refused or failed write emits no change signal, yet a check box or a picker has already
//     moved, and only the new sync() puts it back.
//
// Labels that show outside text (transcripts, device names, paths, messages) are made with
// plainTextLabel(), so that text is never read as rich text.

// Calls `sync` on `view`'s thread whenever `sender` emits any of `changes`; the connections
// end with either object.
template <typename Sender, typename Sync, typename... Changes>
void syncOn(QObject* view, const Sender* sender, Sync sync, Changes... changes)
{
    static_assert(sizeof...(Changes) > 0, "name at least one change signal");
    (QObject::connect(sender, changes, view, sync), ...);
}

// Blocks the signals of every widget it names while it lives: a sync() opens one around the
// widgets it sets.
template <typename... Widgets>
class SyncBlock {
public:
    explicit SyncBlock(Widgets*... widgets)
        : m_blockers{QSignalBlocker(widgets)...}
    {
    }

private:
    QSignalBlocker m_blockers[sizeof...(Widgets)];
};

// A label that shows its text verbatim.
inline QLabel* plainTextLabel(QWidget* parent = nullptr)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace zelk
