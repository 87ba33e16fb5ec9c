#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace zelk::test {

// The tests' key presser (KeyPresser.cpp) in a process of its own inside the headless KDE
// Wayland session (the kwin fixture): the keyboard of the session's user. Keys it holds are
// released when it ends.
class KeyPresserProcess {
public:
    KeyPresserProcess() = default;
    ~KeyPresserProcess();
    KeyPresserProcess(const KeyPresserProcess&) = delete;
    KeyPresserProcess& operator=(const KeyPresserProcess&) = delete;

    // Starts it; false (with errors()) when it cannot start or KWin denies it the keyboard.
    bool start();

    // Runs the words ("press 29 56 32", "release 32 56 29", "tap 29 47", "wait 100"; Linux key
    // codes) and returns once KWin has handled the keys; false (with errors()) when it did not.
    bool run(const QByteArray& words);

    // What went wrong, as the key presser reported it.
    QString errors();

private:
    QProcess m_process;
    QString m_errors;
};

// Runs the words in a key presser of its own (see KeyPresserProcess::run); false with the
// reason in `error` when they did not all reach KWin.
bool pressKeys(const QByteArray& words, QString* error = nullptr);

} // namespace zelk::test
