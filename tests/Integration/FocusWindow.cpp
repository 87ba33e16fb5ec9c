// A window with one line edit that holds the keyboard focus, for tests that look for the
// focused accessible object from another process (a Qt application cannot answer
// accessibility calls it makes to itself on its own thread).
//
//   zelk_test_focus_window <accessible name> <text>
//
// Prints "ready" once the line edit has the focus in the active window, and quits when its
// standard input closes, so it never outlives the test that started it.

#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <accessible name> <text>\n", argv[0]);
        return 2;
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("ZELK focus test window"));
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(&window);
    edit->setAccessibleName(QString::fromLocal8Bit(argv[1]));
    edit->setText(QString::fromLocal8Bit(argv[2]));
    layout->addWidget(edit);
    window.resize(320, 80);
    window.show();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QApplication::quit();
    });

    // With no window manager nobody gives the window the focus: ask for it until it holds
    // (the first requests may come before the server has mapped the window).
    QTimer focus;
    bool announced = false;
    QObject::connect(&focus, &QTimer::timeout, &app, [&] {
        if (window.isActiveWindow() && QApplication::focusWidget() == edit) {
            if (!announced) {
                announced = true;
                std::puts("ready");
                std::fflush(stdout);
            }
            return;
        }
        window.activateWindow();
        edit->setFocus(Qt::OtherFocusReason);
    });
    focus.start(50);

    return QApplication::exec();
}
