#pragma once

#include "SpeechFramework.h"

#include <QString>

#include <functional>

namespace zelk {

// The system speech engine as pocketsphinx with its installed models. Each model is a folder
// named by its locale under the model root ("en-us"), holding the acoustic model (a folder
// with "mdef"), a pronunciation dictionary ("*.dict") and a language model ("*.lm.bin").
// The engine is available when at least one installed model is complete (its files present,
// not empty, the model definition readable; see PocketsphinxModelFiles) and accepted by the
// library's configuration; its supported locales are those models' locales. Every English
// locale has en-US as its equivalent; other languages have none.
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

    // The complete, accepted models under the model root, in folder-name order.
    QList<Model> installedModels() const;

    // /usr/share/pocketsphinx/model
    static QString standardModelRoot();
    // The library's own check: builds (and frees) a decoder configuration for the model.
    static bool libraryAccepts(const Model& model);

private:
    QString m_modelRoot;
    ConfigurationCheck m_check;
};

} // namespace zelk
