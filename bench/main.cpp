// Benchmarks of the service; see tools/bench.sh. Each mode runs in its own
// process, as the service's root object exists once per process.
#include "churnbench.h"
#include "ctlbench.h"
#include "daybench.h"
#include "idlebench.h"
#include "machineinfo.h"
#include "metricsbench.h"
#include "monitbench.h"
#include "outsidebench.h"
#include "passbench.h"
#include "soakbench.h"
#include "startupbench.h"

#include <cstdio>
#include <cstring>

namespace {

struct Mode
{
    const char* name;
    // argc goes by reference because Qt's application constructor takes an int& that must stay
    // valid for the application's life; main's own variable does.
    int (*run)(int& argc, char** argv);
    bool listed;  // false for the children that other modes start
};

// A new mode needs one row here. Modes marked false are left out of the usage text but start by
// name like the others.
const Mode modes[] = {
    {"machine", MachineInfo::run, true},
    {"pass", PassBench::run, true},
    {"pass-child", PassBench::child, false},
    {"passes", PassBench::passes, false},
    {"startup", StartupBench::run, true},
    {"startup-child", StartupBench::child, false},
    {"idle", IdleBench::run, true},
    {"soak", SoakBench::run, true},
    {"ctl", CtlBench::run, true},
    {"ctl-floor", CtlBench::floorChild, false},
    {"ctl-rss", CtlBench::rssChild, false},
    {"ctl-tree", CtlBench::treeChild, false},
    {"monit", MonitBench::run, true},
    {"day", DayBench::run, true},
    {"outside", OutsideBench::run, true},
    {"monit-child", MonitBench::child, false},
    {"churn", ChurnBench::run, true},
    {"metrics", MetricsBench::run, true},
};

int usage()
{
    std::fprintf(stderr, "usage: tendwell_bench");
    // A space goes before the first name and a bar before the later ones: machine|pass|startup and
    // so on.
    const char* separator = " ";
    for (const Mode& mode : modes) {
        if (!mode.listed)
            continue;
        std::fprintf(stderr, "%s%s", separator, mode.name);
        separator = "|";
    }
    std::fprintf(stderr, "\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    for (const Mode& mode : modes) {
        // The whole word must match, so ctl does not catch ctl-floor. argv is passed on unshifted:
        // a mode's own arguments begin at argv[2].
        if (std::strcmp(argv[1], mode.name) == 0)
            return mode.run(argc, argv);
    }
    return usage();
}
