#include "Platform/SpeechFramework/PocketsphinxSpeechFramework.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace zelk {
namespace {

void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

QStringList tags(const QList<Locale>& locales)
{
    QStringList out;
    for (const Locale& locale : locales)
        out << locale.bcp47();
    return out;
}

class PocketsphinxModels : public ::testing::Test {
protected:
    QTemporaryDir root;

    // A model folder laid out as Debian's pocketsphinx-en-us installs it.
    void installModel(const QString& name)
    {
        const QString folder = root.filePath(name);
        touch(folder + QLatin1Char('/') + name + QStringLiteral("/mdef"));
        touch(folder + QStringLiteral("/cmudict-") + name + QStringLiteral(".dict"));
        touch(folder + QLatin1Char('/') + name + QStringLiteral(".lm.bin"));
        touch(folder + QLatin1Char('/') + name + QStringLiteral("-phone.lm.bin"));
    }
};

TEST_F(PocketsphinxModels, AvailableWithACompleteAcceptedModelOnly)
{
    PocketsphinxSpeechFramework framework(root.path());
    EXPECT_FALSE(framework.isAvailable());
    EXPECT_TRUE(framework.supportedLocales().isEmpty());

    // Incomplete folders: no acoustic model, no dictionary, only a phonetic language model,
    // and a name that is no locale tag.
    touch(root.filePath(QStringLiteral("fr-fr/cmudict-fr-fr.dict")));
    touch(root.filePath(QStringLiteral("fr-fr/fr-fr.lm.bin")));
    touch(root.filePath(QStringLiteral("de-de/de-de/mdef")));
    touch(root.filePath(QStringLiteral("de-de/de-de.lm.bin")));
    touch(root.filePath(QStringLiteral("es-es/es-es/mdef")));
    touch(root.filePath(QStringLiteral("es-es/es.dict")));
    touch(root.filePath(QStringLiteral("es-es/es-es-phone.lm.bin")));
    touch(root.filePath(QStringLiteral("not a model/x/mdef")));
    EXPECT_FALSE(framework.isAvailable());

    installModel(QStringLiteral("en-us"));
    EXPECT_TRUE(framework.isAvailable());
    EXPECT_EQ(tags(framework.supportedLocales()), QStringList{QStringLiteral("en-US")});

    const auto models = framework.installedModels();
    ASSERT_EQ(models.size(), 1);
    EXPECT_EQ(models[0].acousticModel, root.filePath(QStringLiteral("en-us/en-us")));
    EXPECT_EQ(models[0].dictionary, root.filePath(QStringLiteral("en-us/cmudict-en-us.dict")));
    EXPECT_EQ(models[0].languageModel, root.filePath(QStringLiteral("en-us/en-us.lm.bin")));
}

TEST_F(PocketsphinxModels, AModelTheLibraryRefusesDoesNotCount)
{
    installModel(QStringLiteral("en-us"));
    installModel(QStringLiteral("ru-ru"));
    QStringList checked;
    PocketsphinxSpeechFramework framework(root.path(), [&checked](const PocketsphinxSpeechFramework::Model& model) {
        checked << model.locale.bcp47();
        return model.locale.bcp47() != QLatin1String("en-US");
    });
    EXPECT_EQ(tags(framework.supportedLocales()), QStringList{QStringLiteral("ru-RU")});
    EXPECT_EQ(checked, (QStringList{QStringLiteral("en-US"), QStringLiteral("ru-RU")}));

    PocketsphinxSpeechFramework refusing(root.path(), [](const PocketsphinxSpeechFramework::Model&) { return false; });
    EXPECT_FALSE(refusing.isAvailable());
}

TEST(PocketsphinxEquivalent, EveryEnglishLocaleMapsToUsEnglish)
{
    PocketsphinxSpeechFramework framework(QStringLiteral("/nonexistent"));
    struct Row {
        const char* identifier;
        std::optional<QString> equivalent;
    };
    const Row rows[] = {
        {"en_US", QStringLiteral("en-US")}, {"en_GB", QStringLiteral("en-US")}, {"en", QStringLiteral("en-US")},
        {"en-Latn-IN", QStringLiteral("en-US")}, {"ru_RU", std::nullopt},  {"de", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        const std::optional<Locale> equivalent = framework.supportedLocale(Locale(QString::fromLatin1(row.identifier)));
        EXPECT_EQ(equivalent ? std::optional<QString>(equivalent->bcp47()) : std::nullopt, row.equivalent)
            << row.identifier;
    }
}

TEST(PocketsphinxLibrary, AcceptsTheInstalledUsEnglishModel)
{
    const QString root = PocketsphinxSpeechFramework::standardModelRoot();
    if (!QFileInfo(root + QStringLiteral("/en-us/en-us/mdef")).isFile())
        GTEST_SKIP() << "pocketsphinx-en-us is not installed";
    PocketsphinxSpeechFramework framework(root);
    EXPECT_TRUE(framework.isAvailable());
    EXPECT_TRUE(tags(framework.supportedLocales()).contains(QStringLiteral("en-US")));
}

} // namespace
} // namespace zelk
