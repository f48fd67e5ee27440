#include "procstat.h"

#include <posixio.h>
#include <scopedfd.h>

#include <QFile>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace procstat {

namespace {

// /proc files are small; 64 KiB is far beyond any of those read here.
constexpr qint64 MAX_PROC_FILE = 64 * 1024;

bool readSmall(const QByteArray& path, QByteArray& content)
{
    const posixio::ScopedFd fd(posixio::safeOpen(path.constData(), O_RDONLY | O_CLOEXEC));
    return fd.isOpen() && posixio::readAll(fd.get(), content, MAX_PROC_FILE);
}

// A process's /proc directory as a descriptor, for its entries to be read
// at it. A user-mode emulator (a program built for another CPU run on this
// one) answers the paths of its own process, /proc/self/... and /proc/<its
// PID>/..., itself: a start time of its own making and the emulated program
// in place of the running one. Read at the descriptor, a process sees its
// own entry as the kernel shows it to every other process, which is what
// those compare with what it recorded of itself.
posixio::ScopedFd processDirectory(const QByteArray& procRoot, qint64 pid)
{
    if (pid <= 0) {
        errno = ESRCH;
        return posixio::ScopedFd();
    }
    const QByteArray path = procRoot + '/' + QByteArray::number(pid);
    return posixio::ScopedFd(posixio::safeOpen(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

} // namespace

bool parseStat(const QByteArray& content, Stat& stat)
{
    // The name may itself hold blanks and brackets: in "7 (a) b) S 1" only the last ')' ends it.
    const int close = content.lastIndexOf(')');
    if (close < 0)
        return false;
    // After the name: state is field 3, starttime field 22 of stat(5).
    const QList<QByteArray> fields = content.mid(close + 1).simplified().split(' ');
    const int stateIndex = 0;
    // Field 3 has index 0, so field 22 has index 19 and at least 20 fields are needed.
    const int startIndex = 22 - 3;
    if (fields.size() <= startIndex || fields.at(stateIndex).size() != 1)
        return false;
    bool ok = false;
    const quint64 ticks = fields.at(startIndex).toULongLong(&ok);
    if (!ok)
        return false;
    // Written only once all has parsed, so a failure leaves the caller's stat as it was.
    stat.state = fields.at(stateIndex).at(0);
    stat.startTicks = ticks;
    return true;
}

QList<QByteArray> parseCmdline(const QByteArray& content)
{
    QList<QByteArray> arguments = content.split('\0');
    // The terminating NUL leaves one empty piece at the end.
    if (!arguments.isEmpty() && arguments.last().isEmpty())
        arguments.removeLast();
    // Just one piece is dropped: "a\0\0" keeps its empty second argument, and empty content gives
    // an empty list.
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
        // The first btime line decides, even when its number does not parse.
        return ok;
    }
    return false;
}

QDateTime startTime(quint64 startTicks, qint64 bootTime, long ticksPerSecond)
{
    if (ticksPerSecond <= 0)
        return QDateTime();
    // Multiplying first keeps fractions of a second: 250 ticks at 100 a second are 2500 ms.
    const qint64 msecs = bootTime * 1000 + qint64(startTicks * 1000 / quint64(ticksPerSecond));
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

bool Live::stat(qint64 pid, Stat& stat) const
{
    const posixio::ScopedFd dir = processDirectory(procRoot, pid);
    if (!dir.isOpen())
        return false;
    const posixio::ScopedFd fd(posixio::safeOpenAt(dir.get(), "stat", O_RDONLY | O_CLOEXEC));
    QByteArray content;
    if (!fd.isOpen() || !posixio::readAll(fd.get(), content, MAX_PROC_FILE))
        return false;
    return parseStat(content, stat) && stat.state != 'Z' && stat.state != 'X';
}

bool Live::bootTime(qint64& bootTime) const
{
    QByteArray content;
    return readSmall(procRoot + "/stat", content) && parseBootTime(content, bootTime);
}

QDateTime Live::startTime(qint64 pid) const
{
    qint64 boot = 0;
    return bootTime(boot) ? startTime(pid, boot) : QDateTime();
}

QDateTime Live::startTime(qint64 pid, qint64 bootTime) const
{
    Stat s;
    if (!stat(pid, s))
        return QDateTime();
    // Qualified, because the member functions of the same name hide the free one.
    return procstat::startTime(s.startTicks, bootTime, ::sysconf(_SC_CLK_TCK));
}

QString Live::bootId() const
{
    QByteArray content;
    if (!readSmall(procRoot + "/sys/kernel/random/boot_id", content))
        return QString();
    return QString::fromLatin1(content.trimmed());
}

QString Live::executable(qint64 pid, int* error) const
{
    const posixio::ScopedFd dir = processDirectory(procRoot, pid);
    if (!dir.isOpen()) {
        if (error)
            *error = errno;
        return QString();
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(dir.get(), "exe", target, sizeof target);
    if (length < 0 || length >= ssize_t(sizeof target)) {
        if (error)
            *error = length < 0 ? errno : ENAMETOOLONG;
        return QString();
    }
    if (error)
        *error = 0;
    return QFile::decodeName(QByteArray(target, int(length)));
}

// Unlike stat(), this also succeeds for a zombie, whose directory stays until it is reaped.
bool Live::owner(qint64 pid, uid_t& uid) const
{
    struct stat st;
    const QByteArray dir = procRoot + '/' + QByteArray::number(pid);
    if (::stat(dir.constData(), &st) != 0)
        return false;
    uid = st.st_uid;
    return true;
}

} // namespace procstat
