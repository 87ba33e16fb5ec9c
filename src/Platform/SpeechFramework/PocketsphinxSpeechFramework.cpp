/*
 * Answers what the speech engine can do by scanning the model root anew at each question, so no
 * list of models is kept between calls. A folder becomes a model when its name, its files and the
 * configuration check all pass; a lookup by locale then goes through that same list. Analyses,
 * preloading and teaching take the model found to one shared decoder per acoustic model folder.
 * The table of decoders is the only state that changes after construction, and its mutex guards
 * it.
 */
#include "PocketsphinxSpeechFramework.h"

#include "PocketsphinxAnalyzer.h"
#include "PocketsphinxDecoder.h"
#include "PocketsphinxModelFiles.h"
#include "SpeechFrameworkError.h"
#include "Platform/Log/Log.h"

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
    // The preferred name wins without being shown to `accept`; the filter applies only to the
    // fallbacks.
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
    // "en-us" passes, while "en_US" fails on its underscore and the folder is skipped.
    if (!tag.match(name).hasMatch())
        return std::nullopt;

    QString acoustic;
    const QString sameName = folder.filePath(name);
    // The subfolder named like the model comes first, as in "en-us/en-us/mdef"; otherwise the
    // first subfolder in name order that has an "mdef" serves, so the choice is the same at each
    // scan.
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
    // This has to come before the file checks: with an empty acoustic folder they would look for
    // "/means" and the like in the file system's root.
    if (acoustic.isEmpty() || dictionary.isEmpty() || languageModel.isEmpty())
        return std::nullopt;
    // Broken files would pass the library's configuration check and fail only when a
    // decoder loads them, at the first dictation.
    if (!PocketsphinxModelFiles::isNonEmptyFile(dictionary) || !PocketsphinxModelFiles::isNonEmptyFile(languageModel)
        || !PocketsphinxModelFiles::isCompleteAcousticModel(acoustic))
        return std::nullopt;
    return PocketsphinxSpeechFramework::Model{Locale(Locale(name).bcp47()), acoustic, dictionary, languageModel};
}

// Models come from the system's packages, which the application cannot install.
class PackageInstallationRequest final : public AssetInstallationRequest {
public:
    explicit PackageInstallationRequest(QString reason)
        : m_reason(std::move(reason))
    {
    }
    Task<void> downloadAndInstall() override
    {
        throw SpeechFrameworkError(m_reason);
        // Never reached, but it makes the function a coroutine: the error then passes through the
        // task instead of leaving the call itself.
        co_return;
    }

private:
    QString m_reason;
};

} // namespace

// An empty `check` is replaced here, so m_check can be called without a test. The condition is
// evaluated before the move, so `check` is still whole when it is tested.
PocketsphinxSpeechFramework::PocketsphinxSpeechFramework(QString modelRoot, ConfigurationCheck check)
    : m_modelRoot(std::move(modelRoot))
    , m_check(check ? std::move(check) : ConfigurationCheck(libraryAccepts))
{
}

// Each call reads the disk and checks each candidate again, so a package installed while the
// process runs is found at the next call. A missing root gives an empty list. The configuration
// check runs last, only for folders whose files have passed.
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

// Looks at the language alone and not at the disk: "en-GB" gives en-US even when no model is
// installed, so a caller that needs the model must still ask modelFor().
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

Task<QList<Locale>> PocketsphinxSpeechFramework::installedLocales()
{
    co_return supportedLocales();
}

// Compares whole tags and maps no equivalents: with only "en-us" installed, en-US finds it and
// en-GB finds nothing.
std::optional<PocketsphinxSpeechFramework::Model> PocketsphinxSpeechFramework::modelFor(const Locale& locale) const
{
    const QString tag = locale.bcp47().toLower();
    for (const Model& model : installedModels()) {
        if (model.locale.bcp47().toLower() == tag)
            return model;
    }
    return std::nullopt;
}

Task<std::optional<AudioFormat>> PocketsphinxSpeechFramework::bestAvailableAudioFormat(
    const SpeechTranscriber& compatibleWith)
{
    // A transcriber may be made for the user's own locale; its equivalent decides.
    for (const Locale& locale : compatibleWith.selectedLocales()) {
        const std::optional<Locale> equivalent = supportedLocale(locale);
        // One locale without an equivalent or an installed model settles the answer for the whole
        // transcriber.
        if (!equivalent || !modelFor(*equivalent))
            co_return std::nullopt;
    }
    co_return audioFormat();
}

Task<std::shared_ptr<AssetInstallationRequest>> PocketsphinxSpeechFramework::assetInstallationRequest(
    const SpeechTranscriber& supporting)
{
    QStringList packages;
    for (const Locale& locale : supporting.selectedLocales()) {
        if (!modelFor(locale))
            packages << modelPackage(locale);
    }
    // Null means that nothing is missing; otherwise a single request names the packages of all
    // missing locales.
    if (packages.isEmpty())
        co_return nullptr;
    co_return std::make_shared<PackageInstallationRequest>(
        QStringLiteral("ZELK cannot install system packages: install %1 with the system's package manager.")
            .arg(packages.join(QStringLiteral(", "))));
}

std::shared_ptr<PocketsphinxDecoder> PocketsphinxSpeechFramework::decoderFor(const Model& model)
{
    // The lock covers both lookup and creation, so two threads asking at once get the same
    // decoder. `slot` refers into the hash and must not be used after the lock is released;
    // callers get their own shared pointer.
    std::lock_guard lock(m_decodersMutex);
    std::shared_ptr<PocketsphinxDecoder>& slot = m_decoders[model.acousticModel];
    if (!slot)
        slot = std::make_shared<PocketsphinxDecoder>(model.acousticModel, model.dictionary, model.languageModel);
    return slot;
}

std::shared_ptr<SpeechAnalyzer> PocketsphinxSpeechFramework::makeAnalyzer(std::shared_ptr<SpeechTranscriber> module)
{
    std::shared_ptr<PocketsphinxDecoder> decoder;
    // Only the first selected locale chooses the decoder. value(0) gives a default locale for an
    // empty list instead of failing, and without a matching model the analyzer is made with a null
    // decoder.
    if (const std::optional<Model> model = modelFor(module->selectedLocales().value(0)))
        decoder = decoderFor(*model);
    return std::make_shared<PocketsphinxAnalyzer>(std::move(decoder), std::move(module));
}

Task<void> PocketsphinxSpeechFramework::prepare(Locale locale)
{
    const std::optional<Model> model = modelFor(locale);
    if (!model)
        co_return;
    try {
        // Called directly and not queued, since load() may run on any thread; the calling thread
        // is held until the model is loaded.
        decoderFor(*model)->load();
    } catch (const SpeechFrameworkError&) {
        // The first analysis loads it again and reports the failure.
    }
}

void PocketsphinxSpeechFramework::teach(const Locale& locale, const QStringList& phrases)
{
    const std::optional<Model> model = modelFor(locale);
    if (!model)
        return;
    const std::shared_ptr<PocketsphinxDecoder> decoder = decoderFor(*model);
    // The task holds its own reference to the decoder and its own copy of the phrases, as it may
    // run after this call has returned. Errors are caught inside it because no caller is waiting
    // for them there.
    decoder->thread().enqueue([decoder, phrases] {
        try {
            decoder->teach(phrases);
        } catch (const SpeechFrameworkError&) {
            // The first analysis with these phrases teaches them.
        }
    });
}

void PocketsphinxSpeechFramework::unloadModels()
{
    // The lock is held only while the tasks are queued, so memory may be freed after this returns.
    // The decoders stay in the table, ready to load again; one that has an owner returns false and
    // logs nothing.
    std::lock_guard lock(m_decodersMutex);
    for (const std::shared_ptr<PocketsphinxDecoder>& decoder : std::as_const(m_decoders)) {
        decoder->thread().enqueue([decoder] {
            if (decoder->unload())
                Log::speech().info("speech recogniser's model unloaded after idle timeout");
        });
    }
}

AudioFormat PocketsphinxSpeechFramework::audioFormat()
{
    return AudioFormat{16000, 1, AudioFormat::SampleType::float32, true};
}

QString PocketsphinxSpeechFramework::modelPackage(const Locale& locale)
{
    return QStringLiteral("pocketsphinx-") + locale.bcp47().toLower();
}

QString PocketsphinxSpeechFramework::standardModelRoot()
{
    return QStringLiteral("/usr/share/pocketsphinx/model");
}

bool PocketsphinxSpeechFramework::libraryAccepts(const Model& model)
{
    // The encoded paths are named variables because the library is given bare pointers into them,
    // which must stay valid throughout the call.
    const QByteArray hmm = QFile::encodeName(model.acousticModel);
    const QByteArray dict = QFile::encodeName(model.dictionary);
    const QByteArray lm = QFile::encodeName(model.languageModel);
    // The null first argument asks for a new configuration, which is therefore freed here. The
    // closing null pointer ends the variable argument list; without it the library would read past
    // the last path.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict", dict.constData(), "-lm",
                                   lm.constData(), static_cast<const char*>(nullptr));
    if (!config)
        return false;
    cmd_ln_free_r(config);
    return true;
}

} // namespace zelk
