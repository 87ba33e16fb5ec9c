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
        settle();
        m_elapsed += by.count();
        advance();
        settle();
    }

    // Animation time since Qt last started the driver (it starts it when the first animation
    // runs and stops it when none is left).
    qint64 elapsed() const override { return m_elapsed; }

protected:
    void start() override
    {
        m_elapsed = 0;
        QAnimationDriver::start();
    }

private:
    // A started animation reaches the running set through two queued calls.
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    qint64 m_elapsed = 0;
};

} // namespace zelk::test
