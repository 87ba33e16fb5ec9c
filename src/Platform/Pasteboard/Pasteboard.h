#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace zelk {

// One item on the clipboard: its data by format (MIME type). The formats keep no order.
using PasteboardItem = QHash<QString, QByteArray>;

// The general clipboard of the session. Main thread only.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Every item with every format whose data can be read, in order; an item whose formats
    // all fail gives an empty entry. None when the clipboard cannot be read at all.
    virtual std::optional<QList<PasteboardItem>> items() = 0;
    // Empties the clipboard.
    virtual void clearContents() = 0;
    // Puts `text` on the clipboard as plain text.
    virtual void setString(const QString& text) = 0;
    // Puts `items` on the clipboard, all at once.
    virtual void writeObjects(const QList<PasteboardItem>& items) = 0;
    // The clipboard's plain text; none when it holds no text.
    virtual std::optional<QString> string() = 0;

    // The session's clipboard, unless a test installed another with setGeneral().
    static Pasteboard& general();
    static void setGeneral(Pasteboard* pasteboard);
};

} // namespace zelk
