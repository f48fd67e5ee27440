#include "benchstats.h"

#include <algorithm>

double BenchStats::median(QVector<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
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

QVector<double> BenchStats::ratios(const QVector<double>& a, const QVector<double>& b)
{
    QVector<double> result;
    for (int i = 0; i < qMin(a.size(), b.size()); ++i) {
        if (b[i] > 0)
            result << a[i] / b[i];
    }
    return result;
}

QString BenchStats::summary(const QVector<double>& values, int width, int precision)
{
    if (values.isEmpty())
        return QStringLiteral("%1 %2 %3").arg(QStringLiteral("-"), width).arg(QStringLiteral("-"), width)
                .arg(QStringLiteral("-"), width);
    return QStringLiteral("%1 %2 %3")
            .arg(minimum(values), width, 'f', precision)
            .arg(median(values), width, 'f', precision)
            .arg(maximum(values), width, 'f', precision);
}
