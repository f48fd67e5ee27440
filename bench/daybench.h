#ifndef DAYBENCH_H
#define DAYBENCH_H

// A day of the built service on the fast clock (faketime, BENCH_DAY_SPEED
// times the real one): N daemons (BENCH_DAY_N, default 100, every second one
// dead) and a live GUI program, the tree on the file system TMPDIR names.
// Every service hour: passes made, bytes that reach the disk (the service's
// write_bytes - cancelled_write_bytes, its children's not included, and the
// device's own counters), durable syncs (strace on the service, from
// outside faketime), VmRSS and open descriptors; then the first hour beside
// the last, and the goals.
class DayBench
{
public:
    static int run(int& argc, char** argv);
};

#endif
