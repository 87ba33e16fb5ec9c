// A window with one widget that holds the keyboard focus, for tests that act on the focused
// application from another process (a Qt application cannot answer accessibility calls it
// makes to itself on its own thread).
//
//   zelk_test_focus_window <accessible name> <text>     a line edit holding <text>
//   zelk_test_focus_window --read-only <accessible name> <text>   the same, read-only
//   zelk_test_focus_window --plain <accessible name>     a widget with no editable text; Ctrl+V
//                                                         appends the clipboard's text to what it
//                                                         reports as its text
//   zelk_test_focus_window --terminal <accessible name>  the plain widget, in the role of a
//                                                         terminal
//
// Prints "ready" once the widget has the focus in the active window, one line per key event
// that reaches the window: "key press <X key code>" or "key release <X key code>", each
// followed by "at <the same words> <CLOCK_MONOTONIC in microseconds>", and "changed <text,
// UTF-8, hex>" each time its text changes.
// Commands, one per line on standard input, each answered by one line:
//   text                     "text <the text, UTF-8, hex>"
//   select <start> <length>  selects in the line edit; "selected"
//   copy <mime> <hex> ...    puts the formats on the clipboard; "copied"
//   clipboard                "clipboard <mime> <hex> ..." for every format on the clipboard
//   grab / ungrab            takes or gives back an active grab of the whole keyboard;
//                            "grab" / "ungrab"
//   image <width> <height>   puts an image of that size, with a pattern of its own, on the
//                            clipboard; "image <checksum>"
//   clipboardimage           "clipboardimage <width> <height> <checksum>" of the clipboard's
//                            image ("clipboardimage none" without one)
//   pastedelay <ms>          the plain widget reads the clipboard that long after Ctrl+V, as a
//                            busy application does; "pastedelay"
// It quits when its standard input closes, so it never outlives the test that started it.
// It runs on X11 (xcb) or as a native window of a Wayland session (wayland), where the clipboard
// is the Wayland one and "ready" means that the compositor gave the window the keyboard.

#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

void say(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The image's pixels as RGB, summed up.
QByteArray imageChecksum(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    quint64 sum = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            sum = sum * 31 + (line[x] & 0xffffff);
    }
    return QByteArray::number(sum, 16);
}

// Reports every key event that reaches the focused widget.
class KeyReporter final : public QObject {
public:
    QObject* focus = nullptr;

    bool eventFilter(QObject* target, QEvent* event) override
    {
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && target == focus) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const QByteArray line = (event->type() == QEvent::KeyPress ? "key press " : "key release ")
                + QByteArray::number(key->nativeScanCode());
            say(line);
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            say("at " + line + ' ' + QByteArray::number(qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000));
        }
        return false;
    }
};

// Focusable, with no text of its own for accessibility; pastes by Ctrl+V into `pasted`.
class PlainTarget final : public QWidget {
public:
    QString pasted;
    int pasteDelayMs = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (!event->matches(QKeySequence::Paste))
            return;
        if (pasteDelayMs > 0)
            QTimer::singleShot(pasteDelayMs, this, [this] { paste(); });
        else
            paste();
    }

private:
    void paste()
    {
        pasted += QGuiApplication::clipboard()->text();
        say("changed " + pasted.toUtf8().toHex());
    }
};

// A terminal emulator's widget, as accessibility tells one.
QAccessibleInterface* terminalRole(const QString&, QObject* object)
{
    if (object && object->isWidgetType() && object->objectName() == QStringLiteral("terminal"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Terminal);
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const bool terminal = argc == 3 && qstrcmp(argv[1], "--terminal") == 0;
    if (terminal)
        QAccessible::installFactory(terminalRole);
    const bool plain = terminal || (argc == 3 && qstrcmp(argv[1], "--plain") == 0);
    const bool readOnly = argc == 4 && qstrcmp(argv[1], "--read-only") == 0;
    if (argc != 3 && !readOnly) {
        std::fprintf(stderr,
                     "usage: %s [--read-only] <accessible name> <text> | --plain|--terminal <accessible name>\n",
                     argv[0]);
        return 2;
    }
    if (readOnly) {
        ++argv;
        --argc;
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("ZELK focus test window"));
    auto* layout = new QVBoxLayout(&window);
    QLineEdit* edit = nullptr;
    PlainTarget* target = nullptr;
    QWidget* focus = nullptr;
    if (plain) {
        target = new PlainTarget;
        target->setFocusPolicy(Qt::StrongFocus);
        // Named before anything asks for its accessible, which is made once.
        if (terminal)
            target->setObjectName(QStringLiteral("terminal"));
        target->setAccessibleName(QString::fromLocal8Bit(argv[2]));
        focus = target;
    } else {
        edit = new QLineEdit;
        edit->setAccessibleName(QString::fromLocal8Bit(argv[1]));
        edit->setText(QString::fromLocal8Bit(argv[2]));
        edit->setReadOnly(readOnly);
        QObject::connect(edit, &QLineEdit::textChanged, [](const QString& text) { say("changed " + text.toUtf8().toHex()); });
        focus = edit;
    }
    layout->addWidget(focus);
    window.resize(320, 80);
    KeyReporter reporter;
    reporter.focus = focus;
    app.installEventFilter(&reporter);
    window.show();

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QApplication::quit();
            return;
        }
        pending.append(buffer, qsizetype(got));
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QList<QByteArray> words = pending.left(end).split(' ');
            pending.remove(0, end + 1);
            const QByteArray& command = words.first();
            if (command == "text") {
                say("text " + (edit ? edit->text() : target->pasted).toUtf8().toHex());
            } else if (command == "select" && edit && words.size() == 3) {
                edit->setSelection(words[1].toInt(), words[2].toInt());
                say("selected");
            } else if (command == "copy") {
                auto* data = new QMimeData;
                for (qsizetype i = 1; i + 1 < words.size(); i += 2)
                    data->setData(QString::fromUtf8(words[i]), QByteArray::fromHex(words[i + 1]));
                QGuiApplication::clipboard()->setMimeData(data);
                say("copied");
            } else if (command == "grab") {
                focus->grabKeyboard();
                say("grab");
            } else if (command == "ungrab") {
                focus->releaseKeyboard();
                say("ungrab");
            } else if (command == "clipboard") {
                QByteArray line = "clipboard";
                if (const QMimeData* data = QGuiApplication::clipboard()->mimeData()) {
                    for (const QString& format : data->formats())
                        line += ' ' + format.toUtf8() + ' ' + data->data(format).toHex();
                }
                say(line);
            } else if (command == "image" && words.size() == 3) {
                QImage image(words[1].toInt(), words[2].toInt(), QImage::Format_RGB32);
                for (int y = 0; y < image.height(); ++y) {
                    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                    for (int x = 0; x < image.width(); ++x)
                        line[x] = qRgb((x * 7 + y) & 0xff, (y * 5) & 0xff, (x ^ y) & 0xff);
                }
                QGuiApplication::clipboard()->setImage(image);
                say("image " + imageChecksum(image));
            } else if (command == "pastedelay" && target && words.size() == 2) {
                target->pasteDelayMs = words[1].toInt();
                say("pastedelay");
            } else if (command == "clipboardimage") {
                const QImage image = QGuiApplication::clipboard()->image();
                say(image.isNull() ? QByteArray("clipboardimage none")
                                   : "clipboardimage " + QByteArray::number(image.width()) + ' '
                            + QByteArray::number(image.height()) + ' ' + imageChecksum(image));
            } else {
                say("unknown");
            }
        }
    });

    // With no window manager nobody gives the window the focus: ask for it until it holds
    // (the first requests may come before the server has mapped the window).
    QTimer focusTimer;
    bool announced = false;
    QObject::connect(&focusTimer, &QTimer::timeout, &app, [&] {
        if (window.isActiveWindow() && QApplication::focusWidget() == focus) {
            if (!announced) {
                announced = true;
                say("ready");
            }
            return;
        }
        window.activateWindow();
        focus->setFocus(Qt::OtherFocusReason);
    });
    focusTimer.start(50);

    return QApplication::exec();
}
