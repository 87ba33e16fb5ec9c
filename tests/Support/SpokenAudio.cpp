#include "SpokenAudio.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstring>

namespace zelk::test {

namespace {

bool runTool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

} // namespace

bool SpokenAudio::toolsPresent()
{
    return !QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty();
}

bool SpokenAudio::writeWav(const QString& sentence, const QString& path)
{
    return runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-s"), QStringLiteral("150"), QStringLiteral("-w"), path, sentence});
}

std::vector<float> SpokenAudio::samples(const QString& sentence, double silenceSeconds)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("spoken.wav"));
    QByteArray raw;
    if (!writeWav(sentence, wav)
        || !runTool(QStringLiteral("sox"),
                    {wav, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
                     QStringLiteral("-e"), QStringLiteral("floating-point"), QStringLiteral("-b"), QStringLiteral("32"),
                     QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-"), QStringLiteral("pad"),
                     QStringLiteral("0.3"), QString::number(silenceSeconds)},
                    &raw))
        return {};
    std::vector<float> out(std::size_t(raw.size()) / sizeof(float));
    std::memcpy(out.data(), raw.constData(), out.size() * sizeof(float));
    return out;
}

} // namespace zelk::test
