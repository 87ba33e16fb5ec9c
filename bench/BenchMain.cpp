// The main of every benchmark program: the runtime's owner around Google Benchmark's run.

#include "Runtime/RuntimeOwner.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    zelk::RuntimeOwner runtime;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
