#ifndef STARTUPBENCH_H
#define STARTUPBENCH_H

// (b) Start-up to the running event loop with 1000 small log files to
// archive, with and without one more log file of 1 GiB (sparse). Each start
// is a child process of this program, as the root object exists once per
// process.
class StartupBench
{
public:
    static int run(int argc, char** argv);
    // The child: what main() of the service does, until the event loop runs.
    static int child(int& argc, char** argv);
};

#endif
