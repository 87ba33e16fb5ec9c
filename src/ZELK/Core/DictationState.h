#pragma once

#include <QString>

namespace zelk {

// The dictation's state as the controller publishes it and the capsule, the menu and the main
// window read it. `error` carries the message shown to the user; two errors are equal when
// their messages are equal text for text.
class DictationState {
public:
    enum Case {
        idle,
        starting,
        listening,
        finishing,
        error,
    };

    DictationState(Case value = idle)
        : m_case(value)
    {
    }

    static DictationState makeError(QString message) { return DictationState(error, std::move(message)); }

    Case value() const noexcept { return m_case; }
    // The error's message; empty for every other case.
    const QString& message() const noexcept { return m_message; }

    // starting, listening and finishing.
    bool isActive() const noexcept { return m_case == starting || m_case == listening || m_case == finishing; }
    // Every case but idle.
    bool showsHUD() const noexcept { return m_case != idle; }

    friend bool operator==(const DictationState& a, const DictationState& b)
    {
        return a.m_case == b.m_case && a.m_message == b.m_message;
    }

private:
    DictationState(Case value, QString message)
        : m_case(value)
        , m_message(std::move(message))
    {
    }

    Case m_case;
    QString m_message;
};

} // namespace zelk
