#pragma once

#include "GgufWriter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelk::test {

// A model file for the transcription library's scripted architecture: the languages it
// accepts, the backend name it reports and the texts it reports once given numbers of samples
// have been fed. Written with a few unrelated metadata entries around, as real files have.
struct ScriptedModel {
    struct Step {
        std::uint64_t samples;
        std::string committed;
        std::string tentative;
    };

    std::string architecture = "zelk-script";
    std::optional<std::vector<std::string>> languages = std::vector<std::string>{"en", "de"};
    std::optional<std::string> backend = std::string("cpu");
    std::vector<Step> steps;

    GgufWriter writer() const;
    // Writes the file; returns `path`. Throws std::runtime_error when it cannot be written.
    std::string writeTo(const std::string& path) const;
};

} // namespace zelk::test
