#ifndef SOAKBENCH_H
#define SOAKBENCH_H

// (d) Many checks in a row, calling the check slots directly: growth of the
// resident memory.
class SoakBench
{
public:
    static int run(int& argc, char** argv);
};

#endif
