#pragma once

namespace tavrik::bench {

// The one Qt application of the benchmark program, made by whichever benchmark runs first. It is of
// the widest kind any benchmark here needs (a widgets application when the widgets are built), since
// Qt allows a single application per process and a plain one cannot carry a widget later: run order
// must not matter. It lives until the benchmarks have run.
void ensureBenchApplication();

// Called by the benchmark program's main() once the benchmarks have run: torn down among the exit
// handlers, after Qt's own statics, the application would crash, and left alone, what it holds of
// the font configuration is reported as a leak by the sanitized build's run.
void destroyBenchApplication();

} // namespace tavrik::bench
