#ifndef PROCSTATUS_H
#define PROCSTATUS_H

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Figures of a running process from /proc, and of the machine.
class ProcStatus
{
public:
    // VmRSS in KiB; -1 when unreadable.
    static qint64 residentKb(pid_t pid);
    // Voluntary context switches of all its threads together; -1 when
    // unreadable.
    static qint64 voluntarySwitches(pid_t pid);
    static int threadCount(pid_t pid);
    // Time on a CPU of all its live threads together, in nanoseconds, from
    // their schedstat: finer than the clock ticks of its stat; -1 when
    // unreadable.
    static qint64 cpuNs(pid_t pid);
    // CPU of the children it has waited for, user and system, in
    // milliseconds (clock ticks of its stat); -1 when unreadable.
    static double childrenCpuMs(pid_t pid);
    // A counter of /proc/PID/io ("write_bytes", "wchar", ...); -1 when
    // unreadable.
    static qint64 ioCounter(pid_t pid, const QByteArray& key);
    // Entries of /proc that are processes: what ps has to look at.
    static int visibleProcesses();

    static QString cpuModel();
    static QString kernel();
    // Name of the file system holding path (ext4, tmpfs, ...).
    static QString fileSystemOf(const QString& path);
};

#endif
