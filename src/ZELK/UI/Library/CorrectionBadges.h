#pragma once

#include "ZELKDictionary/AppliedCorrection.h"

#include <QList>
#include <QWidget>

namespace zelk {

class Settings;

// The line under a history record whose text the dictionary changed: the label
// transcriptions.corrected, then one chip "from → to" per applied correction in stored order,
// on one line that is cut at the row's edge (no wrapping, no scrolling). Counts are not shown.
// Follows the interface language.
class CorrectionBadges final : public QWidget {
    Q_OBJECT

public:
    CorrectionBadges(QList<AppliedCorrection> corrections, Settings& settings, QWidget* parent = nullptr);

    // The chips' texts, in order.
    QStringList chipTexts() const;
    QString label() const { return m_label; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();

    QList<AppliedCorrection> m_corrections;
    Settings& m_settings;
    QString m_label;
};

} // namespace zelk
