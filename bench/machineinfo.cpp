/*
 * Prints a few lines about the machine to stdout, gathered from ProcStatus, Qt and two small
 * system files, and returns 0 even when a file cannot be read: firstLine() then yields "unknown".
 */
#include "machineinfo.h"

#include "procstatus.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QtGlobal>

#include <cstdio>
#include <unistd.h>

namespace {

QString firstLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromUtf8(file.readLine().trimmed());
}

QString storage(const QString& path)
{
    return QStringLiteral("%1 (%2)").arg(path, ProcStatus::fileSystemOf(path));
}

} // namespace

int MachineInfo::run(int& argc, char** argv)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    std::printf("CPU: %s, %d cores\n", qPrintable(ProcStatus::cpuModel()), QThread::idealThreadCount());
    std::printf("kernel: %s; Debian %s; Qt %s (built with %s)\n", qPrintable(ProcStatus::kernel()),
                qPrintable(firstLine(QStringLiteral("/etc/debian_version"))), qVersion(), QT_VERSION_STR);
    QString trees = storage(QDir::tempPath());
    // The second location is named only where the directory exists, so the line may hold one file
    // system or two.
    if (QDir(QStringLiteral("/dev/shm")).exists())
        trees += QStringLiteral(", tmpfs: ") + storage(QStringLiteral("/dev/shm"));
    std::printf("trees on: %s\n", qPrintable(trees));
    std::printf("load average: %s\n", qPrintable(firstLine(QStringLiteral("/proc/loadavg"))));
    const int processes = ProcStatus::visibleProcesses();
    // Process 1 is the first process of a PID namespace, so a benchmark that has this number was
    // started in a namespace of its own.
    if (::getpid() == 1)
        std::printf("ps sees: only the benchmark's processes (own PID namespace, %d now)\n", processes);
    else
        std::printf("ps sees: every process of the machine (%d now; no PID namespace of its own)\n", processes);
    return 0;
}
