#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace zelk {

// Our own two sounds, made in code: mono float samples at kSoundRate.
class SoundShapes {
public:
    SoundShapes() = delete;

    static constexpr unsigned kSoundRate = 48000;

    // A bright, short ping (a high sine with a fast decay).
    static const std::vector<float>& tink();
    // A soft, short pop (a falling low sine with a fast decay).
    static const std::vector<float>& pop();
    // The samples of "Tink" or "Pop"; none for any other name.
    static const std::vector<float>* named(const QString& name);
};

} // namespace zelk
