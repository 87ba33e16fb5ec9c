#pragma once

#include <QAbstractAnimation>
#include <QCoreApplication>

#include <chrono>

namespace zelk::test {

// Drives every Qt animation (QPropertyAnimation, QVariantAnimation, ...) by hand while it
// exists: animation time stands still until step() moves it, so a fade of 160 ms is tested
// without waiting for it.
class ManualAnimationDriver final : public QAnimationDriver {
public:
    ManualAnimationDriver() { install(); }
    ~ManualAnimationDriver() override { uninstall(); }
    ManualAnimationDriver(const ManualAnimationDriver&) = delete;
    ManualAnimationDriver& operator=(const ManualAnimationDriver&) = delete;

    // Lets animations that were just started register, moves animation time on by `by` and
    // advances every running animation to the new time.
    void step(std::chrono::milliseconds by)
    {
        QCoreApplication::processEvents();
        m_elapsed += by.count();
        advance();
        QCoreApplication::processEvents();
    }

    qint64 elapsed() const override { return m_elapsed; }

private:
    qint64 m_elapsed = 0;
};

} // namespace zelk::test
