#include "QtExecutor.h"

#include <QMetaObject>

namespace zelk {

QtExecutor::QtExecutor()
    : m_context(std::make_unique<QObject>())
{
}

// Deleting the context discards the jobs still posted to it.
QtExecutor::~QtExecutor() = default;

void QtExecutor::enqueue(Job job)
{
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, job = std::move(job)] {
            CurrentExecutorScope scope(this);
            job();
        },
        Qt::QueuedConnection);
}

} // namespace zelk
