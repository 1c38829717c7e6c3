/*
 * Runs the chosen benchmarks and exits with 1 on unrecognised arguments, deleting the Qt
 * application only after every benchmark has run.
 */
#include "bench/BenchApplication.hpp"

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tavrik::bench::destroyBenchApplication();
    return 0;
}
