/*
 * Searches the process table for the service and takes the oldest match. find reads the boot time
 * once, then hands each numeric directory name except its own PID to readProcess, which tests the
 * program name before the command line and turns the start ticks into a wall-clock time. Names and
 * paths are held as bytes, so they compare directly with what /proc gives.
 */
#include "servicedetector.h"

#include "procstat.h"

#include <posixio.h>

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char serviceName[] = "tendwell";
// The kernel keeps 15 characters of a program name.
const int commLength = 15;

bool readSmallFile(const QByteArray& path, QByteArray& content)
{
    const int fd = posixio::safeOpen(path.constData(), O_RDONLY);
    if (fd < 0)
        return false;
    content.clear();
    const bool ok = posixio::readAll(fd, content, 64 * 1024);
    posixio::safeClose(fd);
    return ok;
}

QByteArray baseName(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

// The kernel's name for a process started from executable.
QByteArray commFor(const QByteArray& executable)
{
    // The executable "/opt/tendwell-service" has a base name of 16 characters and gives
    // "tendwell-servic".
    const QByteArray program = executable.isEmpty() ? QByteArray(serviceName) : baseName(executable);
    return program.left(commLength);
}

QByteArray commOf(const QByteArray& statContent)
{
    // The name may hold parentheses itself: "42 (a) b) S" gives "a) b", from the first opening to
    // the last closing one.
    const int open = statContent.indexOf('(');
    const int close = statContent.lastIndexOf(')');
    if (open < 0 || close < open)
        return QByteArray();
    return statContent.mid(open + 1, close - open - 1);
}

} // namespace

ServiceDetector::ServiceDetector(const QString& executable, const QString& procRoot)
    : m_executable(QFile::encodeName(executable))
    , m_procRoot(QFile::encodeName(procRoot))
{
}

bool ServiceDetector::matches(const QByteArray& comm, const QByteArray& argv0, const QByteArray& executable)
{
    if (comm != commFor(executable))
        return false;
    if (executable.isEmpty())
        return baseName(argv0) == serviceName;
    // A known executable must equal the first argument byte for byte; the same program started by
    // a relative path does not match.
    return argv0 == executable;
}

bool ServiceDetector::find(Process& process) const
{
    QByteArray statText;
    qint64 bootTime = 0;
    if (!readSmallFile(m_procRoot + "/stat", statText) || !procstat::parseBootTime(statText, bootTime))
        return false;
    DIR* dir = ::opendir(m_procRoot.constData());
    if (!dir)
        return false;
    bool found = false;
    const qint64 self = qint64(::getpid());
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        bool numeric = false;
        const qint64 pid = name.toLongLong(&numeric);
        if (!numeric || pid == self)
            continue;
        Process candidate;
        if (!readProcess(name, bootTime, candidate))
            continue;
        // process is written only for a match, so it stays untouched when find gives false; on
        // equal start times the first one listed stays.
        if (!found || candidate.started < process.started) {
            process = candidate;
            found = true;
        }
    }
    ::closedir(dir);
    return found;
}

bool ServiceDetector::readProcess(const QByteArray& pidName, qint64 bootTime, Process& process) const
{
    // A process may end between the listing and these reads; it is then
    // simply not the service.
    const QByteArray base = m_procRoot + '/' + pidName;
    QByteArray statText;
    if (!readSmallFile(base + "/stat", statText))
        return false;
    // The name first: every other process of the machine ends here, so the
    // fields and the command line are parsed and read only for candidates.
    const QByteArray comm = commOf(statText);
    if (comm != commFor(m_executable))
        return false;
    procstat::Stat stat;
    if (!procstat::parseStat(statText, stat) || stat.state == 'Z' || stat.state == 'X')
        return false;
    QByteArray cmdline;
    if (!readSmallFile(base + "/cmdline", cmdline))
        return false;
    const QList<QByteArray> arguments = procstat::parseCmdline(cmdline);
    // An empty list has no first argument, so it is tested before first() is called.
    if (arguments.isEmpty() || !matches(comm, arguments.first(), m_executable))
        return false;
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (ticksPerSecond <= 0)
        return false;
    // Multiplying before dividing keeps the fraction of a second: boot time 1000 s and 250 ticks
    // at 100 per second give 1002500 ms.
    const qint64 startMs = bootTime * 1000 + qint64(stat.startTicks) * 1000 / ticksPerSecond;
    process.pid = pidName.toLongLong();
    process.started = QDateTime::fromMSecsSinceEpoch(startMs);
    return true;
}
