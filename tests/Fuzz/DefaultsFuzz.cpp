// The preferences file, which the user or another program may have edited. An entry that does
// not decode reads as missing, so that its key alone takes its default, and it is written back
// as it stood; only a file that is not a JSON object is moved aside. What reads must be written
// back (by the next change of any key) so that the second reading equals the first.

#include "FuzzTarget.h"
#include "QtFuzzEnvironment.h"

#include "Platform/Defaults/FileDefaults.h"
#include "ZELK/Settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using zelk::DefaultsValue;
using zelk::FileDefaults;
using zelk::fuzz::expect;

namespace {

const QString kWrittenKey = QStringLiteral("fuzz.written");

bool sameValue(const std::optional<DefaultsValue>& a, const std::optional<DefaultsValue>& b)
{
    if (a.has_value() != b.has_value() || (a && a->index() != b->index()))
        return false;
    if (!a)
        return true;
    if (const double* x = std::get_if<double>(&*a)) {
        const double y = std::get<double>(*b);
        return (std::isnan(*x) && std::isnan(y)) || *x == y;
    }
    return *a == *b;
}

// The kind an entry's "type" names; the entry must read as that kind or not at all.
std::optional<std::size_t> namedKind(const QJsonValue& entry)
{
    const QString type = entry.toObject().value(QLatin1String("type")).toString();
    if (type == QLatin1String("bool"))
        return 0;
    if (type == QLatin1String("int"))
        return 1;
    if (type == QLatin1String("double"))
        return 2;
    if (type == QLatin1String("string"))
        return 3;
    return std::nullopt;
}

// The settings read every preference through the kinds they expect; creating them over any
// file must work, whatever it holds.
void readSettings(FileDefaults& defaults)
{
    zelk::Settings settings(defaults);
    expect(settings.modelUnloadMinutes() == defaults.integer(QStringLiteral("modelUnloadMinutes")).value_or(15),
           "the unload minutes read otherwise than their stored integer or default");
    expect(settings.cleanupEnabled() == defaults.boolean(QStringLiteral("cleanupEnabled")).value_or(true),
           "clean-up reads otherwise than its stored Boolean or default");
    expect(settings.selectedInputUID() == defaults.string(QStringLiteral("selectedInputUID")),
           "the chosen microphone reads otherwise than its stored text");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    zelk::fuzz::prepareQtProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zelk::fuzz::beginQtInput();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString path = FileDefaults::standardPath();
    // Files set aside by earlier inputs would only slow the search for a free name.
    QDir(QFileInfo(path).absolutePath()).removeRecursively();
    zelk::fuzz::writeWholeFile(path, bytes);

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    const bool isObject = error.error == QJsonParseError::NoError && document.isObject();
    const QJsonObject root = document.object();

    FileDefaults first(path);
    if (!isObject) {
        expect(!QFileInfo::exists(path), "a file that is no JSON object was not set aside");
        expect(zelk::fuzz::readWholeFile(path + QStringLiteral(".corrupt"), "nothing was set aside") == bytes, "the file set aside is not the file");
        expect(!zelk::fuzz::fuzzLog().records().empty(), "setting a file aside was not logged");
    } else {
        expect(zelk::fuzz::readWholeFile(path, "a file that reads was moved or removed") == bytes, "reading the file changed it");
        for (auto it = root.begin(); it != root.end(); ++it) {
            const std::optional<DefaultsValue> value = first.object(it.key());
            if (value)
                expect(namedKind(it.value()) == value->index(), "an entry reads as another kind than its type names");
        }
    }

    readSettings(first);

    // The next change of any key writes the file back; the second reading must equal the first.
    first.set(kWrittenKey, true);
    const QByteArray written = zelk::fuzz::readWholeFile(path, "setting a key wrote no file");
    QJsonParseError writtenError{};
    const QJsonDocument rewritten = QJsonDocument::fromJson(written, &writtenError);
    expect(writtenError.error == QJsonParseError::NoError && rewritten.isObject(), "the written file is no JSON object");
    FileDefaults second(path);
    expect(sameValue(second.object(kWrittenKey), DefaultsValue(true)), "the key just set does not read back");
    const QJsonObject kept = rewritten.object();
    for (auto it = root.begin(); isObject && it != root.end(); ++it) {
        if (it.key() == kWrittenKey)
            continue;
        expect(sameValue(second.object(it.key()), first.object(it.key())), "a preference reads otherwise after a rewrite");
        expect(kept.contains(it.key()), "a rewrite dropped an entry, read or not");
        if (!first.object(it.key()))
            expect(kept.value(it.key()) == it.value(), "an entry that did not read was not written back as it stood");
    }
    for (auto it = kept.begin(); it != kept.end(); ++it)
        expect(it.key() == kWrittenKey || (isObject && root.contains(it.key())), "a rewrite added an entry");
    return 0;
}
