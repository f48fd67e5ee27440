#ifndef MACHINEINFO_H
#define MACHINEINFO_H

// The machine the figures come from, printed at the top of a run: CPU,
// cores, kernel, Debian and Qt versions, the file systems the trees go on,
// the load, and whether ps sees only the benchmark's processes.
class MachineInfo
{
public:
    static int run(int& argc, char** argv);
};

#endif
