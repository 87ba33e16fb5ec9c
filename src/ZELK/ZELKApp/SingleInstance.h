#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>

namespace zelk {

// One running instance per user. The instance holds an exclusive lock on a file in the user's
// runtime folder (the kernel releases it when the process ends, however it ends) and listens
// on a local socket beside it; a later launch finds the lock taken, hands its arguments to the
// instance through the socket and ends. A live instance is never replaced: its socket is
// removed only by a launch that holds the lock. Arguments go only to a listener of our own
// user. Main thread.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        // This process is the instance and listens for later launches.
        listening,
        // A running instance took the arguments.
        handedOver,
        // An instance holds the lock but did not take the arguments in time (paused, stuck).
        unresponsive,
        // Neither the lock nor the socket could be set up (no folder of our own to put them
        // in…); problem() says why.
        failed,
        // The listener at the socket belongs to another user: nothing was handed over, and
        // problem() says so.
        untrusted,
    };

    explicit SingleInstance(QObject* parent = nullptr);
    // Stops listening and releases the lock.
    ~SingleInstance() override;

    // In the runtime folder: $XDG_RUNTIME_DIR when a lock can be made there, else a folder of
    // our own in the temporary folder ("org.zelk.ZELK-<uid>", made rwx------, used only when it
    // is a real folder that belongs to us).
    static QString socketPath();
    static QString lockPath();

    // Takes the lock and listens, or hands `arguments` to the instance that holds it. Blocks for
    // at most about `patienceMs` (an instance that is still starting gets that long to
    // listen, a listening one that long to answer); needs no event loop.
    Claim claim(const QStringList& arguments, int patienceMs = kPatienceMs);

    bool isListening() const { return m_server.isListening(); }

    // Why the last claim failed or was refused; empty otherwise.
    const QString& problem() const { return m_problem; }

    static constexpr int kPatienceMs = 3000;

signals:
    // Another launch's arguments (without the program name), in the order they came. Always
    // emitted from the event loop after the socket's own handler has returned, so a receiver
    // may run a modal loop or quit without the socket going away under it.
    void argumentsReceived(const QStringList& arguments);

private:
    enum class HandOver { taken, unreachable, noAnswer, untrusted };

    bool tryLock();
    HandOver handOver(const QStringList& arguments, int timeoutMs);
    void readFrom(class QLocalSocket* socket);

    // A child, with the launches' sockets below it.
    QLocalServer m_server;
    int m_lockFd = -1;
    QString m_folder;
    QString m_problem;
};

} // namespace zelk
