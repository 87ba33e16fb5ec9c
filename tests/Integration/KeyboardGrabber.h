/*
 * Runs a small Python script that takes an X keyboard grab and keeps it for as long as its
 * standard input stays open. The constructor starts the script without waiting, so a test asks for
 * the grab's result before relying on it. Ending the process closes its X connection, and the
 * server then drops the grab.
 */
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace zelk::test {

// Another client holding the keyboard, in a process of its own.
class KeyboardGrabber {
public:
    explicit KeyboardGrabber(const QByteArray& display)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The script opens its display with a null name, which makes Xlib read DISPLAY.
        environment.insert(QStringLiteral("DISPLAY"), QString::fromUtf8(display));
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral("python3"),
                        {QStringLiteral("-c"),
                         QStringLiteral("import ctypes, sys\n"
                                        "x = ctypes.CDLL('libX11.so.6')\n"
                                        "x.XOpenDisplay.restype = ctypes.c_void_p\n"
                                        "x.XDefaultRootWindow.restype = ctypes.c_ulong\n"
                                        "d = ctypes.c_void_p(x.XOpenDisplay(None))\n"
                                        "root = ctypes.c_ulong(x.XDefaultRootWindow(d))\n"
                                        "import time\n"
                                        "deadline = time.monotonic() + 20\n"
                                        "while True:\n"
                                        "    r = x.XGrabKeyboard(d, root, 1, 1, 1, 0)\n"
                                        "    if r == 0 or time.monotonic() > deadline: break\n"
                                        "    time.sleep(0.05)\n"
                                        "print(r, flush=True)\n"
                                        "x.XSync(d, 0)\n"
                                        "sys.stdin.read()\n")});
    }
    ~KeyboardGrabber() { release(); }

    // Whether the grab holds. A grab of the test before may not be gone yet, and a loaded
    // machine starts the process slowly: both are waited out.
    bool grabbed()
    {
        // The script prints its last grab result, 0 for success, after at most about 20 s of
        // retries, well within this wait. The line is consumed, so a second call finds nothing to
        // read and gives false.
        return m_process.waitForReadyRead(60000) && m_process.readLine().trimmed() == "0";
    }
    void release()
    {
        // Makes a second call harmless, as when the destructor follows an explicit release.
        if (m_process.state() == QProcess::NotRunning)
            return;
        // End of input ends the script's final read; a script still retrying its grab notices only
        // after that loop, so the wait below can run out.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
};

} // namespace zelk::test
