#include "ZELKStrings/CurrentStrings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using zelk::CurrentStrings;
using zelk::Strings;
using Resolved = zelk::AppLanguage::Resolved;

// Whether `copy` is, field for field in groups at both ends of the table, the table of
// its own language: a copy torn between two tables fails this.
bool isWholeTable(const Strings& copy)
{
    const Strings& reference =
        copy.language == Resolved::ru ? Strings::russian() : Strings::english();
    return copy.transport.record == reference.transport.record
        && copy.transcriptions.recordingCount == reference.transcriptions.recordingCount
        && copy.settings.startupNote == reference.settings.startupNote
        && copy.menu.developerName == reference.menu.developerName
        && copy.errors.dictationFailed == reference.errors.dictationFailed
        && copy.sidebar.library == reference.sidebar.library;
}

// The only test of this executable that touches the current table, so that its first read
// is the first use in the process.
TEST(CurrentStringsTest, StartsEnglishAndReadersOnOtherThreadsGetWholeTables)
{
    const Strings initial = CurrentStrings::value();
    EXPECT_EQ(initial.language, Resolved::en);
    EXPECT_TRUE(isWholeTable(initial));

    constexpr int kReaders = 4;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::atomic<int> readersDone{0};
    std::atomic<int> torn{0};
    std::vector<int> sawBoth(kReaders, 0);

    std::thread writer([&] {
        bool russian = false;
        while (readersDone.load() < kReaders && std::chrono::steady_clock::now() < deadline) {
            russian = !russian;
            CurrentStrings::set(russian ? Strings::russian() : Strings::english());
        }
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            bool sawEnglish = false;
            bool sawRussian = false;
            int reads = 0;
            while ((!(sawEnglish && sawRussian) || reads < 2000)
                   && std::chrono::steady_clock::now() < deadline) {
                const Strings copy = CurrentStrings::value();
                if (!isWholeTable(copy))
                    torn.fetch_add(1);
                (copy.language == Resolved::ru ? sawRussian : sawEnglish) = true;
                ++reads;
            }
            sawBoth[static_cast<std::size_t>(r)] = sawEnglish && sawRussian ? 1 : 0;
            readersDone.fetch_add(1);
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    writer.join();

    EXPECT_EQ(torn.load(), 0);
    for (int r = 0; r < kReaders; ++r)
        EXPECT_EQ(sawBoth[static_cast<std::size_t>(r)], 1) << "reader " << r;

    // A table set on one thread is what the next read on another thread gets.
    for (const Resolved language : {Resolved::ru, Resolved::en}) {
        CurrentStrings::set(Strings::table(language));
        Resolved seen{};
        std::thread([&] { seen = CurrentStrings::value().language; }).join();
        EXPECT_EQ(seen, language);
    }
}

} // namespace
