#ifndef PROCESSPROBE_H
#define PROCESSPROBE_H

#include "childprocess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The external commands the service runs, each through ChildProcess: no
// fork of the service, an empty signal mask and default signal actions in
// every child, and a word in the log when a command cannot be run at all.
class ProcessProbe
{
public:
    // How long psOutput() waits for each step of ps.
    static constexpr int WAIT_MS = 30000;

    // Whether ps gave an answer. Without one the process asked about counts
    // as not running all the same, but the probe, not it, was at fault.
    enum Answer { Answered, NotStarted, TimedOut, NoOutput };

    // How a command run by runCommand() ended.
    struct CommandResult
    {
        bool started = false;
        ChildProcess::Ending ending = ChildProcess::NotEnded;
        int exitStatus = 0;
        int exitSignal = 0;
        // The beginning of its error output (all of it went on to the
        // service's own).
        QByteArray errorHead;
    };

    // Programs are looked up on PATH once a pass of checks: from here on,
    // the next command of each looks again, so a program installed, moved
    // or removed (or a PATH changed) counts from the next pass.
    static void beginPass();

    // Whether the process pid runs the program that searchText names, by
    // "ps -fp pid" and PsVerdict: the one test that the service and any
    // tool showing its view make alike. psOutput, when given, receives
    // what ps said.
    static bool isRunning(int pid, const QString& searchText, QString* psOutput = nullptr, Answer* answer = nullptr);

    // Standard output of "ps -fp pid", cut at the first NUL byte; empty
    // when ps cannot be run. A ps that has not finished after its waits is
    // killed and reaped before this returns.
    static QString psOutput(int pid, Answer* answer = nullptr);

    // Runs program with arguments, each passed as it is (no shell), and
    // waits for it to end however long that takes. Its output goes where
    // the service's own goes; its error output too, passed on through a
    // pipe whose beginning is kept for the result.
    static CommandResult runCommand(const QString& program, const QStringList& arguments);

    // Runs a fixed command line through /bin/sh -c, as system() would, and
    // waits for it to end. Only ever given the service's own literals.
    static CommandResult runShellCommand(const char* commandLine);
};

#endif
