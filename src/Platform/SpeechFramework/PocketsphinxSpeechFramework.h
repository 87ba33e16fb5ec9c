#pragma once

#include "SpeechFramework.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace zelk {

class PocketsphinxDecoder;

// The system speech engine as pocketsphinx with its installed models. Each model is a folder
// named by its locale under the model root ("en-us"), holding the acoustic model (a folder
// with "mdef"), a pronunciation dictionary ("*.dict") and a language model ("*.lm.bin").
// The engine is available when at least one installed model is complete (its files present,
// not empty, the model definition readable; see PocketsphinxModelFiles) and accepted by the
// library's configuration; its supported locales are those models' locales. Every English
// locale has en-US as its equivalent; other languages have none.
//
// Recognition: 16 kHz mono 32-bit float audio (converted to 16-bit samples for the library),
// decoded on the decoder's own thread by one decoder per model, loaded by prepare() or else at
// the first analysis, and kept for the process (see PocketsphinxDecoder, PocketsphinxAnalyzer). Models come from
// the system's packages: an installation request exists only when the model of a locale is
// missing, and it fails with the name of the package to install. The recognition context's
// phrases are made likely for the analysis's utterances (see PocketsphinxDecoder::usePhrases()).
class PocketsphinxSpeechFramework final : public SpeechFramework {
public:
    struct Model {
        Locale locale;
        QString acousticModel;
        QString dictionary;
        QString languageModel;
    };
    // Whether the library accepts a configuration for `model`; must not throw.
    using ConfigurationCheck = std::function<bool(const Model& model)>;

    explicit PocketsphinxSpeechFramework(QString modelRoot, ConfigurationCheck check = {});

    bool isAvailable() const override;
    std::optional<Locale> supportedLocale(const Locale& equivalentTo) const override;
    QList<Locale> supportedLocales() const override;
    Task<QList<Locale>> installedLocales() override;
    Task<std::optional<AudioFormat>> bestAvailableAudioFormat(const SpeechTranscriber& compatibleWith) override;
    Task<std::shared_ptr<AssetInstallationRequest>> assetInstallationRequest(
        const SpeechTranscriber& supporting) override;
    std::shared_ptr<SpeechAnalyzer> makeAnalyzer(std::shared_ptr<SpeechTranscriber> module) override;
    // Loads the decoder of the locale's model on the calling thread (callers keep it off the
    // main actor).
    Task<void> prepare(Locale locale) override;
    // The decoder of the locale's model keeps the phrases and teaches their words whenever its
    // model is loaded (see PocketsphinxDecoder::teach()).
    void teach(const Locale& locale, const QStringList& phrases) override;
    // Each decoder frees its model on its own thread, unless a dictation has it.
    void unloadModels() override;

    // 16 kHz, one channel, 32-bit float, interleaved: what the models here are made for.
    static AudioFormat audioFormat();
    // The system package that installs the model of `locale` ("pocketsphinx-en-us").
    static QString modelPackage(const Locale& locale);

    // The complete, accepted models under the model root, in folder-name order.
    QList<Model> installedModels() const;

    // /usr/share/pocketsphinx/model
    static QString standardModelRoot();
    // The library's own check: builds (and frees) a decoder configuration for the model.
    static bool libraryAccepts(const Model& model);

private:
    // The installed model for `locale`, compared by BCP-47 tag ignoring case.
    std::optional<Model> modelFor(const Locale& locale) const;
    // The process's decoder for `model`, made (not loaded) at the first call.
    std::shared_ptr<PocketsphinxDecoder> decoderFor(const Model& model);

    QString m_modelRoot;
    ConfigurationCheck m_check;
    std::mutex m_decodersMutex;
    // One decoder per model folder, kept for the framework's life.
    QHash<QString, std::shared_ptr<PocketsphinxDecoder>> m_decoders;
};

} // namespace zelk
