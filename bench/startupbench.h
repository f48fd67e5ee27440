#ifndef STARTUPBENCH_H
#define STARTUPBENCH_H

// (b) Start-up to the running event loop, which archives every old log file
// first: with no logs, with 20,000 small ones next to a bare loop of the
// same renames, and with 1,000 small ones with and without one more of
// 1 GiB (sparse). Each start is a child process of this program, as the
// root object exists once per process.
class StartupBench
{
public:
    static int run(int& argc, char** argv);
    // The child: what main() of the service does, until the event loop runs.
    static int child(int& argc, char** argv);
};

#endif
