#ifndef OUTSIDEBENCH_H
#define OUTSIDEBENCH_H

// The real binary's daemon passes, timed from outside: the service runs as
// installed, on the real clock, and this process only watches it. A pass
// begins when the service opens the daemons' PID directory and ends when it
// has published its state; /proc gives its CPU at both ends. The
// first pass is due 360 s after start, so a run takes minutes: N grows
// between passes in one service instead of a service per N.
class OutsideBench
{
public:
    static int run(int& argc, char** argv);
};

#endif
