#ifndef CHURNBENCH_H
#define CHURNBENCH_H

// (j) Name churn in the check-state file: a daemon whose PID file name
// carries its PID and that dies at every pass brings a new section each
// pass. The passes call the file as the service's pass does; the figures
// are the file's size, the process's resident memory and the bytes written
// per pass, as the names pile up to the file's bound and beyond.
class ChurnBench
{
public:
    static int run(int& argc, char** argv);
};

#endif
