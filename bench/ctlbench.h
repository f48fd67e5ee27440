#ifndef CTLBENCH_H
#define CTLBENCH_H

// tendwellctl status and metrics over the published state of 1,000
// programs, against a bare read of the same files (the state and the
// version registry) in the same run, and the peak memory of status.
class CtlBench
{
public:
    static int run(int& argc, char** argv);
    // The floor: reads every registry entry and the state, nothing else.
    static int floorChild(int& argc, char** argv);
    // Runs the command given after the mode and prints its peak RSS (KiB).
    static int rssChild(int& argc, char** argv);
    // Sets up the same tree and state, prints the variables that point a
    // tendwellctl at it and keeps it until standard input ends: for
    // comparing two builds' outputs on it.
    static int treeChild(int& argc, char** argv);
};

#endif
