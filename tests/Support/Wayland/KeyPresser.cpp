// The tests' keyboard in the headless KWin session: presses and releases keys through KWin's
// fake input protocol, as a user at the keyboard would, whatever window has the focus.
//
//   zelk_test_key_presser <word>...   runs the words, then quits
//   zelk_test_key_presser             runs the words of each line of standard input and
//                                     answers each line with "done" (or "error ...")
//
// The words: "press <key code>..." presses the keys in order, "release <key code>..." releases
// them in order, "tap <key code>..." presses them in order and releases them in reverse (a
// chord), "wait <ms>" sleeps. Key codes are Linux input codes (29 left Ctrl, 56 left Alt,
// 32 D, 47 V). Keys it holds stay held between lines, and are released when it quits.
//
// KWin offers the protocol only to a program that a desktop entry of the session names with
// X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input (the kwin fixture writes one for this program).

#include "fake-input-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Globals {
    org_kde_kwin_fake_input* fakeInput = nullptr;
};

void announce(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    auto* globals = static_cast<Globals*>(data);
    // keyboard_key came with version 4.
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
        globals->fakeInput = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
    }
}

void withdraw(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {announce, withdraw};

class Keyboard {
public:
    Keyboard(wl_display* display, org_kde_kwin_fake_input* fakeInput)
        : m_display(display)
        , m_fakeInput(fakeInput)
    {
    }

    // Runs the words; false with a message in `error` when they do not parse or the
    // compositor went away.
    bool run(const std::vector<std::string>& words, std::string& error)
    {
        std::string verb;
        for (const std::string& word : words) {
            if (word == "press" || word == "release" || word == "tap" || word == "wait") {
                if (!finishVerb(verb, error))
                    return false;
                verb = word;
                continue;
            }
            char* end = nullptr;
            const unsigned long value = std::strtoul(word.c_str(), &end, 10);
            if (verb.empty() || word.empty() || *end != '\0' || value > 100000) {
                error = "unexpected word '" + word + "'";
                return false;
            }
            if (verb == "wait") {
                if (!flush(error))
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(value));
            } else {
                m_pending.push_back(uint32_t(value));
            }
        }
        return finishVerb(verb, error) && flush(error);
    }

    // Lets go of every key still held.
    void releaseAll()
    {
        std::string ignored;
        while (!m_held.empty())
            key(m_held.back(), false);
        flush(ignored);
    }

private:
    bool finishVerb(const std::string& verb, std::string& error)
    {
        if ((verb == "press" || verb == "release" || verb == "tap") && m_pending.empty()) {
            error = "'" + verb + "' names no key";
            return false;
        }
        if (verb == "press" || verb == "tap") {
            for (uint32_t code : m_pending)
                key(code, true);
        }
        if (verb == "tap")
            std::reverse(m_pending.begin(), m_pending.end());
        if (verb == "release" || verb == "tap") {
            for (uint32_t code : m_pending)
                key(code, false);
        }
        m_pending.clear();
        return true;
    }

    void key(uint32_t code, bool pressed)
    {
        org_kde_kwin_fake_input_keyboard_key(m_fakeInput, code,
                                             pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        std::erase(m_held, code);
        if (pressed)
            m_held.push_back(code);
    }

    // A round trip: the compositor has handled every key sent before it returns.
    bool flush(std::string& error)
    {
        if (wl_display_roundtrip(m_display) < 0) {
            error = "lost the compositor";
            return false;
        }
        return true;
    }

    wl_display* m_display;
    org_kde_kwin_fake_input* m_fakeInput;
    std::vector<uint32_t> m_pending;
    std::vector<uint32_t> m_held;
};

} // namespace

int main(int argc, char** argv)
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "key presser: cannot connect to the Wayland display\n");
        return 1;
    }
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &globals);
    wl_display_roundtrip(display);
    if (!globals.fakeInput) {
        std::fprintf(stderr, "key presser: the compositor offers no org_kde_kwin_fake_input (version 4) to this "
                             "program; is it named by a desktop entry with X-KDE-Wayland-Interfaces?\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(globals.fakeInput, "ZELK tests", "presses keys for the tests");

    Keyboard keyboard(display, globals.fakeInput);
    int status = 0;
    std::string error;
    if (argc > 1) {
        if (!keyboard.run(std::vector<std::string>(argv + 1, argv + argc), error)) {
            std::fprintf(stderr, "key presser: %s\n", error.c_str());
            status = 1;
        }
    } else {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream stream(line);
            std::vector<std::string> words{std::istream_iterator<std::string>(stream), {}};
            if (keyboard.run(words, error)) {
                std::printf("done\n");
            } else {
                std::printf("error %s\n", error.c_str());
                status = 1;
            }
            std::fflush(stdout);
        }
    }
    keyboard.releaseAll();
    org_kde_kwin_fake_input_destroy(globals.fakeInput);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return status;
}
