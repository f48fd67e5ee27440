#ifndef PSVERDICT_H
#define PSVERDICT_H

#include <QString>

// Reads the answer of "ps -fp PID" about one supervised program. No system
// calls and no state: the supervision checks and any tool that shows their
// view of a process decide alike.
class PsVerdict
{
public:
    // true when name occurs in the output (anywhere, the header line
    // included, case-sensitive) and the process listed is not a zombie:
    // a program that has ended but is not yet reaped is not running.
    static bool isRunning(const QString& psOutput, const QString& name);

    // true when a process line of the output is the one "ps -f" prints for
    // a zombie: "[command] <defunct>" in the command column.
    static bool isDefunct(const QString& psOutput);
};

#endif
