/*
 * Turns the fields of a scripted model into GGUF metadata, which writeTo() then puts into a file.
 * The architecture's name is both a value and the prefix of the model's own keys, so changing it
 * renames those keys too.
 */
#include "ScriptedModel.h"

#include <stdexcept>

namespace zelk::test {

GgufWriter ScriptedModel::writer() const
{
    GgufWriter writer;
    writer.addString("general.architecture", architecture);
    writer.addString("general.name", "scripted test model");
    writer.addUInt32("general.alignment", 32);
    // Unset leaves the key out, while an empty list is still passed on.
    if (languages)
        writer.addStringArray(architecture + ".languages", *languages);
    if (backend)
        writer.addString(architecture + ".backend", *backend);
    writer.addInt32Array("tokenizer.ggml.token_type", {1, 2, 3});
    if (!steps.empty()) {
        // Three parallel arrays: index i in each belongs to step i, so they must stay equally
        // long.
        std::vector<std::uint64_t> samples;
        std::vector<std::string> committed;
        std::vector<std::string> tentative;
        for (const auto& step : steps) {
            samples.push_back(step.samples);
            committed.push_back(step.committed);
            tentative.push_back(step.tentative);
        }
        writer.addUInt64Array(architecture + ".steps.samples", samples);
        writer.addStringArray(architecture + ".steps.committed", committed);
        writer.addStringArray(architecture + ".steps.tentative", tentative);
    }
    writer.addFloat32("general.quality", 0.5f);
    return writer;
}

std::string ScriptedModel::writeTo(const std::string& path) const
{
    if (!writer().writeTo(path))
        throw std::runtime_error("cannot write the model file " + path);
    return path;
}

} // namespace zelk::test
