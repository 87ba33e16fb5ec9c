#include "PocketsphinxSpeechFramework.h"

#include "PocketsphinxModelFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <pocketsphinx.h>

namespace zelk {

namespace {

// The preferred file among `candidates` (names in `dir`): `preferred` when present, else the
// first in name order that `accept` takes.
QString pick(const QDir& dir, const QStringList& filters, const QString& preferred,
             const std::function<bool(const QString&)>& accept)
{
    const QStringList names = dir.entryList(filters, QDir::Files | QDir::Readable, QDir::Name);
    if (names.contains(preferred))
        return dir.filePath(preferred);
    for (const QString& name : names) {
        if (accept(name))
            return dir.filePath(name);
    }
    return {};
}

std::optional<PocketsphinxSpeechFramework::Model> readModel(const QDir& folder)
{
    const QString name = folder.dirName();
    // Folder names are locale tags; anything else is not a model.
    static const QRegularExpression tag(QStringLiteral("^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})*$"));
    if (!tag.match(name).hasMatch())
        return std::nullopt;

    QString acoustic;
    const QString sameName = folder.filePath(name);
    if (QFileInfo(sameName + QStringLiteral("/mdef")).isFile()) {
        acoustic = sameName;
    } else {
        for (const QString& sub : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            if (QFileInfo(folder.filePath(sub) + QStringLiteral("/mdef")).isFile()) {
                acoustic = folder.filePath(sub);
                break;
            }
        }
    }
    const QString dictionary = pick(folder, {QStringLiteral("*.dict")}, QStringLiteral("cmudict-") + name
                                        + QStringLiteral(".dict"),
                                    [](const QString&) { return true; });
    // The phonetic language model ("…-phone.lm.bin") is for phoneme decoding, not words.
    const QString languageModel = pick(folder, {QStringLiteral("*.lm.bin")}, name + QStringLiteral(".lm.bin"),
                                       [](const QString& file) { return !file.contains(QLatin1String("-phone")); });
    if (acoustic.isEmpty() || dictionary.isEmpty() || languageModel.isEmpty())
        return std::nullopt;
    // Broken files would pass the library's configuration check and fail only when a
    // decoder loads them, at the first dictation.
    if (!PocketsphinxModelFiles::isNonEmptyFile(dictionary) || !PocketsphinxModelFiles::isNonEmptyFile(languageModel)
        || !PocketsphinxModelFiles::isCompleteAcousticModel(acoustic))
        return std::nullopt;
    return PocketsphinxSpeechFramework::Model{Locale(Locale(name).bcp47()), acoustic, dictionary, languageModel};
}

} // namespace

PocketsphinxSpeechFramework::PocketsphinxSpeechFramework(QString modelRoot, ConfigurationCheck check)
    : m_modelRoot(std::move(modelRoot))
    , m_check(check ? std::move(check) : ConfigurationCheck(libraryAccepts))
{
}

QList<PocketsphinxSpeechFramework::Model> PocketsphinxSpeechFramework::installedModels() const
{
    QList<Model> models;
    const QDir root(m_modelRoot);
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        std::optional<Model> model = readModel(QDir(root.filePath(name)));
        if (model && m_check(*model))
            models.append(std::move(*model));
    }
    return models;
}

bool PocketsphinxSpeechFramework::isAvailable() const
{
    return !installedModels().isEmpty();
}

std::optional<Locale> PocketsphinxSpeechFramework::supportedLocale(const Locale& equivalentTo) const
{
    if (equivalentTo.languageCode() == QLatin1String("en"))
        return Locale(QStringLiteral("en-US"));
    return std::nullopt;
}

QList<Locale> PocketsphinxSpeechFramework::supportedLocales() const
{
    QList<Locale> locales;
    for (const Model& model : installedModels())
        locales.append(model.locale);
    return locales;
}

QString PocketsphinxSpeechFramework::standardModelRoot()
{
    return QStringLiteral("/usr/share/pocketsphinx/model");
}

bool PocketsphinxSpeechFramework::libraryAccepts(const Model& model)
{
    const QByteArray hmm = QFile::encodeName(model.acousticModel);
    const QByteArray dict = QFile::encodeName(model.dictionary);
    const QByteArray lm = QFile::encodeName(model.languageModel);
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict", dict.constData(), "-lm",
                                   lm.constData(), static_cast<const char*>(nullptr));
    if (!config)
        return false;
    cmd_ln_free_r(config);
    return true;
}

} // namespace zelk
