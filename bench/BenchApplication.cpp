/*
 * Creates the shared Qt application once, for whichever benchmark asks first, and deletes it on
 * request.
 */
#include "bench/BenchApplication.hpp"

#include <QtGlobal>

#if TAVRIK_BENCH_WIDGETS
#include <QApplication>
#else
#include <QCoreApplication>
#endif

namespace tavrik::bench {

void ensureBenchApplication()
{
    // Static because Qt keeps argc and argv for as long as the application lives.
    static int argc = 1;
    static char name[] = "tavrik_bench";
    static char* argv[] = { name, nullptr };
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
#if TAVRIK_BENCH_WIDGETS
    // The benchmarks have no window system.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
#else
    new QCoreApplication(argc, argv);
#endif
}

void destroyBenchApplication()
{
    delete QCoreApplication::instance();
}

} // namespace tavrik::bench
