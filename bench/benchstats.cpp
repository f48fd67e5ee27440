/*
 * Reduces a list of timings to one figure, 0 for an empty list.
 */
#include "benchstats.h"

#include <algorithm>

double BenchStats::median(QVector<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    // Four values average indexes 1 and 2; three take index 1.
    const int mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double BenchStats::minimum(const QVector<double>& values)
{
    return values.isEmpty() ? 0 : *std::min_element(values.begin(), values.end());
}

double BenchStats::maximum(const QVector<double>& values)
{
    return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
}
