#pragma once

#include <QString>

namespace zelk {

// The short sounds the application plays: "Tink" when listening starts and "Pop" after the
// text is inserted. Any thread.
class SystemSound {
public:
    virtual ~SystemSound() = default;

    // Starts playing the sound called `name` on the default output and returns at once,
    // without waiting for it to be heard; an unknown name plays nothing. Whether it is heard
    // is not reported; the result says whether such a sound exists.
    virtual bool play(const QString& name) = 0;

    // This system's sounds, unless a test installed others with setShared().
    static SystemSound& shared();
    static void setShared(SystemSound* sound);
};

} // namespace zelk
