// Programs that hold or watch the X clipboard from a process of their own, for tests of how
// ours treats them. Plain Xlib, so that each does exactly what its words say.
//
//   zelk_test_clipboard_agent owner [--list-after <ms>] [--endless <target>] <target> <hex> ...
//       takes the clipboard with these formats (data in hex); answers a request for its list
//       of formats only <ms> later (other requests at once); --endless lists one more format,
//       sent in increments that never end. Prints "owner" once it holds the clipboard.
//   zelk_test_clipboard_agent manager [--take-back]
//       a clipboard manager: holds CLIPBOARD_MANAGER and reads every format of each new owner
//       of the clipboard, printing "read <its text, hex>"; --take-back then takes the
//       clipboard over with what it read. Asked to SAVE_TARGETS, it reads the clipboard,
//       prints "saved <its text, hex>", and takes the clipboard over once its owner is gone.
//       Prints "manager" once it runs.
// Each quits when its standard input closes, so it never outlives the test that started it.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <poll.h>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

// One format of a clipboard. The bytes in `data` are kept as Xlib hands them over, so a list of
// atoms read from an owner lies there as C longs, not as 4-byte values.
struct Format {
    Atom target = None;
    Atom type = None;
    std::string data;
};

// The flush matters: standard output to a pipe is buffered in blocks, and a test that waits for a
// line would otherwise not see it while the agent sleeps in poll.
void say(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Two lower-case digits a byte, high half first: "mine" becomes 6d696e65. The loop variable is
// unsigned, since a byte from 0x80 up in a signed char would give a negative index.
std::string hex(const std::string& data)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The inverse of hex(): "6d696e65" gives "mine". An odd last digit is dropped, and empty text
// gives empty data.
std::string unhex(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += char(std::strtol(text.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

// One X client in either role, with a single window that owns selections and receives converted
// data. run() passes events to handle(), which answers other programs from `served` or, for a
// manager, reads the new owner's formats through readClipboard() and convert(). It all happens on
// one thread, so a read holds up the main loop, and convert() has to serve incoming requests
// itself. Set the public fields before run().
class Agent {
public:
    explicit Agent(Display* display)
        : m_display(display)
        , m_window(XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0))
        , m_clipboard(XInternAtom(display, "CLIPBOARD", False))
        , m_targets(XInternAtom(display, "TARGETS", False))
        , m_incr(XInternAtom(display, "INCR", False))
        , m_utf8(XInternAtom(display, "UTF8_STRING", False))
        , m_manager(XInternAtom(display, "CLIPBOARD_MANAGER", False))
        , m_saveTargets(XInternAtom(display, "SAVE_TARGETS", False))
    {
        // Selection events come to the window without being asked for; only property changes need
        // a mask.
        XSelectInput(display, m_window, PropertyChangeMask);
    }

    // Owner.
    std::vector<Format> served;
    // Zero answers a request for the list at once, like the others.
    int listAfterMs = 0;
    // None means that no endless format is listed or served.
    Atom endless = None;
    // Manager.
    bool manager = false;
    bool takeBack = false;

    // Setting an owner reports no failure, so the server is asked who holds the clipboard
    // afterwards. Fill `served` first: while it is empty, onRequest() refuses every request for
    // the clipboard.
    bool takeClipboard()
    {
        XSetSelectionOwner(m_display, m_clipboard, m_window, CurrentTime);
        XSync(m_display, False);
        return XGetSelectionOwner(m_display, m_clipboard) == m_window;
    }

    // Watches from now on: a clipboard already held by someone is not read until its owner
    // changes. Returns false without XFixes, or when the manager selection is not ours in the end.
    bool becomeManager()
    {
        XSetSelectionOwner(m_display, m_manager, m_window, CurrentTime);
        int eventBase = 0;
        int errorBase = 0;
        if (!XFixesQueryExtension(m_display, &eventBase, &errorBase))
            return false;
        // The server hands out extension event numbers at run time, so the number to compare with
        // is the base it reported plus the offset.
        m_fixesEvent = eventBase + XFixesSelectionNotify;
        // Three kinds of notice are needed: a new owner leads to a read, while a destroyed window
        // or a closed client is how an owner's end shows, on which the saved formats are served.
        XFixesSelectSelectionInput(m_display, DefaultRootWindow(m_display), m_clipboard,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                                       | XFixesSelectionClientCloseNotifyMask);
        XSync(m_display, False);
        return XGetSelectionOwner(m_display, m_manager) == m_window;
    }

    // Runs until standard input closes.
    void run()
    {
        for (;;) {
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                handle(event);
            }
            answerDueListings();
            // poll knows nothing of Xlib's output buffer; what is still in it would stay there for
            // the whole sleep, which has no limit when no listing is due.
            XFlush(m_display);
            // A flush that had to wait for the server may have read its events already.
            pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {ConnectionNumber(m_display), POLLIN, 0}};
            ::poll(fds, 2, QLength(m_display) > 0 ? 0 : m_dueListings.empty() ? -1 : 5);
            // A closed pipe may report only POLLHUP, so both flags lead to the read. Whatever is
            // written to us is thrown away; just end of file or an error ends the loop.
            if (fds[0].revents & (POLLIN | POLLHUP)) {
                char buffer[256];
                if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                    return;
            }
        }
    }

private:
    struct Due {
        Steady::time_point at;
        XSelectionRequestEvent request;
    };
    struct Endless {
        Window requestor;
        Atom property;
    };

    // Events that fit no branch are dropped, among them the loss of the manager selection.
    void handle(XEvent& event)
    {
        if (event.type == SelectionRequest) {
            onRequest(event.xselectionrequest);
        } else if (event.type == SelectionClear && event.xselectionclear.selection == m_clipboard) {
            // Another program has the clipboard now, so later requests that still reach us are
            // refused.
            served.clear();
        } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
            // In an incremental transfer the requestor deletes the property to ask for the next
            // part, and an empty part marks the end. Each deletion here brings another 64 KiB and
            // never an empty part, so the transfer goes on as long as the requestor does.
            for (const Endless& transfer : m_endless) {
                if (transfer.requestor == event.xproperty.window && transfer.property == event.xproperty.atom) {
                    const std::string part(64 * 1024, 'z');
                    XChangeProperty(m_display, transfer.requestor, transfer.property, XA_STRING, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(part.data()), int(part.size()));
                }
            }
        } else if (manager && event.type == m_fixesEvent) {
            onNewOwner(*reinterpret_cast<XFixesSelectionNotifyEvent*>(&event));
        }
    }

    // Tells three cases apart: our own takeover, an owner that went away, and a new owner to read.
    void onNewOwner(const XFixesSelectionNotifyEvent& event)
    {
        // Our own takeover is announced to us too. Without this return, --take-back would read
        // from itself and take the clipboard again, without end.
        if (event.owner == m_window)
            return;
        if (event.owner == None || event.subtype != XFixesSetSelectionOwnerNotify) {
            // The owner is gone: what it asked us to save takes its place.
            if (!m_saved.empty()) {
                // The exchange empties `m_saved`, so a second notice about the same departed owner
                // does not take the clipboard again.
                served = std::exchange(m_saved, {});
                if (takeClipboard())
                    say("took");
            }
            return;
        }
        const std::vector<Format> contents = readClipboard();
        say("read " + hex(textOf(contents)));
        // An owner that gave no list or no readable format leaves `contents` empty; taking over
        // then would replace its clipboard with nothing.
        if (takeBack && !contents.empty()) {
            served = contents;
            takeClipboard();
        }
    }

    // Each path ends in a reply or a postponed one, as the requestor waits for a SelectionNotify.
    // A reply with property None is a refusal.
    void onRequest(const XSelectionRequestEvent& request)
    {
        if (manager && request.selection == m_manager && request.target == m_saveTargets) {
            // Read first, reply after: the reply tells the owner that its data is kept and it may
            // go, and the data can be had only while it still answers.
            m_saved = readClipboard();
            say("saved " + hex(textOf(m_saved)));
            reply(request, request.property);
            return;
        }
        if (request.selection != m_clipboard || served.empty()) {
            reply(request, None);
            return;
        }
        if (request.target == m_targets && listAfterMs > 0) {
            // The event is copied, since the original lives in the caller's loop and is gone when
            // the answer falls due.
            m_dueListings.push_back({Steady::now() + std::chrono::milliseconds(listAfterMs), request});
            return;
        }
        serve(request);
    }

    // Writes the data into the requestor's window and then notifies it, in that order, because the
    // requestor reads the property on the notice. answerDueListings() calls this directly: through
    // onRequest() a due listing would be postponed again.
    void serve(const XSelectionRequestEvent& request)
    {
        // Old clients may name no property; by convention the target's atom then serves as one.
        const Atom property = request.property == None ? request.target : request.property;
        if (request.target == m_targets) {
            // Xlib takes 32-bit items as an array of C long, even where a long has 64 bits. With
            // one format and an endless one the list has three atoms: TARGETS, the format, the
            // endless one.
            std::vector<long> atoms{long(m_targets)};
            for (const Format& format : served)
                atoms.push_back(long(format.target));
            if (endless != None)
                atoms.push_back(long(endless));
            XChangeProperty(m_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.data()), int(atoms.size()));
            reply(request, property);
            return;
        }
        if (endless != None && request.target == endless) {
            // Property changes on another program's window reach us only if we ask. This comes
            // before the reply, or the first deletion, which starts the parts, could be missed.
            XSelectInput(m_display, request.requestor, PropertyChangeMask);
            // The INCR property announces a lower bound of the size, here 1048576 bytes; the parts
            // themselves follow from handle().
            const long size = 1 << 20;
            XChangeProperty(m_display, request.requestor, property, m_incr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&size), 1);
            m_endless.push_back({request.requestor, property});
            reply(request, property);
            return;
        }
        // The first match is sent, so a format given twice on the command line is served with its
        // first data.
        for (const Format& format : served) {
            if (format.target != request.target)
                continue;
            XChangeProperty(m_display, request.requestor, property, format.type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(format.data.data()), int(format.data.size()));
            reply(request, property);
            return;
        }
        reply(request, None);
    }

    void answerDueListings()
    {
        const Steady::time_point now = Steady::now();
        for (auto it = m_dueListings.begin(); it != m_dueListings.end();) {
            if (it->at > now) {
                ++it;
                continue;
            }
            serve(it->request);
            // erase() returns the entry after the removed one, so this branch must not advance the
            // iterator as well.
            it = m_dueListings.erase(it);
        }
    }

    // Echoes selection, target and time, by which the requestor matches the answer to its request.
    // The flush sends it even from within convert(), which does not return to run() for some time.
    void reply(const XSelectionRequestEvent& request, Atom property)
    {
        XSelectionEvent event{};
        event.type = SelectionNotify;
        event.display = m_display;
        event.requestor = request.requestor;
        event.selection = request.selection;
        event.target = request.target;
        event.property = property;
        event.time = request.time;
        XSendEvent(m_display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&event));
        XFlush(m_display);
    }

    // One format of the clipboard's owner, waited for a while; requests to us are served
    // meanwhile (the owner may ask us, as ours does when it checks what we hold). Each
    // conversion lands in a property of its own: on a loaded machine an answer may come after
    // we gave up on it, and must not pass for the answer to a later conversion.
    std::optional<Format> convert(Atom target)
    {
        const Atom property
            = XInternAtom(m_display, ("ZELK_TEST_AGENT_" + std::to_string(m_conversions++)).c_str(), False);
        XConvertSelection(m_display, m_clipboard, target, property, m_window, CurrentTime);
        XFlush(m_display);
        const Steady::time_point giveUp = Steady::now() + std::chrono::seconds(10);
        while (Steady::now() < giveUp) {
            XEvent event;
            // Takes out just the answers to our window. Other events, such as a change of owner,
            // stay queued for run().
            if (XCheckTypedWindowEvent(m_display, m_window, SelectionNotify, &event)) {
                const XSelectionEvent& answer = event.xselection;
                if (answer.property != None && answer.property != property) {
                    // A late answer to an abandoned conversion: its property is deleted, or the
                    // data would stay on our window.
                    XDeleteProperty(m_display, m_window, answer.property);
                    continue;
                }
                // A refusal names no property, so the target is all that tells a late refusal from
                // one meant for this conversion.
                if (answer.target != target)
                    continue;
                if (answer.property == None)
                    return std::nullopt;
                Atom type = None;
                int bits = 0;
                unsigned long items = 0;
                unsigned long after = 0;
                unsigned char* data = nullptr;
                // The length counts 4-byte units and is large enough for the whole property; True
                // deletes it once read. An incremental transfer is not followed but counts as a
                // format we could not get.
                if (XGetWindowProperty(m_display, m_window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type,
                                       &bits, &items, &after, &data)
                        != Success
                    || type == None || type == m_incr) {
                    if (data)
                        XFree(data);
                    return std::nullopt;
                }
                Format format;
                format.target = target;
                format.type = type;
                // Xlib returns 32-bit items as longs and 16-bit ones as shorts. Where a long has 8
                // bytes, three atoms take 24 bytes, and readClipboard() divides by the same size
                // to get three again.
                const size_t size = bits == 32 ? sizeof(long) : bits == 16 ? sizeof(short) : 1;
                format.data.assign(reinterpret_cast<const char*>(data), items * size);
                XFree(data);
                return format;
            }
            if (XCheckTypedEvent(m_display, SelectionRequest, &event)) {
                onRequest(event.xselectionrequest);
                continue;
            }
            // Waits at most 5 ms, so that the deadline is looked at again even when the owner
            // stays silent.
            pollfd display{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&display, 1, 5);
        }
        return std::nullopt;
    }

    // Asks for the list, then for each format in its order. A format that is refused, times out or
    // comes in increments is left out; with no usable list the result is empty. A silent owner
    // costs up to ten seconds per conversion.
    std::vector<Format> readClipboard()
    {
        std::vector<Format> contents;
        const std::optional<Format> list = convert(m_targets);
        if (!list || list->type != XA_ATOM)
            return contents;
        const auto* atoms = reinterpret_cast<const long*>(list->data.data());
        for (size_t i = 0; i < list->data.size() / sizeof(long); ++i) {
            const Atom target = Atom(atoms[i]);
            // These describe the selection or ask its owner to act; they hold no content to keep.
            const char* skipped[] = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS"};
            bool skip = false;
            for (const char* name : skipped)
                skip = skip || target == XInternAtom(m_display, name, False);
            if (skip)
                continue;
            if (std::optional<Format> format = convert(target))
                contents.push_back(std::move(*format));
        }
        return contents;
    }

    // Looks at UTF8_STRING alone. Empty text and no such format give the same result, so the
    // printed line then ends after its word and a space.
    std::string textOf(const std::vector<Format>& contents) const
    {
        for (const Format& format : contents) {
            if (format.target == m_utf8)
                return format.data;
        }
        return {};
    }

    Display* m_display;
    Window m_window;
    Atom m_clipboard;
    Atom m_targets;
    Atom m_incr;
    Atom m_utf8;
    Atom m_manager;
    Atom m_saveTargets;
    // No event has the type -1, so nothing matches before becomeManager() sets the real number.
    int m_fixesEvent = -1;
    int m_conversions = 0;
    // Filled on SAVE_TARGETS and held back from `served` until the owner is gone.
    std::vector<Format> m_saved;
    std::vector<Due> m_dueListings;
    std::vector<Endless> m_endless;
};

} // namespace

// Exits with 2 for wrong usage or no display, with 1 when the selection could not be had, and with
// 0 once standard input has closed.
int main(int argc, char** argv)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display || argc < 2) {
        std::fprintf(stderr, "usage: %s owner|manager ... (with DISPLAY set)\n", argv[0]);
        return 2;
    }
    Agent agent(display);
    const std::string role = argv[1];
    if (role == "owner") {
        // Options and formats may come in any order, each taking the word after it; a last word
        // without a partner is ignored. "UTF8_STRING 6d696e65" serves "mine" with UTF8_STRING as
        // both target and type.
        for (int i = 2; i < argc; ++i) {
            const std::string word = argv[i];
            if (word == "--list-after" && i + 1 < argc) {
                agent.listAfterMs = std::atoi(argv[++i]);
            } else if (word == "--endless" && i + 1 < argc) {
                agent.endless = XInternAtom(display, argv[++i], False);
            } else if (i + 1 < argc) {
                const Atom target = XInternAtom(display, argv[i], False);
                agent.served.push_back({target, target == XInternAtom(display, "STRING", False) ? XA_STRING : target,
                                        unhex(argv[++i])});
            }
        }
        // Taken only after all formats are in place, and announced after that, so a test that has
        // read "owner" can ask for any of them.
        if (!agent.takeClipboard())
            return 1;
        say("owner");
    } else if (role == "manager") {
        agent.manager = true;
        agent.takeBack = argc > 2 && std::strcmp(argv[2], "--take-back") == 0;
        if (!agent.becomeManager())
            return 1;
        say("manager");
    } else {
        return 2;
    }
    agent.run();
    XCloseDisplay(display);
    return 0;
}
