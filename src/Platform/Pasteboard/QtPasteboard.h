#pragma once

#include "Pasteboard.h"

namespace zelk {

// The X11 clipboard through Qt's, which holds one item: every format of it is read and
// written back.
class QtPasteboard final : public Pasteboard {
public:
    std::optional<QList<PasteboardItem>> items() override;
    void clearContents() override;
    void setString(const QString& text) override;
    void writeObjects(const QList<PasteboardItem>& items) override;
    std::optional<QString> string() override;
};

} // namespace zelk
