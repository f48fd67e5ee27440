/*
 * Feeds made-up device data to MetricsReport::render and prints a table of how much text comes
 * out. For each program count and both service states, run() has device() and registry() build the
 * two inputs, and weigh() counts bytes, series and families in the result. The inputs are fixed
 * values built in memory, so rows can be compared between runs.
 */
#include "metricsbench.h"

#include <metricsreport.h>
#include <statusreport.h>
#include <versionlist.h>

#include <QByteArray>
#include <QDateTime>
#include <QSet>

#include <cstdio>

namespace {

// A device with `programs` daemons (and the GUI) that all passed, each with
// a version registry entry, restarts counted: the most series a row gets.
StatusReport device(int programs, StatusReport::ServiceState service)
{
    StatusReport report;
    // A constant instant rather than the current time; the other times in the report are offsets
    // from it.
    report.now = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);
    report.service = service;
    report.serviceStarted = report.now.addDays(-30);
    for (int i = 0; i < programs; ++i) {
        ProgramStatus row;
        row.kind = i == 0 ? ProgramStatus::Gui : ProgramStatus::Daemon;
        // Padding to four digits keeps daemon names equally long, so bytes per program do not grow
        // with the index: 7 gives sensord-0007. Index 0 is the GUI, so 10 programs are the GUI and
        // nine daemons.
        row.name = i == 0 ? QStringLiteral("GUI") : QStringLiteral("sensord-%1").arg(i, 4, 10, QLatin1Char('0'));
        row.state = ProgramStatus::Passed;
        row.stale = service != StatusReport::Running;
        row.lastCheck = report.now.addSecs(-30);
        row.lastRestart = report.now.addDays(-2);
        row.restartsKnown = service == StatusReport::Running;
        row.restarts = 3;
        row.restartsLastHour = 0;
        row.processStart = row.lastRestart;
        report.programs << row;
    }
    return report;
}

VersionList registry(int programs)
{
    VersionList list;
    for (int i = 0; i < programs; ++i)
        list.entries << VersionEntry{QStringLiteral("sensord-%1").arg(i, 4, 10, QLatin1Char('0')),
                                     QStringLiteral("4.2.%1").arg(i), QStringLiteral("20260301.1"), QString()};
    return list;
}

struct Weight
{
    int bytes = 0;
    int series = 0;
    int families = 0;
};

Weight weigh(const QByteArray& text)
{
    Weight weight;
    weight.bytes = text.size();
    QSet<QByteArray> families;
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith("# TYPE "))
            families.insert(line.split(' ').value(2));
        else if (!line.isEmpty() && !line.startsWith('#'))
            ++weight.series;
    }
    weight.families = families.size();
    return weight;
}

} // namespace

int MetricsBench::run(int&, char**)
{
    std::printf("metrics: one device's tendwell.prom (every program passed, one registry entry each)\n");
    std::printf("%9s %-12s %10s %8s %9s %14s %13s\n", "programs", "service", "bytes", "series", "families",
                "bytes/program", "series/program");
    for (const int programs : {10, 100, 1000}) {
        for (const StatusReport::ServiceState service : {StatusReport::Running, StatusReport::NotRunning}) {
            const Weight w = weigh(MetricsReport::render(device(programs, service), registry(programs)));
            // The casts to double keep the fraction: 25 series over 10 programs print as 2.5, not
            // 2.
            std::printf("%9d %-12s %10d %8d %9d %14.1f %13.1f\n", programs,
                        service == StatusReport::Running ? "running" : "not running", w.bytes, w.series, w.families,
                        double(w.bytes) / programs, double(w.series) / programs);
        }
    }
    return 0;
}
