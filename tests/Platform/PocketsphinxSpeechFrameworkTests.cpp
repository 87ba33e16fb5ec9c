/*
 * Checks how speech models on disk are found, judged and turned into supported locales. The
 * fixture writes a model folder of tiny files into a temporary directory, and the binary model
 * definition in it is computed from a set of counts, so a test can spoil one count, length or file
 * and leave the rest consistent. From there the tests move from whole folders, to folders with a
 * spoiled file, to the bytes of a definition alone, to the callback that can still refuse a model.
 * The mapping of locales is tested without any model, and the last test uses the machine's
 * installed model or is skipped.
 */
#include "Platform/SpeechFramework/PocketsphinxModelFiles.h"
#include "Platform/SpeechFramework/PocketsphinxSpeechFramework.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace zelk {
namespace {

// Returns void because the ASSERT macros need it; a failed one leaves only this function and the
// calling test goes on. Without `bytes` it makes an empty file, and an existing file is replaced
// whole.
void touch(const QString& path, const QByteArray& bytes = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QStringList tags(const QList<Locale>& locales)
{
    QStringList out;
    for (const Locale& locale : locales)
        out << locale.bcp47();
    return out;
}

// The counts of a binary model definition, in file order.
struct MdefCounts {
    // The defaults agree with each other: silence is phone 1 of 2, and the 9 senones include the 6
    // context-free ones. Tests change a field or two and keep the rest.
    qint32 nCiphone = 2, nPhone = 3, nEmitState = 3, nCiSen = 6, nSen = 9, nTmat = 2, nSseq = 3, nCtx = 3,
           nCdTree = 4, sil = 1;
};

// The least the tables after the counts take for `c`.
qint64 tableBytes(const MdefCounts& c)
{
    // With the default counts this is 2*2 + 8*4 + 12*3 + 2*3*3 = 90 bytes. Each product is widened
    // to 64 bits first, so huge counts don't wrap.
    return 2 * qint64(c.nCiphone) + 8 * qint64(c.nCdTree) + 12 * qint64(c.nPhone) + 2 * qint64(c.nSseq) * c.nEmitState;
}

// A binary model definition: mark, version, description, counts, then `tables` bytes.
QByteArray binaryMdef(const MdefCounts& c, bool bigEndian, qint64 tables, qint32 version = 1,
                      std::optional<qint32> descriptionLength = std::nullopt)
{
    // This text is 58 bytes long, so a default definition takes 4 + 4 + 4 + 58 + 40 + 90 = 200
    // bytes.
    const QByteArray description = "BEGIN FILE FORMAT DESCRIPTION\nEND FILE FORMAT DESCRIPTION\n";
    QByteArray out = bigEndian ? "FDMB" : "BMDF";
    // Appends four bytes in the chosen order: 1 becomes 01 00 00 00, or 00 00 00 01 when
    // `bigEndian` is set. The shifts work on the unsigned value, so negative counts are written as
    // their two's complement.
    auto put = [&](qint32 value) {
        const quint32 v = quint32(value);
        for (int i = 0; i < 4; ++i)
            out += char(bigEndian ? (v >> (24 - 8 * i)) & 0xff : (v >> (8 * i)) & 0xff);
    };
    put(version);
    // A given length replaces only the number written here. The text that follows stays the same,
    // which lets a row lie about its length.
    put(descriptionLength.value_or(qint32(description.size())));
    out += description;
    // The order of this list is the file format; moving an entry would put every later count in
    // the wrong place.
    for (qint32 n : {c.nCiphone, c.nPhone, c.nEmitState, c.nCiSen, c.nSen, c.nTmat, c.nSseq, c.nCtx, c.nCdTree, c.sil})
        put(n);
    out += QByteArray(qsizetype(tables), '\x01');
    return out;
}

QByteArray validBinaryMdef()
{
    return binaryMdef({}, false, tableBytes({}));
}

// The broken text rows are made from this by replacing exact substrings. A replace that finds
// nothing returns the text unchanged, so a line edited here has to be edited in those rows too.
const QByteArray kTextMdef = "0.3\n"
                             "2 n_base\n"
                             "1 n_tri\n"
                             "12 n_state_map\n"
                             "9 n_tied_state\n"
                             "6 n_tied_ci_state\n"
                             "2 n_tied_tmat\n"
                             "#\n"
                             "# Columns definitions\n"
                             "#base lft  rt p attrib tmat      ... state id's ...\n"
                             "SIL - - - filler 0 0 1 2 N\n";

class PocketsphinxModels : public ::testing::Test {
protected:
    // Each test gets its own fixture object and so its own directory, which is deleted with it.
    QTemporaryDir root;

    // A model folder laid out as Debian's pocketsphinx-en-us installs it, with files that
    // pass the cheap checks.
    void installModel(const QString& name)
    {
        const QString folder = root.filePath(name);
        // The name appears twice in the path: for en-us the acoustic files go to en-us/en-us/,
        // while the dictionary and language models lie one level up in en-us/.
        const QString acoustic = folder + QLatin1Char('/') + name + QLatin1Char('/');
        touch(acoustic + QStringLiteral("mdef"), validBinaryMdef());
        for (const char* file : {"means", "variances", "transition_matrices", "sendump", "feat.params"})
            touch(acoustic + QLatin1String(file), "data");
        touch(folder + QStringLiteral("/cmudict-") + name + QStringLiteral(".dict"), "hello HH AH L OW\n");
        touch(folder + QLatin1Char('/') + name + QStringLiteral(".lm.bin"), "lm");
        // The phonetic model stands beside the word model so that a search taking any .lm.bin file
        // could be caught; the tests expect the path without "-phone".
        touch(folder + QLatin1Char('/') + name + QStringLiteral("-phone.lm.bin"), "lm");
    }
};

TEST_F(PocketsphinxModels, AvailableWithACompleteAcceptedModelOnly)
{
    // One object is asked before and after the folders change, so an earlier "not available" must
    // not stick.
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
    // This definition is valid, so the folder can't be turned down for its contents; its name and
    // layout have to decide.
    touch(root.filePath(QStringLiteral("not a model/x/mdef")), validBinaryMdef());
    EXPECT_FALSE(framework.isAvailable());

    installModel(QStringLiteral("en-us"));
    EXPECT_TRUE(framework.isAvailable());
    // The folder's lower-case en-us comes back as the tag en-US, and the incomplete folders beside
    // it add nothing.
    EXPECT_EQ(tags(framework.supportedLocales()), QStringList{QStringLiteral("en-US")});

    const auto models = framework.installedModels();
    ASSERT_EQ(models.size(), 1);
    EXPECT_EQ(models[0].acousticModel, root.filePath(QStringLiteral("en-us/en-us")));
    EXPECT_EQ(models[0].dictionary, root.filePath(QStringLiteral("en-us/cmudict-en-us.dict")));
    EXPECT_EQ(models[0].languageModel, root.filePath(QStringLiteral("en-us/en-us.lm.bin")));
}

TEST_F(PocketsphinxModels, BrokenModelFilesMakeTheEngineUnavailable)
{
    using Change = std::pair<const char*, std::optional<QByteArray>>; // none: the file is removed
    // The first row changes nothing and shows that the untouched model is accepted, so a refusal
    // in a later row comes from its own change.
    struct Row {
        const char* name;
        std::vector<Change> changes; // files relative to the model folder
        bool available;
    };
    const std::vector<Row> rows = {
        {"complete", {}, true},
        {"mixture weights in place of sendump",
         {{"en-us/sendump", std::nullopt}, {"en-us/mixture_weights", QByteArray("data")}}, true},
        {"neither mixture weights nor sendump", {{"en-us/sendump", std::nullopt}}, false},
        {"empty model definition", {{"en-us/mdef", QByteArray()}}, false},
        {"model definition of another kind", {{"en-us/mdef", QByteArray("<html>not found</html>\n")}}, false},
        {"truncated model definition", {{"en-us/mdef", validBinaryMdef().chopped(1)}}, false},
        {"text model definition", {{"en-us/mdef", kTextMdef}}, true},
        {"empty means", {{"en-us/means", QByteArray()}}, false},
        {"no variances", {{"en-us/variances", std::nullopt}}, false},
        {"no transition matrices", {{"en-us/transition_matrices", std::nullopt}}, false},
        {"empty dictionary", {{"cmudict-en-us.dict", QByteArray()}}, false},
        {"empty language model", {{"en-us.lm.bin", QByteArray()}}, false},
    };
    for (const Row& row : rows) {
        // Reinstalling alone would not undo a row that added a file: the mixture_weights of the
        // second row would survive and make the third row's model complete. This removes the root
        // as well, and touch() creates it again.
        QDir(root.path()).removeRecursively();
        installModel(QStringLiteral("en-us"));
        // A removal is asserted, so a misspelled file name fails the row instead of quietly
        // testing a complete model.
        for (const auto& [file, content] : row.changes) {
            const QString path = root.filePath(QStringLiteral("en-us/") + QLatin1String(file));
            if (content)
                touch(path, *content);
            else
                ASSERT_TRUE(QFile::remove(path)) << row.name;
        }
        PocketsphinxSpeechFramework framework(root.path());
        EXPECT_EQ(framework.isAvailable(), row.available) << row.name;
        EXPECT_EQ(framework.supportedLocales().size(), row.available ? 1 : 0) << row.name;
    }
}

TEST(PocketsphinxModelDefinition, ReadsTheBinaryAndTextFormsAndRefusesBrokenOnes)
{
    const MdefCounts sane;
    // Sizes the tables by the changed counts, so the length still matches and the count itself
    // must cause the refusal. With nCdTree = -1 the formula gives 4 - 8 + 36 + 18 = 50 bytes, and
    // exactly 50 are written.
    auto with = [&](auto change) {
        MdefCounts c = sane;
        change(c);
        return binaryMdef(c, false, tableBytes(c));
    };
    QByteArray text = kTextMdef;
    struct Row {
        const char* name;
        QByteArray bytes;
        bool readable;
    };
    // Wrongly marked, the big-endian version 1 reads as 0x01000000. In the row with counts far
    // past the file, 32-bit arithmetic would wrap the needed size to 4 - 8 - 12 + 18 = 2 bytes,
    // which 4096 would satisfy; only a wider sum refuses it.
    const Row rows[] = {
        {"binary", validBinaryMdef(), true},
        {"binary, other byte order", binaryMdef(sane, true, tableBytes(sane)), true},
        {"binary with room to spare", binaryMdef(sane, false, tableBytes(sane) + 100), true},
        {"tables one byte short", binaryMdef(sane, false, tableBytes(sane) - 1), false},
        {"byte order marked wrongly", binaryMdef(sane, true, tableBytes(sane)).replace(0, 4, "BMDF"), false},
        {"mark only", QByteArray("BMDF"), false},
        {"empty", QByteArray(), false},
        {"version 2", binaryMdef(sane, false, tableBytes(sane), 2), false},
        {"description past the end", binaryMdef(sane, false, tableBytes(sane), 1, 1 << 20), false},
        {"negative description", binaryMdef(sane, false, tableBytes(sane), 1, -4), false},
        {"no base phones", with([](MdefCounts& c) { c.nCiphone = 0; c.sil = 0; }), false},
        {"silence past the base phones", with([](MdefCounts& c) { c.sil = 2; }), false},
        {"negative count", with([](MdefCounts& c) { c.nCdTree = -1; }), false},
        {"fewer senones than context-free ones", with([](MdefCounts& c) { c.nSen = 5; }), false},
        {"no transition matrices", with([](MdefCounts& c) { c.nTmat = 0; }), false},
        {"counts far past the file", binaryMdef({.nPhone = 0x7fffffff, .nCdTree = 0x7fffffff}, false, 4096), false},
        {"text", kTextMdef, true},
        {"text with comments first", "# made by hand\n\n" + kTextMdef, true},
        {"text of another version", QByteArray(kTextMdef).replace("0.3", "0.2"), false},
        {"text without the last count", kTextMdef.left(kTextMdef.indexOf("2 n_tied_tmat")), false},
        {"text counts out of order", QByteArray(kTextMdef).replace("2 n_base\n1 n_tri", "1 n_tri\n2 n_base"), false},
        {"text count that is no number", QByteArray(kTextMdef).replace("9 n_tied_state", "x n_tied_state"), false},
        {"text without tied states", QByteArray(kTextMdef).replace("9 n_tied_state", "0 n_tied_state"), false},
        {"text alone on its version line", QByteArray("0.3\n"), false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(PocketsphinxModelFiles::isModelDefinition(row.bytes, row.bytes.size()), row.readable) << row.name;
}

TEST_F(PocketsphinxModels, AModelTheLibraryRefusesDoesNotCount)
{
    installModel(QStringLiteral("en-us"));
    installModel(QStringLiteral("ru-ru"));
    // Declared before the framework because the callback keeps a reference to it.
    QStringList checked;
    PocketsphinxSpeechFramework framework(root.path(), [&checked](const PocketsphinxSpeechFramework::Model& model) {
        checked << model.locale.bcp47();
        return model.locale.bcp47() != QLatin1String("en-US");
    });
    EXPECT_EQ(tags(framework.supportedLocales()), QStringList{QStringLiteral("ru-RU")});
    // The exact list shows that one request for the locales consults the callback once for each
    // model, the refused one included, with en-US before ru-RU.
    EXPECT_EQ(checked, (QStringList{QStringLiteral("en-US"), QStringLiteral("ru-RU")}));

    PocketsphinxSpeechFramework refusing(root.path(), [](const PocketsphinxSpeechFramework::Model&) { return false; });
    EXPECT_FALSE(refusing.isAvailable());
}

TEST(PocketsphinxEquivalent, EveryEnglishLocaleMapsToUsEnglish)
{
    // No model can be found under this root, so the mapping has to work from the locale alone.
    PocketsphinxSpeechFramework framework(QStringLiteral("/nonexistent"));
    struct Row {
        const char* identifier;
        std::optional<QString> equivalent;
    };
    // Script and region don't matter for English: en-Latn-IN also ends at en-US. Another language
    // or an empty identifier gives no equivalent, not a default.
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
    // The definition file stands for the whole package here; without it the test is skipped, not
    // failed.
    if (!QFileInfo(root + QStringLiteral("/en-us/en-us/mdef")).isFile())
        GTEST_SKIP() << "pocketsphinx-en-us is not installed";
    PocketsphinxSpeechFramework framework(root);
    EXPECT_TRUE(framework.isAvailable());
    // Looks for the tag instead of comparing the list, since other models may be installed under
    // the same root.
    EXPECT_TRUE(tags(framework.supportedLocales()).contains(QStringLiteral("en-US")));
}

} // namespace
} // namespace zelk
