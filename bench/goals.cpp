/*
 * Computes the limits that depend on daemons or time, and prints verdicts.
 */
#include "goals.h"

#include <QtGlobal>

#include <cmath>
#include <cstdio>

double Goals::passKiB(int daemons)
{
    // The slope is 1984 / 990, about 2.004 KiB per daemon, so 100 daemons may bring 64 + 90 x
    // 2.004, about 244 KiB.
    const double perDaemon = (2048.0 - 64.0) / (1000 - 10);
    return qMax(64.0, 64.0 + perDaemon * (daemons - 10));
}

double Goals::guiSyncPairs(double seconds)
{
    // A minute begun allows its pair.
    return std::floor(seconds / 60.0) + 1.0;
}

bool Goals::print(const QString& what, double value, double limit, int precision)
{
    if (value < 0) {
        std::printf("    [n/a]  %s: not measured\n", qPrintable(what));
        return false;
    }
    const bool met = value <= limit;
    std::printf("    [%s] %s: %.*f\n", met ? "pass" : "FAIL", qPrintable(what), precision, value);
    return met;
}
