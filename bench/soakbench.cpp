/*
 * Drives one service object in this process through a long alternating run of checks and prints
 * how the resident memory grows from a reading taken after the warm-up. The device tree is filled
 * and put to use before the root is constructed, and the root is stopped after the last check.
 */
#include "soakbench.h"

#include "benchtree.h"
#include "procstatus.h"
#include "rootdriver.h"

#include <tendwellroot.h>

#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

const int warmUpChecks = 200;

// One check: daemon passes and GUI checks take turns.
bool check(TendwellRoot& root, int i)
{
    return i % 2 ? RootDriver::guiCheck(root) : RootDriver::daemonPass(root);
}

} // namespace

int SoakBench::run(int& argc, char** argv)
{
    const int checks = qEnvironmentVariableIsSet("BENCH_SOAK_CHECKS")
            ? qEnvironmentVariableIntValue("BENCH_SOAK_CHECKS") : 10000;
    BenchTree tree;
    // One dead and one live daemon: the pass runs ps twice and restarts once.
    if (!tree.isValid() || !tree.addDaemons(2) || !tree.addGui()) {
        std::fprintf(stderr, "soak: no device tree\n");
        return 1;
    }
    tree.useInThisProcess();
    TendwellRoot root(argc, argv);
    if (!root.init()) {
        std::fprintf(stderr, "soak: the service did not start\n");
        return 1;
    }
    const pid_t self = ::getpid();
    for (int i = 0; i < warmUpChecks; ++i) {
        if (!check(root, i)) {
            std::fprintf(stderr, "soak: the service has no check timers\n");
            return 1;
        }
    }
    // The baseline comes after the warm-up, so that memory the first checks allocate once does not
    // count as growth.
    const qint64 start = ProcStatus::residentKb(self);
    std::printf("(d) %d checks in a row (daemon pass and GUI check in turn) after %d to warm up\n", checks,
                warmUpChecks);
    std::printf("%8s %12s %12s %10s\n", "checks", "VmRSS KiB", "growth KiB", "seconds");
    std::printf("%8d %12lld %12d %10.1f\n", 0, static_cast<long long>(start), 0, 0.0);
    QElapsedTimer timer;
    timer.start();
    // 10000 checks give a row every 1000; with fewer than ten the division yields 0, and i % step
    // needs at least 1.
    const int step = qMax(1, checks / 10);
    qint64 last = start;
    for (int i = 1; i <= checks; ++i) {
        if (!check(root, i))
            return 1;
        // The last check gets a row even when step does not divide the count: 25 checks report at
        // 2, 4 and so on to 24, then at 25.
        if (i % step == 0 || i == checks) {
            last = ProcStatus::residentKb(self);
            std::printf("%8d %12lld %12lld %10.1f\n", i, static_cast<long long>(last),
                        static_cast<long long>(last - start), timer.elapsed() / 1000.0);
            std::fflush(stdout);
        }
    }
    root.stop();
    std::printf("growth over %d checks: %lld KiB (%.1f ms a check)\n", checks,
                static_cast<long long>(last - start), double(timer.elapsed()) / checks);
    return 0;
}
