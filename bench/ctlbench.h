#ifndef CTLBENCH_H
#define CTLBENCH_H

// tendwellctl status and metrics over 1,000 daemons with a 1 GiB current
// log, against a bare read of the same PID files and watcher.dat, and the
// peak memory with a small and a 1 GiB log.
class CtlBench
{
public:
    static int run(int& argc, char** argv);
    // The floor: reads every PID file and watcher.dat, nothing else.
    static int floorChild(int& argc, char** argv);
    // Runs the command given after the mode and prints its peak RSS (KiB).
    static int rssChild(int& argc, char** argv);
};

#endif
