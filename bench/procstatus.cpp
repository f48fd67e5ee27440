/*
 * Reads figures of processes and of the machine, nearly all of them from /proc, afresh at each
 * call and with nothing kept in between. Figures held in "key: value" files go through
 * statusField(), and those that exist per thread are added up by sumOverThreads(). A process
 * figure that cannot be read comes back as -1, so callers have to test for it before they
 * calculate; the names of machine properties fall back to "unknown".
 */
#include "procstatus.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QThread>

#include <functional>

#include <sys/statfs.h>
#include <unistd.h>

namespace {

// The number after "key:" in a /proc status-like file; -1 when missing.
qint64 statusField(const QString& path, const QByteArray& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The colon and the match at the start of the line keep similar keys apart: "write_bytes"
        // does not find "cancelled_write_bytes". From "VmRSS:    5120 kB" the first word after the
        // colon, 5120, is taken and the unit dropped.
        if (line.startsWith(key + ':')) {
            const QList<QByteArray> parts = line.mid(key.size() + 1).simplified().split(' ');
            bool ok = false;
            const qint64 value = parts.value(0).toLongLong(&ok);
            return ok ? value : -1;
        }
    }
    return -1;
}

QString procDir(pid_t pid)
{
    return QStringLiteral("/proc/%1").arg(pid);
}

// A figure of each live thread of pid, from its /proc/PID/task/TID
// directory, summed; -1 when any is unreadable or pid has no threads.
qint64 sumOverThreads(pid_t pid, const std::function<qint64(const QString& taskDir)>& figure)
{
    const QString taskRoot = procDir(pid) + QStringLiteral("/task/");
    const QStringList tasks = QDir(taskRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (tasks.isEmpty())
        return -1;
    qint64 total = 0;
    for (const QString& task : tasks) {
        const qint64 value = figure(taskRoot + task);
        // A thread may end between the listing and the reading. The whole sum is then given up,
        // because a sum without that thread would look like a valid but smaller figure.
        if (value < 0)
            return -1;
        total += value;
    }
    return total;
}

} // namespace

qint64 ProcStatus::residentKb(pid_t pid)
{
    return statusField(procDir(pid) + QStringLiteral("/status"), "VmRSS");
}

qint64 ProcStatus::voluntarySwitches(pid_t pid)
{
    return sumOverThreads(pid, [](const QString& task) {
        return statusField(task + QStringLiteral("/status"), "voluntary_ctxt_switches");
    });
}

qint64 ProcStatus::cpuNs(pid_t pid)
{
    return sumOverThreads(pid, [](const QString& task) {
        QFile file(task + QStringLiteral("/schedstat"));
        bool ok = false;
        // The first number of schedstat is the time spent on a CPU. ok stays false when the file
        // cannot be opened, so the 0 chosen here turns into -1 and is not taken for an idle
        // thread.
        const qint64 ns = file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toLongLong(&ok) : 0;
        return ok ? ns : -1;
    });
}

double ProcStatus::childrenCpuMs(pid_t pid)
{
    QFile file(procDir(pid) + QStringLiteral("/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The command name may hold spaces and parentheses: fields count from
    // the last ')'. cutime and cstime are fields 16 and 17, the 14th and
    // 15th after it.
    const QByteArray stat = file.readAll();
    // The 2 skips the parenthesis and the space after it, so index 0 is field 3, the state, and
    // field k is at index k - 3: 16 and 17 are at 13 and 14.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    bool userOk = false;
    bool systemOk = false;
    const qint64 ticks = fields.value(13).toLongLong(&userOk) + fields.value(14).toLongLong(&systemOk);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    // Ticks become milliseconds: at 100 ticks a second, 250 ticks are 2500 ms.
    return userOk && systemOk && perSecond > 0 ? ticks * 1000.0 / perSecond : -1;
}

int ProcStatus::threadCount(pid_t pid)
{
    return int(statusField(procDir(pid) + QStringLiteral("/status"), "Threads"));
}

qint64 ProcStatus::ioCounter(pid_t pid, const QByteArray& key)
{
    return statusField(procDir(pid) + QStringLiteral("/io"), key);
}

int ProcStatus::visibleProcesses()
{
    int count = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Process directories are named by their PID; entries such as "self" or "sys" do not
        // convert and are not counted.
        bool numeric = false;
        entry.toInt(&numeric);
        count += numeric ? 1 : 0;
    }
    return count;
}

QString ProcStatus::cpuModel()
{
    QFile file(QStringLiteral("/proc/cpuinfo"));
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("model name"))
                return QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
        }
    }
    return QStringLiteral("unknown");
}

QString ProcStatus::kernel()
{
    return QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion();
}

QString ProcStatus::fileSystemOf(const QString& path)
{
    struct statfs fs;
    if (::statfs(QFile::encodeName(path).constData(), &fs) != 0)
        return QStringLiteral("unknown");
    // The cast lets constants above 0x7FFFFFFF, such as the one for btrfs, match where f_type is a
    // signed 32-bit number.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53: return QStringLiteral("ext4");
    case 0x01021994: return QStringLiteral("tmpfs");
    case 0x794c7630: return QStringLiteral("overlay");
    case 0x9123683E: return QStringLiteral("btrfs");
    case 0x58465342: return QStringLiteral("xfs");
    default: return QStringLiteral("0x%1").arg(static_cast<unsigned long>(fs.f_type), 0, 16);
    }
}
