#ifndef PROCSTAT_H
#define PROCSTAT_H

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <sys/types.h>

// The process table as /proc gives it: pure readers of its text formats,
// testable without a live /proc, and the few live reads built on them.
namespace procstat {

// Fields of /proc/<pid>/stat that matter here. The command name may hold
// spaces and parentheses, so the fields after it are counted from the last
// closing parenthesis.
struct Stat {
    char state = '?';
    quint64 startTicks = 0;
};
bool parseStat(const QByteArray& content, Stat& stat);

// The arguments of /proc/<pid>/cmdline (NUL-separated).
QList<QByteArray> parseCmdline(const QByteArray& content);

// "btime" of /proc/stat: the boot time in seconds since the epoch.
bool parseBootTime(const QByteArray& content, qint64& bootTime);

// The start of a process from its start ticks and the boot time, in UTC.
QDateTime startTime(quint64 startTicks, qint64 bootTime, long ticksPerSecond);

// Live reads below procRoot (normally "/proc").
struct Live {
    QByteArray procRoot = "/proc";

    // A process that exists and is neither a zombie nor dead.
    bool stat(qint64 pid, Stat& stat) const;
    bool bootTime(qint64& bootTime) const;
    // The start of a live process in UTC; invalid when it cannot be read.
    QDateTime startTime(qint64 pid) const;
    // The same with a boot time read before, for many processes at once.
    QDateTime startTime(qint64 pid, qint64 bootTime) const;
    // The kernel's boot id (random per boot); empty when unreadable.
    QString bootId() const;
    // The path of the running executable; errno value in *error on failure
    // (EACCES for another user's process).
    QString executable(qint64 pid, int* error = nullptr) const;
    // The owner of the process (its /proc directory's owner).
    bool owner(qint64 pid, uid_t& uid) const;
};

} // namespace procstat

#endif
