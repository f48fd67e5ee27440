#ifndef GOALS_H
#define GOALS_H

#include <QString>

// The targets the benchmarks are judged by, printed beside the figures with
// a verdict. Figures only: nothing here ever fails a build or a test.
class Goals
{
public:
    // A pass's wall time against the floor of ps plus the restarts.
    static constexpr double floorRatio = 1.15;
    // The service's own CPU per daemon, in microseconds...
    static constexpr double ownCpuUs = 1000;
    // ...and flat in N: the largest N within this factor of the smallest.
    static constexpr double flatRatio = 1.2;

    // Bytes a pass may bring to the disk, in KiB: 64 KiB at 10 daemons,
    // 2 MiB at 1000, on the straight line through both (so linear in N),
    // never less than the first.
    static double passKiB(int daemons);
    // Durable sync pairs a pass may make: one, plus one for each daemon
    // found dead.
    static double passSyncPairs(int deadDaemons) { return 1.0 + deadDaemons; }
    // Durable sync pairs the GUI checks may make over seconds: one a minute.
    static double guiSyncPairs(double seconds);

    // tendwellctl status, status --json and metrics at 1,000 programs: at
    // most this many times tendwellctl help (Qt's start-up and our
    // catalogue)...
    static constexpr double ctlOverHelp = 1.5;
    // ...and this many times a C program that reads the same files.
    static constexpr double ctlOverC = 4.0;

    // "  [pass] what: value" (or "[FAIL]"); returns whether value <= limit.
    // A negative value is a figure that could not be taken: "[n/a]".
    static bool print(const QString& what, double value, double limit, int precision = 2);
};

#endif
