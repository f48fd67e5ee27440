#ifndef SYSCALLCOUNTER_H
#define SYSCALLCOUNTER_H

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// Counts the system calls of one process, its own thread alone (strace -c
// without following children): the cost a check pays in calls, apart from
// what ps and the restarts cost.
class SyscallCounter
{
public:
    using Calls = QMap<QByteArray, double>;

    // Runs program with arguments in environment under strace -c; false
    // when strace or the program failed or the summary could not be read.
    static bool count(const QString& program, const QStringList& arguments, const QStringList& environment,
                      Calls* calls);

    // later - earlier, each call scaled by factor; calls only in one of the
    // two count as 0 in the other.
    static Calls difference(const Calls& later, const Calls& earlier, double factor);
    static double total(const Calls& calls);

    // Reads strace's summary table ("syscall calls" columns).
    static Calls parseSummary(const QByteArray& summary);
};

#endif
