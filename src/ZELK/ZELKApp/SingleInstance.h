#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>

namespace zelk {

// One running instance per user: the first listens on a local socket in the user's runtime
// folder; a later launch hands its arguments to it and ends. Main thread.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket's path: in $XDG_RUNTIME_DIR, else in the temporary folder under the user's id.
    static QString socketPath();

    // Hands `arguments` to a running instance and returns true once it has taken them; when
    // none answers, removes a socket left behind by one that died, listens, and returns false.
    // Blocks for at most a few seconds; needs no event loop.
    bool handOverOrListen(const QStringList& arguments);

    bool isListening() const { return m_server.isListening(); }

signals:
    // Another launch's arguments (without the program name), in the order they came.
    void argumentsReceived(const QStringList& arguments);

private:
    bool handOver(const QStringList& arguments);
    void readFrom(class QLocalSocket* socket);

    QLocalServer m_server;
};

} // namespace zelk
