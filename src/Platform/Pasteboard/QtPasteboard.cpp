/*
 * Reads and writes the system clipboard through Qt's QClipboard, directly in the calling thread.
 * Reading tells a clipboard that gives no data object (nullopt) from one that has no formats (an
 * empty list). Otherwise the result is a single item that maps format names to bytes, the same
 * shape that writing takes.
 */
#include "QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace zelk {

std::optional<QList<PasteboardItem>> QtPasteboard::items()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return std::nullopt;
    const QStringList formats = data->formats();
    if (formats.isEmpty())
        return QList<PasteboardItem>{};
    PasteboardItem item;
    for (const QString& format : formats) {
        const QByteArray bytes = data->data(format);
        // Qt lists formats it cannot convert back; only data that came through is kept.
        if (!bytes.isNull())
            item.insert(format, bytes);
    }
    // The item can be without entries, when no format gave any data.
    return QList<PasteboardItem>{item};
}

void QtPasteboard::clearContents()
{
    QGuiApplication::clipboard()->clear();
}

void QtPasteboard::setString(const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
}

void QtPasteboard::writeObjects(const QList<PasteboardItem>& items)
{
    // The X11 clipboard holds one item: the first is written.
    if (items.isEmpty())
        return;
    // setMimeData hands this object over to the clipboard, so it is not deleted here.
    auto* data = new QMimeData;
    const PasteboardItem& item = items.first();
    for (auto it = item.cbegin(); it != item.cend(); ++it)
        data->setData(it.key(), it.value());
    QGuiApplication::clipboard()->setMimeData(data);
}

std::optional<QString> QtPasteboard::string()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

} // namespace zelk
