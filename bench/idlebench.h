#ifndef IDLEBENCH_H
#define IDLEBENCH_H

// (c) The running service while it waits for its first check: resident
// memory and voluntary context switches over a quiet window, next to a bare
// Qt Core program with two timers.
class IdleBench
{
public:
    static int run(int& argc, char** argv);
};

#endif
