#ifndef BENCHSETTINGS_H
#define BENCHSETTINGS_H

#include <QList>

// The benchmarks' knobs, from the environment (tools/bench.sh lists them).
class BenchSettings
{
public:
    // name's value when it is a positive number, else fallback.
    static int positive(const char* name, int fallback);
    // The positive numbers among the words of name's value, else fallback.
    static QList<int> counts(const char* name, const QList<int>& fallback);
    // Rounds of a pass over n daemons: BENCH_PASS_RUNS, else fewer the
    // larger n, as a round at n = 1000 takes minutes.
    static int passRuns(int n);
};

#endif
