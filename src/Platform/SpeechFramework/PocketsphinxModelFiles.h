#pragma once

#include <QByteArrayView>
#include <QString>

namespace zelk {

// Cheap checks of an installed pocketsphinx model's files, made without loading a decoder:
// a model that passes them is worth offering, one that fails would only fail at the first
// dictation. Pure functions over the file system; any thread.
class PocketsphinxModelFiles {
public:
    PocketsphinxModelFiles() = delete;

    // How much of the model definition the check reads at most.
    static constexpr qsizetype kHeadSize = 64 * 1024;

    // Whether the acoustic model folder holds a readable model definition ("mdef") and the
    // non-empty parameter files the library loads: "means", "variances",
    // "transition_matrices", and "mixture_weights" or "sendump".
    static bool isCompleteAcousticModel(const QString& folder);

    // Whether the file at `path` reads as a model definition (see below).
    static bool isReadableModelDefinition(const QString& path);

    // Whether `head`, the first bytes of a file of `fileSize` bytes, starts a model
    // definition: the binary form ("BMDF" in either byte order, version 1) whose counts are
    // sane and whose tables fit in the file, or the text form ("0.3" and its six counts).
    static bool isModelDefinition(QByteArrayView head, qint64 fileSize);

    // Whether `path` is a regular file with at least one byte.
    static bool isNonEmptyFile(const QString& path);
};

} // namespace zelk
