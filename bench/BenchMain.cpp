// The main of every benchmark program: the runtime's owner around Google Benchmark's run.

#include "BenchMain.h"

#include "Runtime/RuntimeOwner.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace zelk::bench {

namespace {

std::vector<std::function<void()>>& ends()
{
    static std::vector<std::function<void()>> list;
    return list;
}

} // namespace

void atEndOfRun(std::function<void()> end)
{
    ends().push_back(std::move(end));
}

} // namespace zelk::bench

int main(int argc, char** argv)
{
    zelk::RuntimeOwner runtime;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // As the application does: the runtime ends while the Qt application still exists.
    runtime.shutdown();
    auto& ends = zelk::bench::ends();
    while (!ends.empty()) {
        const std::function<void()> end = std::move(ends.back());
        ends.pop_back();
        end();
    }
    return 0;
}
