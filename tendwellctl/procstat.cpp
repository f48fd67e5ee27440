/*
 * Parses the content of Linux /proc files passed in as bytes; it opens nothing itself. When a
 * parser returns false, its output argument is unchanged.
 */
#include "procstat.h"

namespace procstat {

bool parseStat(const QByteArray& content, Stat& stat)
{
    // The last parenthesis ends the name, which may itself hold spaces and parentheses, as in 12
    // (a) b) S.
    const int close = content.lastIndexOf(')');
    if (close < 0)
        return false;
    // After the name: state is field 3, starttime field 22 of stat(5).
    const QList<QByteArray> fields = content.mid(close + 1).simplified().split(' ');
    const int stateIndex = 0;
    // Field 3 sits at index 0, so field 22 sits at index 19.
    const int startIndex = 22 - 3;
    if (fields.size() <= startIndex || fields.at(stateIndex).size() != 1)
        return false;
    bool ok = false;
    const quint64 ticks = fields.at(startIndex).toULongLong(&ok);
    if (!ok)
        return false;
    stat.state = fields.at(stateIndex).at(0);
    stat.startTicks = ticks;
    return true;
}

QList<QByteArray> parseCmdline(const QByteArray& content)
{
    // "a", NUL, NUL gives a and one empty argument: only the last empty piece is dropped.
    QList<QByteArray> arguments = content.split('\0');
    // The terminating NUL leaves one empty piece at the end.
    if (!arguments.isEmpty() && arguments.last().isEmpty())
        arguments.removeLast();
    return arguments;
}

bool parseBootTime(const QByteArray& content, qint64& bootTime)
{
    for (const QByteArray& line : content.split('\n')) {
        if (!line.startsWith("btime "))
            continue;
        bool ok = false;
        const qint64 value = line.mid(6).trimmed().toLongLong(&ok);
        if (ok)
            bootTime = value;
        // The first btime line decides, even when its number is unreadable.
        return ok;
    }
    return false;
}

} // namespace procstat
