#include "PocketsphinxModelFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <array>
#include <optional>

namespace zelk {

namespace {

// The binary form: a 4-byte mark, the format version, the length of a format description
// text, that text, then ten 32-bit counts, then the tables they size.
constexpr qsizetype kPreambleSize = 12;
constexpr int kCountCount = 10;
enum Count { nCiphone, nPhone, nEmitState, nCiSen, nSen, nTmat, nSseq, nCtx, nCdTree, sil };

std::optional<qint32> int32At(QByteArrayView bytes, qsizetype offset, bool bigEndian)
{
    if (offset < 0 || offset > bytes.size() - 4)
        return std::nullopt;
    quint32 value = 0;
    for (int i = 0; i < 4; ++i) {
        const quint32 byte = static_cast<quint8>(bytes[offset + (bigEndian ? i : 3 - i)]);
        value = (value << 8) | byte;
    }
    return static_cast<qint32>(value);
}

bool isBinaryModelDefinition(QByteArrayView head, qint64 fileSize)
{
    bool bigEndian = false;
    if (head.startsWith("BMDF"))
        bigEndian = false;
    else if (head.startsWith("FDMB"))
        bigEndian = true;
    else
        return false;
    const std::optional<qint32> version = int32At(head, 4, bigEndian);
    const std::optional<qint32> descriptionLength = int32At(head, 8, bigEndian);
    if (version != 1 || !descriptionLength || *descriptionLength < 0)
        return false;

    const qint64 countsAt = kPreambleSize + qint64(*descriptionLength);
    if (countsAt + 4 * kCountCount > head.size())
        return false;
    std::array<qint64, kCountCount> n{};
    for (int i = 0; i < kCountCount; ++i) {
        const qint32 value = *int32At(head, qsizetype(countsAt) + 4 * i, bigEndian);
        if (value < 0)
            return false;
        n[i] = value;
    }
    if (n[nCiphone] == 0 || n[nPhone] < n[nCiphone] || n[nCiSen] == 0 || n[nSen] < n[nCiSen] || n[nTmat] == 0
        || n[nSseq] == 0 || n[sil] >= n[nCiphone])
        return false;

    // The tables after the counts: a name and its terminating zero per base phone, the
    // context tree (8 bytes a node), the phones (12 bytes each) and the state sequences
    // (2 bytes a state, or at least a length byte each where phones differ in length).
    const qint64 sequences = n[nEmitState] > 0 ? 2 * n[nSseq] * n[nEmitState] : n[nSseq];
    const qint64 least = countsAt + 4 * kCountCount + 2 * n[nCiphone] + 8 * n[nCdTree] + 12 * n[nPhone] + sequences;
    return least <= fileSize;
}

bool isTextModelDefinition(QByteArrayView head)
{
    // "0.3", then "<count> n_base", "n_tri", "n_state_map", "n_tied_state", "n_tied_ci_state"
    // and "n_tied_tmat", each on its own line; "#" starts a comment line.
    static const std::array<QByteArrayView, 6> names = {"n_base",       "n_tri",           "n_state_map",
                                                        "n_tied_state", "n_tied_ci_state", "n_tied_tmat"};
    std::array<qint64, 6> counts{};
    int found = -1; // -1 until the version line
    for (const QByteArray& rawLine : QByteArray::fromRawData(head.data(), head.size()).split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (found < 0) {
            if (line != "0.3")
                return false;
            found = 0;
            continue;
        }
        const QList<QByteArray> fields = line.simplified().split(' ');
        bool ok = false;
        const qint64 count = fields.size() == 2 ? fields[0].toLongLong(&ok) : 0;
        if (!ok || count < 0 || fields[1] != names[size_t(found)])
            return false;
        counts[size_t(found)] = count;
        if (++found == int(names.size()))
            break;
    }
    if (found != int(names.size()))
        return false;
    const qint64 base = counts[0], stateMap = counts[2], tiedState = counts[3], tiedCiState = counts[4],
                 tiedTmat = counts[5];
    return base > 0 && stateMap > 0 && tiedCiState > 0 && tiedState >= tiedCiState && tiedTmat > 0;
}

} // namespace

bool PocketsphinxModelFiles::isModelDefinition(QByteArrayView head, qint64 fileSize)
{
    if (fileSize <= 0 || head.isEmpty())
        return false;
    return isBinaryModelDefinition(head, fileSize) || isTextModelDefinition(head);
}

bool PocketsphinxModelFiles::isReadableModelDefinition(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(kHeadSize);
    return isModelDefinition(head, file.size());
}

bool PocketsphinxModelFiles::isNonEmptyFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

bool PocketsphinxModelFiles::isCompleteAcousticModel(const QString& folder)
{
    const auto file = [&folder](const char* name) { return folder + u'/' + QLatin1String(name); };
    return isNonEmptyFile(file("means")) && isNonEmptyFile(file("variances"))
        && isNonEmptyFile(file("transition_matrices"))
        && (isNonEmptyFile(file("mixture_weights")) || isNonEmptyFile(file("sendump")))
        && isReadableModelDefinition(file("mdef"));
}

} // namespace zelk
