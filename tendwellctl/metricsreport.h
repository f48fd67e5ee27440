#ifndef METRICSREPORT_H
#define METRICSREPORT_H

#include "chunksink.h"

#include <QByteArray>
#include <QString>

struct StatusReport;
struct VersionList;

// The status in the Prometheus text exposition format, version 0.0.4.
class MetricsReport
{
public:
    // With a sink, the text is handed to it in pieces as it grows and
    // only the rest is returned.
    static QByteArray render(const StatusReport& report, const VersionList& versions,
                             const ChunkSink& sink = ChunkSink());

    // A label value as the format requires: backslash, double quote and
    // line feed escaped; everything else, UTF-8 included, as it is.
    static QByteArray escapeLabelValue(const QString& value);

    // A sample value: the shortest text that reads back as the same
    // double, as QByteArray::number(value, 'g', 17) gives it.
    static QByteArray number(double value);
    // The same appended to out: thousands of whole numbers of a report
    // without a text of their own each.
    static void appendNumber(QByteArray& out, double value);
};

#endif
