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
// ones after it; one later pass only when a pass takes minutes.
int tracedPasses(int n)
{
    return n >= 1000 ? 2 : 3;
}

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
    std::printf("  %-36s %s   %s\n", label, qPrintable(BenchStats::summary(wall, 9, precision)),
                qPrintable(BenchStats::summary(cpu, 9, precision)));
}

void printRatio(const char* label, const Series& pass, const Series& floor)
{
    printRow(label, BenchStats::ratios(pass.wall, floor.wall), BenchStats::ratios(pass.cpu, floor.cpu), 3);
}

void printSummary(const char* label, const QVector<double>& values, int precision, const char* unit)
{
    std::printf("  %-36s %s %s\n", label, qPrintable(BenchStats::summary(values, 9, precision)), unit);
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
    std::printf("  %-36s %9.2f %9.2f %9.2f %9.2f %9.2f\n", label, counts.dataSyncs / checks,
                counts.dirSyncs / checks, counts.fsSyncs / checks, counts.renames / checks,
                counts.writeOpens / checks);
}

SyncCounter::Counts sum(const QVector<SyncCounter::Counts>& segments, int from, int to)
{
    SyncCounter::Counts total;
    for (int i = from; i < to; ++i)
        total += segments[i];
    return total;
}

struct Figures
{
    Series pass;
    Series spawn;
    Series shell;
    Series job;
    QVector<double> ownCpuUs;
    QVector<double> writtenKiB;
    QVector<double> wcharKiB;
};

// This process's counter of /proc/self/io, in KiB.
double ioKiB(const char* key)
{
    return ProcStatus::ioCounter(::getpid(), key) / 1024.0;
}

// One pass and, right after it, its floors; figures is null for the round
// that only warms up.
bool measureRound(TendwellRoot& root, const QByteArray& ps, const QByteArray& sudo,
                  const QList<PsFloor::Daemon>& daemons, Figures* figures)
{
    const double written = ioKiB("write_bytes");
    const double wchar = ioKiB("wchar");
    CostMeter meter;
    QMetaObject::invokeMethod(&root, "checkDaemons", Qt::DirectConnection);
    const CostMeter::Cost pass = meter.elapsed();
    const double passWritten = ioKiB("write_bytes") - written;
    const double passWchar = ioKiB("wchar") - wchar;
    meter.restart();
    bool ok = PsFloor::spawnLoop(ps, daemons);
    const CostMeter::Cost spawn = meter.elapsed();
    meter.restart();
    ok = PsFloor::shellLoop(daemons) && ok;
    const CostMeter::Cost shell = meter.elapsed();
    meter.restart();
    ok = PsFloor::sameJob(ps, sudo, daemons) && ok;
    const CostMeter::Cost job = meter.elapsed();
    if (!figures)
        return ok;
    figures->pass.add(pass);
    figures->spawn.add(spawn);
    figures->shell.add(shell);
    figures->job.add(job);
    figures->ownCpuUs << pass.selfCpuMs * 1000.0 / daemons.size();
    figures->writtenKiB << passWritten;
    figures->wcharKiB << passWchar;
    return ok;
}

void printFigures(const Figures& figures, int n, int runs)
{
    std::printf("N = %d: %d runs after one to warm up; %d processes visible to ps\n", n, runs,
                ProcStatus::visibleProcesses());
    std::printf("  %-36s %29s   %29s\n", "", "wall ms: min median max", "CPU ms (self+children)");
    printRow("pass", figures.pass.wall, figures.pass.cpu);
    printRow("floor: ps by posix_spawn", figures.spawn.wall, figures.spawn.cpu);
    printRow("floor: ps by a shell loop", figures.shell.wall, figures.shell.cpu);
    printRow("floor: ps + restarts by posix_spawn", figures.job.wall, figures.job.cpu);
    printRatio("pass / posix_spawn floor", figures.pass, figures.spawn);
    printRatio("pass / shell-loop floor", figures.pass, figures.shell);
    printRatio("pass / ps + restarts floor", figures.pass, figures.job);
    printSummary("service's own CPU per daemon", figures.ownCpuUs, 1, "us");
    printSummary("written to storage per pass", figures.writtenKiB, 1, "KiB");
    printSummary("write() bytes per pass (wchar)", figures.wcharKiB, 1, "KiB");
    printSummary("  the same per check", scaled(figures.wcharKiB, 1.0 / n), 2, "KiB");
    std::fflush(stdout);
}

// The calls of each check that make writes durable, counted in a child
// process under strace.
bool countSyncs(const QString& self, const BenchTree& tree, int n)
{
    if (SyncCounter::strace().isEmpty()) {
        std::printf("  syncs per check: not counted, strace is not installed\n");
        return true;
    }
    const int passes = tracedPasses(n);
    QVector<SyncCounter::Counts> segments;
    if (!SyncCounter::count(self, {QStringLiteral("passes"), QString::number(passes)}, tree.environment(),
                            segments)
            || segments.size() != passes + 2) {
        std::fprintf(stderr, "pass: the traced passes failed\n");
        return false;
    }
    std::printf("  %-36s %9s %9s %9s %9s %9s\n", "per check, strace -f of one process", "data", "directory",
                "sync(fs)", "renames", "w-opens");
    printSegment("first pass of the process", segments[1], n);
    printSegment("later passes", sum(segments, 2, passes + 1), double(n) * (passes - 1));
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
    Figures figures;
    bool ok = true;
    for (int i = -1; i < runs && ok; ++i)  // one round to warm up
        ok = measureRound(root, ps, sudo, daemons, i < 0 ? nullptr : &figures);
    root.stop();
    if (!ok) {
        std::fprintf(stderr, "pass-child: a floor's child could not be run\n");
        return 1;
    }
    printFigures(figures, daemons.size(), runs);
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
