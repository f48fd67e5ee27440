#include "passbench.h"

#include "benchstats.h"
#include "benchtree.h"
#include "costmeter.h"
#include "procstatus.h"
#include "psfloor.h"
#include "synccounter.h"

#include <tendwellroot.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>
#include <unistd.h>

namespace {

// The passes strace follows: the first pass of a process apart from the
// ones after it.
const int tracedPasses = 3;

QList<int> daemonCounts()
{
    QList<int> counts;
    for (const QByteArray& word : qgetenv("BENCH_PASS_N").simplified().split(' ')) {
        if (word.toInt() > 0)
            counts << word.toInt();
    }
    return counts.isEmpty() ? QList<int>{10, 100, 1000} : counts;
}

int runsFor(int n)
{
    if (qEnvironmentVariableIntValue("BENCH_PASS_RUNS") > 0)
        return qEnvironmentVariableIntValue("BENCH_PASS_RUNS");
    return n >= 1000 ? 3 : n >= 100 ? 7 : 15;
}

QList<PsFloor::Daemon> daemonsIn(const QString& dir)
{
    QList<PsFloor::Daemon> daemons;
    for (const QFileInfo& file : QDir(dir).entryInfoList({QStringLiteral("*.pid")}, QDir::Files, QDir::Name)) {
        daemons << PsFloor::Daemon{QFile::encodeName(file.baseName()),
                                   BenchTree::readFile(file.absoluteFilePath()).trimmed()};
    }
    return daemons;
}

struct Series
{
    QVector<double> wall;
    QVector<double> cpu;

    void add(const CostMeter::Cost& cost)
    {
        wall << cost.wallMs;
        cpu << cost.cpuMs();
    }
};

void printRow(const char* label, const QVector<double>& wall, const QVector<double>& cpu, int precision = 2)
{
    std::printf("  %-34s %s   %s\n", label, qPrintable(BenchStats::summary(wall, 9, precision)),
                qPrintable(BenchStats::summary(cpu, 9, precision)));
}

void printRatio(const char* label, const Series& pass, const Series& floor)
{
    printRow(label, BenchStats::ratios(pass.wall, floor.wall), BenchStats::ratios(pass.cpu, floor.cpu), 3);
}

QVector<double> scaled(const QVector<double>& values, double factor)
{
    QVector<double> result;
    for (double v : values)
        result << v * factor;
    return result;
}

void printSegment(const char* label, const SyncCounter::Counts& counts, double checks)
{
    std::printf("  %-34s %9.2f %9.2f %9.2f %9.2f %9.2f\n", label, counts.dataSyncs / checks,
                counts.dirSyncs / checks, counts.fsSyncs / checks, counts.renames / checks,
                counts.writeOpens / checks);
}

SyncCounter::Counts sum(const QVector<SyncCounter::Counts>& segments, int from, int to)
{
    SyncCounter::Counts total;
    for (int i = from; i < to; ++i) {
        total.dataSyncs += segments[i].dataSyncs;
        total.dirSyncs += segments[i].dirSyncs;
        total.fsSyncs += segments[i].fsSyncs;
        total.renames += segments[i].renames;
        total.writeOpens += segments[i].writeOpens;
    }
    return total;
}

// The calls of each check that make writes durable, counted in a child
// process under strace.
bool countSyncs(const QString& self, const BenchTree& tree, int n)
{
    if (SyncCounter::strace().isEmpty()) {
        std::printf("  syncs per check: not counted, strace is not installed\n");
        return true;
    }
    QVector<SyncCounter::Counts> segments;
    if (!SyncCounter::count(self, {QStringLiteral("passes"), QString::number(tracedPasses)}, tree.environment(),
                            segments)
            || segments.size() != tracedPasses + 2) {
        std::fprintf(stderr, "pass: the traced passes failed\n");
        return false;
    }
    std::printf("  per check, strace -f of one process  %9s %9s %9s %9s %9s\n", "data", "directory", "sync(fs)",
                "renames", "w-opens");
    printSegment("first pass of the process", segments[1], n);
    printSegment("later passes", sum(segments, 2, tracedPasses + 1), double(n) * (tracedPasses - 1));
    return true;
}

bool runChild(const QString& self, const BenchTree& tree, int runs)
{
    std::fflush(stdout);
    QProcess child;
    child.setEnvironment(tree.environment());
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(self, {QStringLiteral("pass-child"), QString::number(runs), tree.daemonsDir()});
    return child.waitForFinished(-1) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

} // namespace

int PassBench::run(int& argc, char** argv)
{
    Q_UNUSED(argc);
    const QString self = QFile::decodeName(argv[0]);
    std::printf("(a) daemon pass over N PID files (every second one dead and restarted), tree in %s (%s)\n",
                qPrintable(QDir::tempPath()), qPrintable(ProcStatus::fileSystemOf(QDir::tempPath())));
    for (int n : daemonCounts()) {
        BenchTree tree;
        if (!tree.isValid() || !tree.addDaemons(n)) {
            std::fprintf(stderr, "pass: no device tree with %d daemons\n", n);
            return 1;
        }
        if (!runChild(self, tree, runsFor(n)) || !countSyncs(self, tree, n)) {
            std::fprintf(stderr, "pass: N = %d failed\n", n);
            return 1;
        }
        std::fflush(stdout);
    }
    return 0;
}

int PassBench::child(int& argc, char** argv)
{
    const int runs = argc > 3 ? QByteArray(argv[2]).toInt() : 0;
    const QList<PsFloor::Daemon> daemons = daemonsIn(QFile::decodeName(argc > 3 ? argv[3] : ""));
    const QByteArray ps = QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("ps")));
    const QByteArray sudo = QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("sudo")));
    if (runs <= 0 || daemons.isEmpty() || ps.isEmpty() || sudo.isEmpty()) {
        std::fprintf(stderr, "pass-child: needs RUNS, the daemon PID directory, ps and the stand-in sudo\n");
        return 1;
    }
    TendwellRoot root(argc, argv);
    if (!root.init()) {
        std::fprintf(stderr, "pass-child: the service did not start\n");
        return 1;
    }
    const pid_t self = ::getpid();
    Series pass, spawn, shell, job;
    QVector<double> ownCpuUs, writeKiB, wcharKiB;
    bool ok = true;
    for (int i = -1; i < runs && ok; ++i) {  // one round to warm up
        const qint64 written = ProcStatus::ioCounter(self, "write_bytes");
        const qint64 wchar = ProcStatus::ioCounter(self, "wchar");
        CostMeter meter;
        QMetaObject::invokeMethod(&root, "checkDaemons", Qt::DirectConnection);
        const CostMeter::Cost passCost = meter.elapsed();
        const double passWritten = (ProcStatus::ioCounter(self, "write_bytes") - written) / 1024.0;
        const double passWchar = (ProcStatus::ioCounter(self, "wchar") - wchar) / 1024.0;
        meter.restart();
        ok = PsFloor::spawnLoop(ps, daemons);
        const CostMeter::Cost spawnCost = meter.elapsed();
        meter.restart();
        ok = ok && PsFloor::shellLoop(daemons);
        const CostMeter::Cost shellCost = meter.elapsed();
        meter.restart();
        ok = ok && PsFloor::sameJob(ps, sudo, daemons);
        const CostMeter::Cost jobCost = meter.elapsed();
        if (i < 0)
            continue;
        pass.add(passCost);
        spawn.add(spawnCost);
        shell.add(shellCost);
        job.add(jobCost);
        ownCpuUs << passCost.selfCpuMs * 1000.0 / daemons.size();
        writeKiB << passWritten;
        wcharKiB << passWchar;
    }
    root.stop();
    if (!ok) {
        std::fprintf(stderr, "pass-child: a floor's child could not be run\n");
        return 1;
    }
    const int n = daemons.size();
    std::printf("N = %d: %d runs after one to warm up; %d processes visible to ps\n", n, runs,
                ProcStatus::visibleProcesses());
    std::printf("  %-34s %29s   %29s\n", "", "wall ms: min median max", "CPU ms (self+children)");
    printRow("pass", pass.wall, pass.cpu);
    printRow("floor: ps by posix_spawn", spawn.wall, spawn.cpu);
    printRow("floor: ps by a shell loop", shell.wall, shell.cpu);
    printRow("floor: ps + restarts by posix_spawn", job.wall, job.cpu);
    printRatio("pass / posix_spawn floor", pass, spawn);
    printRatio("pass / shell-loop floor", pass, shell);
    printRatio("pass / ps + restarts floor", pass, job);
    std::printf("  %-34s %s us\n", "service's own CPU per daemon", qPrintable(BenchStats::summary(ownCpuUs, 9, 1)));
    std::printf("  %-34s %s KiB\n", "written to storage per pass", qPrintable(BenchStats::summary(writeKiB, 9, 1)));
    std::printf("  %-34s %s KiB\n", "write() bytes per pass (wchar)", qPrintable(BenchStats::summary(wcharKiB, 9, 1)));
    std::printf("  %-34s %s KiB\n", "  the same per check", qPrintable(BenchStats::summary(scaled(wcharKiB, 1.0 / n), 9, 2)));
    std::fflush(stdout);
    return 0;
}

int PassBench::passes(int& argc, char** argv)
{
    const int count = argc > 2 ? QByteArray(argv[2]).toInt() : 0;
    TendwellRoot root(argc, argv);
    if (count <= 0 || !root.init()) {
        std::fprintf(stderr, "passes: needs COUNT and a service that starts\n");
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        SyncCounter::mark();
        QMetaObject::invokeMethod(&root, "checkDaemons", Qt::DirectConnection);
    }
    SyncCounter::mark();
    root.stop();
    return 0;
}
