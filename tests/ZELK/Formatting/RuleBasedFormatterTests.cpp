/*
 * Checks the rule-based clean-up of dictated text in two ways. A table of inputs and exact outputs
 * drives one parameterised test; its rows cover filler removal, spoken commands, spacing, sentence
 * capitals and the closing full stop, and several fix how two of these steps meet. A separate test
 * drives two executors by hand to show that the work is done on the pool while the caller's
 * coroutine resumes on its own executor.
 */
#include "RuntimeFixture.h"
#include "TextPrinters.h"
#include "ZELK/Formatting/RuleBasedFormatter.h"

#include <gtest/gtest.h>

#include <ostream>

#include <thread>

namespace zelk {
namespace {

struct CleanupCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits or underscores.
    const char* name;
    QString input;
    QString output;
};

// GoogleTest finds this through the argument's namespace. Without it, a failure would show the
// struct as raw bytes instead of the case name.
void PrintTo(const CleanupCase& c, std::ostream* out)
{
    *out << c.name;
}

// `WithParamInterface` adds `GetParam` without bringing in a second test base class beside
// `RuntimeTest`, as `TestWithParam` would.
class RuleBasedFormatterFormat : public test::RuntimeTest, public ::testing::WithParamInterface<CleanupCase> {};

TEST_P(RuleBasedFormatterFormat, CleansTheText)
{
    const RuleBasedFormatter formatter;
    EXPECT_EQ(run(formatter.format(GetParam().input)), GetParam().output);
}

// A combining accent belongs to the letter before it, so `e` followed by this is one visible
// letter made of two code points. Rows use it to check that word ends, capitals and the closing
// full stop respect whole characters.
const QString kAcute = QStringLiteral("\u0301");

// Commands are replaced before runs of line feeds are shortened: `a new paragraph`, a line feed
// and `new line b` bring four line feeds together, which become two, while the space between two
// spoken paragraphs keeps their pairs apart. Capitals wait for the next letter, so digits are
// passed over: in `version 2.5 is out` the point restarts a sentence and the capital lands on
// `is`. A full stop is added only after a letter or number, accents included, so closing brackets,
// quotes and emoji stay last.
INSTANTIATE_TEST_SUITE_P(
    Texts, RuleBasedFormatterFormat,
    ::testing::Values(
        CleanupCase{"empty", {}, {}},
        CleanupCase{"onlyWhiteSpace", QStringLiteral(" \n\t\u00A0\u2003\n "), {}},
        CleanupCase{"onlyAFiller", QStringLiteral("um"), {}},
        CleanupCase{"onlyFillersWithComma", QStringLiteral("Um, uh"), {}},
        CleanupCase{"everyFillerAnyCase", QStringLiteral("UM uh, ERM Uhm hmm, MHM"), {}},
        CleanupCase{"onlyACommand", QStringLiteral("new paragraph"), {}},
        CleanupCase{"fillerInsideSentence", QStringLiteral("so um I think"), QStringLiteral("So I think.")},
        CleanupCase{"fillerWithCommaFirst", QStringLiteral("Um, I think"), QStringLiteral("I think.")},
        CleanupCase{"markAfterFillerStays", QStringLiteral("Hmm."), QStringLiteral(".")},
        CleanupCase{"spaceBeforeKeptMarkGoes", QStringLiteral("well um."), QStringLiteral("Well.")},
        CleanupCase{"onlyOneCommaGoes", QStringLiteral("yes um,, no"), QStringLiteral("Yes, no.")},
        CleanupCase{"fillersInsideWordsStay", QStringLiteral("album umbrella yummy hmmm uhh"),
                    QStringLiteral("Album umbrella yummy hmmm uhh.")},
        CleanupCase{"apostropheBeforeKeepsFiller", QStringLiteral("get 'um all"), QStringLiteral("Get 'um all.")},
        CleanupCase{"cyrillicLetterBeforeKeepsFiller", QStringLiteral("приветum да"), QStringLiteral("Приветum да.")},
        CleanupCase{"cyrillicLetterAfterKeepsFiller", QStringLiteral("umник да"), QStringLiteral("Umник да.")},
        // A combining accent continues the word, so this is not the filler.
        CleanupCase{"accentAfterKeepsFiller", QStringLiteral("say um") + kAcute, QStringLiteral("Say um") + kAcute + u'.'},
        CleanupCase{"fillerBreaksCommand", QStringLiteral("new um line"), QStringLiteral("New line.")},
        CleanupCase{"newLineKeepsSpaces", QStringLiteral("hello new line world"), QStringLiteral("Hello \n World.")},
        CleanupCase{"commandAnyCase", QStringLiteral("a NEW LINE b"), QStringLiteral("A \n B.")},
        CleanupCase{"commandAsOneWordStays", QStringLiteral("a newline b"), QStringLiteral("A newline b.")},
        CleanupCase{"commandNeedsOneSpace", QStringLiteral("a new\u00A0line b"), QStringLiteral("A new\u00A0line b.")},
        CleanupCase{"commandInsideCyrillicWordStays", QStringLiteral("new lineмир"), QStringLiteral("New lineмир.")},
        CleanupCase{"commandAtStartIsTrimmed", QStringLiteral("new line hello"), QStringLiteral("Hello.")},
        CleanupCase{"twoParagraphsNotCollapsed", QStringLiteral("a new paragraph new paragraph b"),
                    QStringLiteral("A \n\n \n\n B.")},
        CleanupCase{"lineFeedRunsBecomeTwo", QStringLiteral("a\n\n\n\nb"), QStringLiteral("A\n\nB.")},
        CleanupCase{"paragraphThenLine", QStringLiteral("a new paragraph\nnew line b"), QStringLiteral("A \n\n B.")},
        CleanupCase{"parentheses", QStringLiteral("note open paren draft close paren"), QStringLiteral("Note ( draft )")},
        CleanupCase{"spaceBeforeComma", QStringLiteral("hello , world"), QStringLiteral("Hello, world.")},
        CleanupCase{"spacesAndTabsBeforeMarks", QStringLiteral("wait \t; what  :  no !"), QStringLiteral("Wait; what: no!")},
        CleanupCase{"otherSpacesNotCollapsed", QStringLiteral("a\u00A0\u00A0b"), QStringLiteral("A\u00A0\u00A0b.")},
        CleanupCase{"numberRestartsSentence", QStringLiteral("version 2.5 is out"), QStringLiteral("Version 2.5 Is out.")},
        CleanupCase{"abbreviation", QStringLiteral("e.g. this"), QStringLiteral("E.G. This.")},
        CleanupCase{"digitsDoNotStop", QStringLiteral("3 apples"), QStringLiteral("3 Apples.")},
        CleanupCase{"endsWithNumber", QStringLiteral("call 911"), QStringLiteral("Call 911.")},
        CleanupCase{"questionAndQuotes", QStringLiteral("ok? \"yes\""), QStringLiteral("Ok? \"Yes\"")},
        CleanupCase{"lineBreakRestarts", QStringLiteral("hello\nworld"), QStringLiteral("Hello\nWorld.")},
        CleanupCase{"noLowerCasing", QStringLiteral("iPhone and NASA"), QStringLiteral("IPhone and NASA.")},
        CleanupCase{"endsWithExclamation", QStringLiteral("wow!"), QStringLiteral("Wow!")},
        CleanupCase{"endsWithQuestion", QStringLiteral("really?"), QStringLiteral("Really?")},
        CleanupCase{"endsWithEmoji", QStringLiteral("nice \U0001F44D\U0001F3FD"), QStringLiteral("Nice \U0001F44D\U0001F3FD")},
        CleanupCase{"endsWithGuillemet", QStringLiteral("он сказал «да»"), QStringLiteral("Он сказал «да»")},
        CleanupCase{"endsWithOtherNumber", QStringLiteral("chapter \u2167"), QStringLiteral("Chapter \u2167.")},
        CleanupCase{"russian", QStringLiteral("привет мир"), QStringLiteral("Привет мир.")},
        CleanupCase{"russianSentences", QStringLiteral("привет. как дела? ёжик!  эм , да"),
                    QStringLiteral("Привет. Как дела? Ёжик! Эм, да.")},
        CleanupCase{"decomposedFirstLetter", QStringLiteral("e") + kAcute + QStringLiteral("cole. e") + kAcute + u't' + u'e',
                    QStringLiteral("E") + kAcute + QStringLiteral("cole. E") + kAcute + QStringLiteral("te.")},
        CleanupCase{"endsWithDecomposedLetter", QStringLiteral("cafe") + kAcute, QStringLiteral("Cafe") + kAcute + u'.'},
        CleanupCase{"letterBeyondTheBasicPlane", QStringLiteral("\U00010428\U00010428 x"), QStringLiteral("\U00010400\U00010428 x.")},
        // A full stop carrying a combining mark is another character and starts no sentence.
        CleanupCase{"markedFullStop", QStringLiteral("a.\u0301b"), QStringLiteral("A.\u0301b.")},
        CleanupCase{"sharpSAtStart", QStringLiteral("\u00DFtra\u00DFe"), QStringLiteral("SStra\u00DFe.")},
        CleanupCase{"unicodeSpacesTrimmed", QStringLiteral("\u00A0\u2003hello\u3000\n"), QStringLiteral("Hello.")}),
    [](const auto& info) { return std::string(info.param.name); });

// The caller's executor is not where the expressions run, and the caller resumes on its own.
TEST(RuleBasedFormatter, WorksOffTheCallersExecutorAndResumesThere)
{
    // Neither executor moves until told to, so the test decides when the caller's work and the
    // pool's work run.
    ManualExecutor main;
    ManualExecutor pool;
    ScopedPoolOverride poolOverride(pool);
    const RuleBasedFormatter formatter;
    bool resumedOnMain = false;
    // The lambda refers to locals of this test, so the coroutine has to end before they go out of
    // scope; the `runUntilIdle` calls below take it to its end.
    auto handle = spawn(main, [&]() -> Task<QString> {
        QString result = co_await formatter.format(QStringLiteral("um hi"));
        // Read straight after the await, where it shows which executor the coroutine came back on.
        resumedOnMain = Executor::current() == &main;
        co_return result;
    });
    main.runUntilIdle();
    EXPECT_FALSE(handle.isFinished()) << "the clean-up ran on the caller's executor";
    // The order matters: the pool has to produce the text before the second turn of `main` has a
    // resumption to carry out.
    pool.runUntilIdle();
    main.runUntilIdle();
    ASSERT_TRUE(handle.isFinished());
    EXPECT_EQ(handle.get(), QStringLiteral("Hi."));
    EXPECT_TRUE(resumedOnMain);
}

} // namespace
} // namespace zelk
