/*
 * Runs a program under strace and turns the trace into counts of syncs, renames and opens for
 * writing. count() has strace write to a temporary file and then reads it line by line: a line
 * with the mark path begins a new segment, and any other line goes through countLine() into the
 * last one. runTraced() knows nothing of the trace's format, so callers with other strace options
 * can use it too.
 */
#include "synccounter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char markPath[] = "/proc/self/tendwell_bench_mark";

// The open calls must stay in this list for the marks as well: without them mark() leaves no line
// and everything falls into one segment.
const char tracedCalls[] = "trace=fsync,fdatasync,sync_file_range,sync,syncfs,"
                           "rename,renameat,renameat2,open,openat,creat";

// "1234 fsync(5</x/run>) = 0" (or with a time stamp after the PID) gives
// "fsync(5</x/run>) = 0"; resumed and other lines give an empty call.
QByteArray callOf(const QByteArray& line)
{
    int i = 0;
    while (i < line.size() && ((line[i] >= '0' && line[i] <= '9') || line[i] == '.' || line[i] == ' '))
        ++i;
    const QByteArray call = line.mid(i);
    // A call interrupted by another thread takes two lines, "fsync(5</x/run> <unfinished ...>" and
    // "<... fsync resumed>) = 0"; dropping the second counts it once.
    return call.startsWith('<') ? QByteArray() : call;
}

bool startsWithAny(const QByteArray& text, std::initializer_list<const char*> prefixes)
{
    for (const char* prefix : prefixes) {
        if (text.startsWith(prefix))
            return true;
    }
    return false;
}

// Devices and kernel files, such as a child's /dev/null; tmpfs under
// /dev/shm holds real files.
bool isSpecial(const QByteArray& path)
{
    return path.startsWith("/proc/") || (path.startsWith("/dev/") && !path.startsWith("/dev/shm/"));
}

} // namespace

SyncCounter::Counts& SyncCounter::Counts::operator+=(const Counts& other)
{
    dataSyncs += other.dataSyncs;
    dirSyncs += other.dirSyncs;
    fsSyncs += other.fsSyncs;
    renames += other.renames;
    writeOpens += other.writeOpens;
    return *this;
}

QString SyncCounter::strace()
{
    return QStandardPaths::findExecutable(QStringLiteral("strace"));
}

void SyncCounter::mark()
{
    const int fd = ::open(markPath, O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
}

bool SyncCounter::count(const QString& program, const QStringList& arguments, const QStringList& environment,
                        QVector<Counts>& segments)
{
    QTemporaryFile trace(QDir::tempPath() + QStringLiteral("/tendwell_bench_trace.XXXXXX"));
    if (!trace.open())
        return false;
    // Only the name is needed from here on, as strace opens the file itself; the file is removed
    // when trace goes out of scope.
    trace.close();
    // The BPF filter stops only at the traced calls, so that the many reads
    // of /proc by each ps do not slow the run down.
    const QStringList options{QStringLiteral("-f"), QStringLiteral("--seccomp-bpf"), QStringLiteral("-y"),
                              QStringLiteral("-qq"), QStringLiteral("-e"), QStringLiteral("signal=none"),
                              QStringLiteral("-e"), QString::fromLatin1(tracedCalls),
                              QStringLiteral("-o"), trace.fileName()};
    if (!runTraced(options, program, arguments, environment))
        return false;
    QFile file(trace.fileName());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The first segment exists before any mark, so last() is valid from the first line, and two
    // marks give three segments.
    segments = QVector<Counts>(1);
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (line.contains(markPath))
            segments.append(Counts());
        else
            countLine(line, segments.last());
    }
    return true;
}

bool SyncCounter::runTraced(const QStringList& options, const QString& program, const QStringList& arguments,
                            const QStringList& environment)
{
    const QString tracer = strace();
    if (tracer.isEmpty())
        return false;
    QProcess process;
    process.setEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The program's own output is discarded so that it does not mix with the figures printed here;
    // its errors still show.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(tracer, options + QStringList{program} + arguments);
    // strace exits with the status of the program it traced, so this one test covers both. There
    // is no time limit.
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void SyncCounter::countLine(const QByteArray& line, Counts& counts)
{
    const QByteArray call = callOf(line);
    if (startsWithAny(call, {"fsync(", "fdatasync("})) {
        // The path is looked up now, after the run. A temporary file renamed since is no longer
        // found, is therefore no directory, and counts as data; so does a call without a path.
        if (QFileInfo(QFile::decodeName(descriptorPath(call))).isDir())
            ++counts.dirSyncs;
        else
            ++counts.dataSyncs;
    } else if (call.startsWith("sync_file_range(")) {
        ++counts.dataSyncs;
    } else if (startsWithAny(call, {"sync(", "syncfs("})) {
        // The bracket in each prefix keeps "sync(" from matching sync_file_range, while the bare
        // "rename" below takes in renameat and renameat2.
        ++counts.fsSyncs;
    } else if (call.startsWith("rename")) {
        ++counts.renames;
    } else if (startsWithAny(call, {"open(", "openat(", "creat("})) {
        const QByteArray path = firstQuoted(call);
        // creat() has no flags to look for, so its name alone marks it as writing.
        const bool writing = call.contains("O_WRONLY") || call.contains("O_RDWR") || call.contains("O_CREAT")
                || call.startsWith("creat(");
        if (writing && !isSpecial(path))
            ++counts.writeOpens;
    }
}

QByteArray SyncCounter::descriptorPath(const QByteArray& call)
{
    // fsync(5</x/run>) = 0, or fsync(5</x/#123>(deleted)) = 0 for an
    // unnamed file
    const int open = call.indexOf('<');
    // In "fsync(5</x/run>) = 0" the brackets stand at 7 and 14, so six characters from 8 are
    // taken: "/x/run".
    const int close = call.indexOf('>', open);
    return open < 0 || close < 0 ? QByteArray() : call.mid(open + 1, close - open - 1);
}

QByteArray SyncCounter::firstQuoted(const QByteArray& call)
{
    const int open = call.indexOf('"');
    const int close = call.indexOf('"', open + 1);
    return open < 0 || close < 0 ? QByteArray() : call.mid(open + 1, close - open - 1);
}
