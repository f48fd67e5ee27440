#ifndef STATUSREPORT_H
#define STATUSREPORT_H

#include <runtimestate.h>

#include <QDateTime>
#include <QList>
#include <QString>

// Exit statuses, as LSB init scripts and systemctl status give them.
enum class CtlExit {
    Ok = 0,
    UsageError = 1,
    NotRunning = 3,   // the service is down, or a program has a problem
    Unknown = 4,      // no such program, or the service's state cannot be told
};

// One program's row: filled once by the collector, rendered by every
// output alike.
struct ProgramStatus {
    enum Kind { Daemon, Gui };
    // The service's own word on its last check of the program.
    enum State { NeverChecked, Passed, Failed, ProbeError, Invalid };
    enum Probe { NotProbed, ProbeRunning, ProbeNotRunning, ProbeSkipped };
    // The service's own codes: the collector and every renderer word them
    // the same way, whichever view (running or down) the row comes from.
    using PidProblem = RuntimeState::Program::PidProblem;
    using ProbeProblem = RuntimeState::Program::ProbeProblem;
    using RestartResult = RuntimeState::Program::RestartResult;

    // Restarted at each of this many latest checks: a crash loop.
    static constexpr int CRASH_LOOP_RESTARTS = 3;

    Kind kind = Daemon;
    QString name;
    QString pidFile;        // the PID file's name in its directory
    // Other rows carry the same name (one per PID file of the name).
    bool nameShared = false;
    QString pidText;        // as the service read it; empty when not shown
    QString pidError;       // "code: detail", untranslated, for scripts
    PidProblem pidProblem = RuntimeState::Program::NoPidProblem;
    QString pidProblemDetail;   // data of the code (errno name, PID text, ...)
    ProbeProblem probeProblem = RuntimeState::Program::NoProbeProblem;
    State state = NeverChecked;
    // The last check is more than one period overdue (service running), or
    // the row comes from the check record of a service that is down.
    bool stale = false;
    QDateTime lastCheck;
    QDateTime lastRestart;
    bool restartsKnown = false;
    qint64 restarts = 0;
    int restartsLastHour = 0;
    bool crashLoop = false;
    QDateTime processStart;     // of the process the PID names, when it passed
    QDateTime overdueSince;     // when the next check was due, for a stale row
    Probe probe = NotProbed;
    QString probePidText;       // the PID text the probe read from the file now
    // The latest restart after a failed check of this PID file.
    RestartResult restartResult = RuntimeState::Program::NoRestart;
    int restartStatus = 0;      // exit status, or the signal that ended it
    QString restartMessage;     // first line of its error output
    QDateTime restartEnded;

    bool isProblem() const;
};

struct StatusReport {
    enum ServiceState { Running, NotRunning, Unknown };

    QDateTime now;
    ServiceState service = NotRunning;
    QString reason;           // why not running or unknown, for people
    qint64 servicePid = 0;
    QDateTime serviceStarted;
    QString serviceVersion;
    QString serviceBuild;
    QString logFile;          // the running service's log file
    QString configPath;       // the configuration file read
    bool configMissing = false;
    // Down: the last time the service was seen at work (its last
    // published state or its last recorded check).
    QDateTime lastSeen;
    // Running: the earliest time a check was due and has not been made.
    QDateTime checksOverdueSince;
    QString stateError;       // why watcher.dat could not be read
    int omittedPrograms = 0;  // rows the service left out of its state
    QStringList unknownNames; // names asked for that have no row
    QList<ProgramStatus> programs;

    bool serviceRunning() const { return service == Running; }
    CtlExit exitStatus() const;
};

#endif
