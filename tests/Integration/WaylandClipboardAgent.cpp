// Programs of the tests' own on the Wayland clipboard, through data-control, each a process of
// its own on the compositor in $WAYLAND_DISPLAY. Every one prints a line when it is in place and
// quits when its input closes.
//
//   copy [--endless <type>] <type> <hex> [<type> <hex>...]
//                                        puts the data on the clipboard under each type, prints
//                                        "copied", serves every read, and prints "cancelled"
//                                        once another program took the clipboard; an endless
//                                        type is offered too, and its reads never end
//                                        (data given as @<file> is that file's bytes)
//   stall <type>                         waits until the clipboard offers <type>, asks for it
//                                        into a pipe it never reads, and prints "stalled"
//   types [--primary]                    prints the types the clipboard (or the primary
//                                        selection) offers, one a line, then "end", and quits
//   paste <type>                         reads the clipboard's <type> once, as a paste's target
//                                        does, prints "pasted <hex>" ("pasted" when the
//                                        clipboard lacks it), and quits

#include "Platform/Pasteboard/DataControl.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Writes all of `data` into `fd`, waiting for the reader as long as it takes.
void writeAll(int fd, const QByteArray& data)
{
    qsizetype offset = 0;
    while (offset < data.size()) {
        const ssize_t sent = ::write(fd, data.constData() + offset, std::size_t(data.size() - offset));
        if (sent <= 0)
            break;
        offset += sent;
    }
    ::close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    QByteArray endlessType;
    if (arguments.size() > 2 && arguments[0] == "copy" && arguments[1] == "--endless") {
        endlessType = QByteArray::fromStdString(arguments[2]);
        arguments.erase(arguments.begin() + 1, arguments.begin() + 3);
    }
    if (arguments.empty() || (arguments[0] == "copy" && arguments.size() % 2 != 1)
        || ((arguments[0] == "stall" || arguments[0] == "paste") && arguments.size() != 2)
        || (arguments[0] == "types" && arguments.size() > 2)) {
        std::fprintf(stderr, "usage: %s copy <type> <hex>... | stall <type> | paste <type> | types [--primary]\n", argv[0]);
        return 2;
    }
    std::vector<std::pair<QByteArray, QByteArray>> formats;
    for (std::size_t i = 1; arguments[0] == "copy" && i + 1 < arguments.size(); i += 2) {
        const QByteArray data = QByteArray::fromStdString(arguments[i + 1]);
        QFile file(QString::fromUtf8(data.mid(1)));
        if (data.startsWith('@') && !file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", data.constData());
            return 2;
        }
        formats.emplace_back(QByteArray::fromStdString(arguments[i]), data.startsWith('@') ? file.readAll() : QByteArray::fromHex(data));
    }

    bool cancelled = false;
    zelk::DataControl control;
    zelk::DataControl::Handlers handlers;
    std::vector<int> endless;
    handlers.send = [&](wl_proxy*, const QByteArray& type, int fd) {
        if (type == endlessType) {
            writeAll(::dup(fd), "a beginning");
            endless.push_back(fd);
            return;
        }
        const auto it = std::find_if(formats.begin(), formats.end(), [&](const auto& f) { return f.first == type; });
        writeAll(fd, it != formats.end() ? it->second : QByteArray());
    };
    wl_proxy* source = nullptr;
    handlers.cancelled = [&](wl_proxy*) {
        cancelled = true;
        source = nullptr;
    };
    if (!control.open({}, handlers)) {
        std::fprintf(stderr, "no data-control clipboard\n");
        return 1;
    }

    if (arguments[0] == "types") {
        const zelk::DataControl::Offer* offer = arguments.size() > 1 ? control.primarySelection() : control.selection();
        for (const QByteArray& type : offer ? offer->mimeTypes : std::vector<QByteArray>{})
            say(type.constData());
        say("end");
        return 0;
    }

    if (arguments[0] == "paste") {
        const QByteArray type = QByteArray::fromStdString(arguments[1]);
        const zelk::DataControl::Offer* offer = control.selection();
        if (!offer || std::find(offer->mimeTypes.begin(), offer->mimeTypes.end(), type) == offer->mimeTypes.end()) {
            say("pasted");
            return 0;
        }
        const int fd = control.receive(*offer, type);
        while (fd >= 0 && !control.flush()) {
            pollfd out{control.fd(), POLLOUT, 0};
            ::poll(&out, 1, -1);
        }
        if (fd < 0 || !control.usable())
            return 1;
        // The owner writes and closes its end; whatever the clipboard turns to meanwhile is not
        // read, as a paste's target reads no more once it has its text.
        QByteArray data;
        char buffer[4096];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
            if (got > 0) {
                data.append(buffer, got);
            } else if (errno == EAGAIN) {
                pollfd in{fd, POLLIN, 0};
                ::poll(&in, 1, -1);
            } else if (errno != EINTR) {
                return 1;
            }
        }
        ::close(fd);
        say(("pasted " + data.toHex()).constData());
        return 0;
    }

    bool inPlace = false;
    int stalled = -1;
    if (arguments[0] == "copy") {
        std::vector<QByteArray> types;
        if (!endlessType.isEmpty())
            types.push_back(endlessType);
        for (const auto& format : formats)
            types.push_back(format.first);
        source = control.createSource(types);
        control.setSelection(source);
        control.sync([&] {
            inPlace = true;
            say("copied");
        });
    }
    const QByteArray stallType = arguments[0] == "stall" ? QByteArray::fromStdString(arguments[1]) : QByteArray();
    for (;;) {
        control.dispatchPending();
        if (cancelled) {
            say("cancelled");
            cancelled = false;
        }
        if (!stallType.isEmpty() && stalled < 0 && control.selection()) {
            const auto& types = control.selection()->mimeTypes;
            if (std::find(types.begin(), types.end(), stallType) != types.end()) {
                stalled = control.receive(*control.selection(), stallType);
                control.sync([&] {
                    inPlace = true;
                    say("stalled");
                });
            }
        }
        const bool flushed = control.flush();
        const bool reading = control.prepareRead();
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {control.fd(), short(POLLIN | (flushed ? 0 : POLLOUT)), 0}};
        ::poll(fds, 2, reading ? -1 : 0);
        control.readEvents((fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0);
        if (!control.usable())
            return 1;
        if (fds[0].revents != 0) {
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                break;
        }
    }
    if (stalled >= 0)
        ::close(stalled);
    if (source)
        control.destroySource(source);
    for (int fd : endless)
        ::close(fd);
    return inPlace ? 0 : 1;
}
