/*
 * Reads benchmark numbers from environment variables, giving the caller's fallback when nothing
 * positive is found.
 */
#include "benchsettings.h"

#include <QByteArray>
#include <QtGlobal>

int BenchSettings::positive(const char* name, int fallback)
{
    const int value = qEnvironmentVariableIntValue(name);
    return value > 0 ? value : fallback;
}

QList<int> BenchSettings::counts(const char* name, const QList<int>& fallback)
{
    QList<int> counts;
    // Unusable words drop out singly: "10 x -5 200" gives 10 and 200.
    for (const QByteArray& word : qgetenv(name).simplified().split(' ')) {
        if (word.toInt() > 0)
            counts << word.toInt();
    }
    return counts.isEmpty() ? fallback : counts;
}

int BenchSettings::passRuns(int n)
{
    return positive("BENCH_PASS_RUNS", n >= 1000 ? 2 : n >= 100 ? 5 : 9);
}
