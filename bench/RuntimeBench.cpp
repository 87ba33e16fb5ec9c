// Audio-sized chunks through an AsyncStream from a producer thread to a consumer task on
// another executor, the road every captured buffer takes to the speech engine.

#include "Runtime/Runtime.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

using namespace zelk;

void streamFromProducerThread(benchmark::State& state)
{
    const auto chunks = static_cast<int>(state.range(0));
    const auto policy = state.range(1) == 0 ? BufferingPolicy::unbounded() : BufferingPolicy::newest(std::size_t(state.range(1)));
    const std::vector<float> chunk(320, 0.25f); // 20 ms at 16 kHz
    std::int64_t delivered = 0;
    for (auto _ : state) {
        SerialExecutor consumerExecutor;
        auto [stream, continuation] = AsyncStream<std::vector<float>>::make(policy);
        auto consumer = spawn(consumerExecutor, [&stream]() -> Task<std::size_t> {
            std::size_t samples = 0;
            while (auto next = co_await stream.next())
                samples += next->size();
            co_return samples;
        });
        std::thread producer([c = continuation, &chunk, chunks] {
            for (int i = 0; i < chunks; ++i)
                c.yield(chunk);
            c.finish();
        });
        producer.join();
        consumer.wait();
        delivered += std::int64_t(consumer.get() / chunk.size());
    }
    // Counts the chunks that reached the consumer; a newest-n buffer drops the rest when the
    // producer runs ahead, as capture's newest-64 does.
    state.SetItemsProcessed(delivered);
    state.counters["delivered_fraction"] = double(delivered) / double(state.iterations() * chunks);
}
// Second argument: 0 for an unbounded buffer, else the newest-n limit.
BENCHMARK(streamFromProducerThread)->Args({10000, 0})->Args({10000, 64})->UseRealTime();

} // namespace
