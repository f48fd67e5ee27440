#ifndef PASSBENCH_H
#define PASSBENCH_H

// (a) The daemon pass over N PID files, every second one of a dead process,
// the others of live processes each with a name of its own, against its
// floors measured right after it in the same round: the same N "ps -fp" runs
// by posix_spawn and by a shell loop, and the whole job (ps, then the
// restarts) by posix_spawn. Wall and CPU time, the service's own CPU per
// daemon, bytes written per pass, and the syncs, renames and opens for
// writing of each check, counted with strace.
//
// The parent builds the device tree and its daemons; the passes run in
// children, since the root object exists once per process and a second one
// of the same executable would refuse to start.
class PassBench
{
public:
    static int run(int& argc, char** argv);
    // "pass-child RUNS DAEMONS_DIR": the timed passes and their floors.
    static int child(int& argc, char** argv);
    // "passes COUNT": COUNT passes in a row with a marker before each one and
    // after the last, for strace.
    static int passes(int& argc, char** argv);
};

#endif
