#ifndef MONITBENCH_H
#define MONITBENCH_H

// The daemon pass beside a peer doing the same work: monit (Debian's
// package), in the foreground with a control file of its own in the device
// tree, checking the same N programs by their PID files and running the same
// stand-in restart for each one that is not running. Round by round, one
// pass of the service and one monit cycle, each timed the same way: wall
// time, CPU time with the children's, bytes that reach the disk (the
// process's write_bytes - cancelled_write_bytes and the device's own
// counters) and the device's cache flushes.
//
// A cycle is woken with SIGUSR1; it has ended when monit has logged the
// wake-up and sleeps again. Restarts that outlive the process that started
// them come to this process, a subreaper, and count here when they end.
class MonitBench
{
public:
    static int run(int& argc, char** argv);
    // "monit-child RUNS TREE_ROOT": the rounds, in a process of their own.
    static int child(int& argc, char** argv);
};

#endif
