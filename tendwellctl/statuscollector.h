#ifndef STATUSCOLLECTOR_H
#define STATUSCOLLECTOR_H

#include "statusreport.h"

#include <runtimestate.h>

#include <QStringList>

// Gathers the status, reading only. While the service runs, everything
// about the programs is its own published word, taken only once the file
// and the process it names are shown to be the service's; when it is down,
// the last verdicts of its check record, marked stale.
class StatusCollector
{
public:
    // The service's check record holds its error time this soon after the
    // check time of the same check: ps waits at most three times 30 s.
    static constexpr int SAME_CHECK_WINDOW_S = 100;

    // names limits the rows (empty: all). probe runs the service's own
    // liveness test for each row with a valid PID.
    static StatusReport collect(const QStringList& names, bool probe);

    // Pure: whether the state read belongs to a live service, from what
    // /proc shows of the PID it names. Gives the report's service state
    // and reason.
    struct Process {
        bool exists = false;
        // errno of kill(pid, 0) when /proc does not show the process; 0
        // when the signal could be sent. EPERM with no /proc entry is a
        // /proc mounted with hidepid: alive or not cannot be told.
        int signalError = 0;
        quint64 startTicks = 0;
        QString bootId;
        bool ownerKnown = false;
        uint owner = 0;
        int executableError = 0;
        QString executable;
    };
    static StatusReport::ServiceState verify(const RuntimeState& state, const Process& process, QString& reason);

    // Pure: the rows of a running service's state, as of report.now: a row
    // whose check is more than one period overdue is stale, and the report
    // says since when checks are overdue.
    static void fromRuntime(StatusReport& report, const RuntimeState& state);

    // Pure: the stale verdict of one section of the check record.
    static ProgramStatus::State recordedVerdict(const QDateTime& lastCheck, const QDateTime& lastError);

    // Pure: a relative workDir is resolved as the service resolved it,
    // against its working directory: "/" under systemd, or whatever
    // directory a published state shows (base), taken from its run
    // directory. Empty when runDirectory is not the configured relative
    // run path under some directory.
    static QString serviceBase(const QString& relativeRunPath, const QString& runDirectory);

    // Where the service's files are, with a relative workDir resolved.
    struct Paths {
        QString run;
        QString daemons;
        QString gui;
    };

private:
    static bool readRuntime(StatusReport& report, RuntimeState& state, Paths& paths);
    static void fromRecord(StatusReport& report, const Paths& paths);
    static void readVersion(StatusReport& report);
    static void probeNow(QList<ProgramStatus>& rows, const Paths& paths);
};

#endif
