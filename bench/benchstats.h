#ifndef BENCHSTATS_H
#define BENCHSTATS_H

#include <QString>
#include <QVector>

// Summaries of repeated figures: the median resists the outliers of a busy
// machine, the minimum shows the best case and the maximum how bad it got.
class BenchStats
{
public:
    static double median(QVector<double> values);
    static double minimum(const QVector<double>& values);
    static double maximum(const QVector<double>& values);

    // a[i] / b[i] for each run: a figure and its floor taken in the same
    // round share that round's load, so their ratio is steadier than the
    // ratio of two medians. A zero floor gives no ratio for that round.
    static QVector<double> ratios(const QVector<double>& a, const QVector<double>& b);

    // "min median max", each in a column of width with precision decimals.
    static QString summary(const QVector<double>& values, int width, int precision);
};

#endif
