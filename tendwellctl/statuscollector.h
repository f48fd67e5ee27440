#ifndef STATUSCOLLECTOR_H
#define STATUSCOLLECTOR_H

#include "statusreport.h"

#include <QStringList>

// Gathers the status from the device tree that the configuration names,
// reading only: PID files, the service's check record, its current log, the
// version registry and the process table.
class StatusCollector
{
public:
    // names limits the rows (empty: all). probe runs the service's own
    // liveness test for each row with a valid PID.
    static StatusReport collect(const QStringList& names, bool probe);

private:
    static void addRow(StatusReport& report, ProgramStatus row, bool probe);
    static void readPidFile(ProgramStatus& row);
    static void findService(StatusReport& report);
    static void countRestarts(StatusReport& report);
};

#endif
