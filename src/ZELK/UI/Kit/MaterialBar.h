#pragma once

#include <QWidget>

namespace zelk {

// A bar laid over the content: the bar material with a hairline on the edge that meets the
// content. The footers of the two sections and the download banner. Main thread.
class MaterialBar final : public QWidget {
    Q_OBJECT

public:
    enum class Edge { top, bottom };

    explicit MaterialBar(Edge hairline, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Edge m_hairline;
};

} // namespace zelk
