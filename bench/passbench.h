#ifndef PASSBENCH_H
#define PASSBENCH_H

// (a) The daemon pass over N PID files, every second one of a dead process,
// the others of live processes each with a name of its own, against its
// floors measured right after it in the same round: the same N "ps -fp" runs
// by posix_spawn and by a shell loop, and the whole job (ps, then the
// restarts) by posix_spawn. Wall and CPU time, the service's own CPU per
// daemon, bytes that reach the disk per pass (the process's count and the
// device's own), and the syncs, renames and opens for writing of each check
// and each pass, counted with strace; each goal with its verdict.
//
// The parent builds the device tree and its daemons; the passes run in
// children, since the root object exists once per process and a second one
// of the same executable would refuse to start.
class PassBench
{
public:
    static int run(int& argc, char** argv);
    // "pass-child RUNS DAEMONS_DIR [RESULT]": the timed passes and their
    // floors; RESULT gets the median own CPU per daemon, in microseconds.
    static int child(int& argc, char** argv);
    // "passes COUNT [GUI_CHECKS SPACING_MS]": COUNT passes in a row with a
    // marker before each one and after the last, then GUI_CHECKS GUI checks
    // SPACING_MS apart and a marker, for strace.
    static int passes(int& argc, char** argv);
};

#endif
