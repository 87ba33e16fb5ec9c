// The model holder's one load under callers on real threads. Also run under ThreadSanitizer.

#include "InstalledModel.h"
#include "TranscribeFixture.h"

#include "Runtime/Runtime.h"
#include "ZELK/Transcription/NemotronModels.h"

#include <set>
#include <vector>

namespace zelk::test {
namespace {

TEST(NemotronModelsThreads, CallersOnManyThreadsGetTheOneSessionOfOneLoad)
{
    TranscribeFixture library;
    InstalledModel model;
    model.install();
    // A slow open keeps the first caller loading while the others arrive.
    transcribe_test_delay(TRANSCRIBE_TEST_OPEN, 20000);
    auto holder = std::make_shared<NemotronModels>(model.store, QList<QUrl>{}, [] { return std::nullopt; });

    std::vector<TaskHandle<std::shared_ptr<TranscribeSession>>> callers;
    for (int i = 0; i < 8; ++i)
        callers.push_back(spawnDetached([holder] { return holder->session(); }));
    std::set<TranscribeSession*> sessions;
    for (const auto& caller : callers) {
        caller.wait();
        sessions.insert(caller.get().get());
    }

    EXPECT_EQ(sessions.size(), 1u);
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_OPEN), 1u);
}

} // namespace
} // namespace zelk::test
