// Benchmarks of the service; see tools/bench.sh. Each mode runs in its own
// process, as the service's root object exists once per process.
#include "ctlbench.h"
#include "idlebench.h"
#include "passbench.h"
#include "procstatus.h"
#include "soakbench.h"
#include "startupbench.h"

#include <QDir>
#include <QThread>

#include <cstdio>
#include <cstring>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: tendwell_bench machine|pass|startup|idle|soak|ctl\n");
    return 2;
}

int machine()
{
    std::printf("CPU: %s, %d cores; kernel: %s; temporary files on %s (%s)\n",
                qPrintable(ProcStatus::cpuModel()), QThread::idealThreadCount(),
                qPrintable(ProcStatus::kernel()), qPrintable(QDir::tempPath()),
                qPrintable(ProcStatus::fileSystemOf(QDir::tempPath())));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const char* mode = argv[1];
    if (std::strcmp(mode, "machine") == 0)
        return machine();
    if (std::strcmp(mode, "pass") == 0)
        return PassBench::run(argc, argv);
    if (std::strcmp(mode, "startup") == 0)
        return StartupBench::run(argc, argv);
    if (std::strcmp(mode, "startup-child") == 0)
        return StartupBench::child(argc, argv);
    if (std::strcmp(mode, "idle") == 0)
        return IdleBench::run(argc, argv);
    if (std::strcmp(mode, "soak") == 0)
        return SoakBench::run(argc, argv);
    if (std::strcmp(mode, "ctl") == 0)
        return CtlBench::run(argc, argv);
    if (std::strcmp(mode, "ctl-floor") == 0)
        return CtlBench::floorChild(argc, argv);
    if (std::strcmp(mode, "ctl-rss") == 0)
        return CtlBench::rssChild(argc, argv);
    return usage();
}
