#ifndef BENCHSTATS_H
#define BENCHSTATS_H

#include <QVector>

// Summaries of repeated timings: the median resists the outliers of a busy
// machine, the minimum shows the best case.
class BenchStats
{
public:
    static double median(QVector<double> values);
    static double minimum(const QVector<double>& values);
    static double maximum(const QVector<double>& values);
};

#endif
