#ifndef PASSBENCH_H
#define PASSBENCH_H

// (a) One daemon pass over N PID files, half of dead processes, half of
// live ones, against the floor: the same N "ps -fp" runs made by a minimal
// program, with QProcess and with posix_spawn.
class PassBench
{
public:
    static int run(int& argc, char** argv);
};

#endif
