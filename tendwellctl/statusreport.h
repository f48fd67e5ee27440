#ifndef STATUSREPORT_H
#define STATUSREPORT_H

#include "checkverdict.h"

#include <QDateTime>
#include <QList>
#include <QString>

// Everything the status, JSON and metrics outputs show, gathered once.
struct ProgramStatus {
    enum Kind { Daemon, Gui };
    enum Probe { NotProbed, ProbeRunning, ProbeNotRunning, ProbeSkipped };

    Kind kind = Daemon;
    QString name;
    QString pidFile;
    bool pidRead = false;   // the file opened and read as a regular file
    bool pidValid = false;
    QString pidText;        // the PID text as the service reads it
    QString pidError;       // why the file is unreadable or invalid
    CheckVerdict::Verdict verdict = CheckVerdict::NeverChecked;
    QDateTime lastCheck;
    QDateTime lastError;
    bool restartsKnown = false;
    qint64 restarts = 0;
    Probe probe = NotProbed;
};

struct StatusReport {
    QDateTime now;
    bool serviceRunning = false;
    qint64 servicePid = 0;
    QDateTime serviceStarted;
    QString serviceVersion;
    QString serviceBuild;
    QString logFile;        // the current run's log; empty when unknown
    QString restartsUnknownReason;
    QString stateError;     // why watcher.dat could not be read
    QList<ProgramStatus> programs;

    // Exit status as systemctl and LSB status use it.
    int exitStatus() const;
};

#endif
