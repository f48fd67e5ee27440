#ifndef PROCSTAT_H
#define PROCSTAT_H

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// Pure readers of the process table's text formats, so that they can be
// tested without a live /proc.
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

} // namespace procstat

#endif
