/*
 * Times daemon passes of the service against floors that run the same ps and restart commands
 * directly, and counts the syncs and system calls of such passes under strace. For each N, run()
 * builds a device tree and starts this executable again on it, as pass-child for the timed rounds
 * and as passes for the traced ones. child() hands its median own CPU per daemon back through a
 * file. passes() writes markers that countSyncs() uses to cut up the trace, so the order of the
 * markers and the segment indexes have to change together.
 */
#include "passbench.h"

#include "benchsettings.h"
#include "benchstats.h"
#include "benchtree.h"
#include "costmeter.h"
#include "devicestat.h"
#include "goals.h"
#include "procstatus.h"
#include "psfloor.h"
#include "rootdriver.h"
#include "synccounter.h"
#include "syscallcounter.h"

#include <tendwellroot.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The passes strace follows: the first pass of a process apart from the
// ones after it; one later pass only when a pass takes minutes.
int tracedPasses(int n)
{
    // Must be two at least: countSyncs() and countCalls() divide by the passes after the first,
    // which is this number less one. At N = 100 three passes leave two later ones, at N = 1000 two
    // passes leave one.
    return n >= 1000 ? 2 : 3;
}

// The first N without a shell loop: 999 daemons still get one, 1000 do not, and the shell series
// then stays empty.
const int shellLoopLimit = 1000;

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

// Turns figures per pass into figures per check: with a factor of 1.0 / n, 50 KiB in a pass over
// 100 daemons becomes 0.5 KiB.
QVector<double> scaled(const QVector<double>& values, double factor)
{
    QVector<double> result;
    for (double v : values)
        result << v * factor;
    return result;
}

// checks is what the counts are shared out over, and must not be 0: countSyncs() gives a number of
// daemon checks for one row and a number of passes for another. 200 renames in two passes over 100
// daemons print as 1.00 per check and 100.00 per pass.
void printSegment(const char* label, const SyncCounter::Counts& counts, double checks)
{
    std::printf("  %-40s %9.2f %9.2f %9.2f %9.2f %9.2f\n", label, counts.dataSyncs / checks,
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

// Filled by measureRound(), one entry a round, so that index i means the same round in the vectors
// that are filled. shell stays empty from shellLoopLimit on, and the two device vectors stay empty
// without a valid device.
struct Figures
{
    Series pass;
    Series spawn;
    Series shell;
    Series job;
    QVector<double> ownCpuUs;
    // What spawning and waiting for the same children costs this process
    // itself, in the ps + restarts floor: the part of the own CPU that is
    // the kernel's work for the parent, not the service's.
    QVector<double> floorOwnCpuUs;
    QVector<double> ownSystemUs;       // of ownCpuUs, in the kernel
    QVector<double> floorOwnSystemUs;
    QVector<double> writtenKiB;  // write_bytes - cancelled_write_bytes
    QVector<double> wcharKiB;
    QVector<double> deviceKiB;   // the device's write sectors during the pass
    QVector<double> deviceFlushes;
    // Over all measured rounds and a sync of the file system after them, per
    // pass: what reached the device in the end, writeback after the pass and
    // the journal's commits included.
    double deviceSettledKiB = -1;
    // Both settled figures stay at -1 unless child() settles a loop device; printFigures() takes a
    // value below 0 as not measured.
    double deviceSettledFlushes = -1;
};

// This process's counter of /proc/self/io, in KiB.
double ioKiB(const char* key)
{
    return ProcStatus::ioCounter(::getpid(), key) / 1024.0;
}

// What this process sent towards the disk: bytes it dirtied, less those
// that a truncation or an unlink dropped before writeback.
double storedKiB()
{
    return ioKiB("write_bytes") - ioKiB("cancelled_write_bytes");
}

// Pushes everything still dirty on the file system holding dir to its
// device; false when the file system could not be synced.
bool syncFileSystem(const QString& dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::syncfs(fd) == 0;
    ::close(fd);
    return synced;
}

// One pass and, right after it, its floors; figures is null for the round
// that only warms up.
bool measureRound(TendwellRoot& root, const QByteArray& ps, const QByteArray& sudo,
                  const QList<PsFloor::Daemon>& daemons, const DeviceStat& device, Figures* figures)
{
    // The counters are read before the meter starts, and the meter before the counters are read
    // again, so that reading them stays out of the pass's time. The second reading comes before
    // the floors, or their writes would be put down to the pass.
    const double written = storedKiB();
    const double wchar = ioKiB("wchar");
    const DeviceStat::Counters deviceBefore = device.read();
    CostMeter meter;
    if (!RootDriver::daemonPass(root))
        return false;
    const CostMeter::Cost pass = meter.elapsed();
    const double passWritten = storedKiB() - written;
    const double passWchar = ioKiB("wchar") - wchar;
    const DeviceStat::Counters onDevice = device.read() - deviceBefore;
    meter.restart();
    bool ok = PsFloor::spawnLoop(ps, daemons);
    const CostMeter::Cost spawn = meter.elapsed();
    // The shell loop only shows what a script would cost; at the largest N
    // it would take most of the run's time.
    const bool withShell = daemons.size() < shellLoopLimit;
    meter.restart();
    // The call stands to the left of ok, so a floor still runs after an earlier one has failed,
    // and the failure is kept in the result.
    ok = (!withShell || PsFloor::shellLoop(daemons)) && ok;
    const CostMeter::Cost shell = meter.elapsed();
    meter.restart();
    ok = PsFloor::sameJob(ps, sudo, daemons) && ok;
    const CostMeter::Cost job = meter.elapsed();
    if (!figures)
        return ok;
    figures->pass.add(pass);
    figures->spawn.add(spawn);
    if (withShell)
        figures->shell.add(shell);
    figures->job.add(job);
    // Milliseconds per pass become microseconds per daemon: 30 ms over 100 daemons are 300 us.
    // child() refuses an empty list, so the divisor is not 0.
    figures->ownCpuUs << pass.selfCpuMs * 1000.0 / daemons.size();
    figures->floorOwnCpuUs << job.selfCpuMs * 1000.0 / daemons.size();
    figures->ownSystemUs << pass.selfSystemMs * 1000.0 / daemons.size();
    figures->floorOwnSystemUs << job.selfSystemMs * 1000.0 / daemons.size();
    figures->writtenKiB << passWritten;
    figures->wcharKiB << passWchar;
    if (device.isValid()) {
        figures->deviceKiB << onDevice.writtenKiB();
        figures->deviceFlushes << double(onDevice.flushes);
    }
    return ok;
}

void printFigures(const Figures& figures, const DeviceStat& device, int n, int runs)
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
    printSummary("  floor's own CPU per daemon", figures.floorOwnCpuUs, 1, "us");
    // Round by round, the pass's own CPU less what a plain parent of the same children spends
    // anyway: 300 us against a floor of 180 us leaves 120 us for the service. Both vectors get an
    // entry in the same round, so one index serves both.
    QVector<double> beyond;
    for (int i = 0; i < figures.ownCpuUs.size(); ++i)
        beyond << figures.ownCpuUs[i] - figures.floorOwnCpuUs[i];
    printSummary("  the service's beyond the floor's", beyond, 1, "us");
    printSummary("  the service's in the kernel", figures.ownSystemUs, 1, "us");
    printSummary("  the floor's in the kernel", figures.floorOwnSystemUs, 1, "us");
    printSummary("to storage per pass (process)", figures.writtenKiB, 1, "KiB");
    printSummary("write() bytes per pass (wchar)", figures.wcharKiB, 1, "KiB");
    printSummary("  the same per check", scaled(figures.wcharKiB, 1.0 / n), 2, "KiB");
    if (!device.isValid()) {
        std::printf("  device counters: none, the tree's file system has no block device\n");
    } else {
        std::printf("  device %s%s:\n", qPrintable(device.name()),
                    device.isLoop() ? " (the benchmark's own)" : " (shared: other writers count too)");
        printSummary("  written during the pass", figures.deviceKiB, 1, "KiB");
        printSummary("  cache flushes during the pass", figures.deviceFlushes, 1, "");
        if (figures.deviceSettledKiB >= 0)
            std::printf("  %-36s %9.1f KiB, %.1f flushes (file system synced after the last)\n",
                        "  per pass, all rounds together", figures.deviceSettledKiB, figures.deviceSettledFlushes);
    }
    std::fflush(stdout);
}

void printGoals(const Figures& figures, const DeviceStat& device, int n)
{
    // One limit serves two goals: the process's own count, and the settled device count. The
    // second is judged on a loop device alone, since other writers would add to the counters of a
    // shared one.
    const double bytesGoal = Goals::passKiB(n);
    std::printf("  goals at N = %d:\n", n);
    Goals::print(QStringLiteral("to storage per pass, median <= %1 KiB").arg(bytesGoal, 0, 'f', 0),
                 BenchStats::median(figures.writtenKiB), bytesGoal);
    if (device.isLoop()) {
        Goals::print(QStringLiteral("on %1 per pass, settled <= %2 KiB").arg(device.name()).arg(bytesGoal, 0, 'f', 0),
                     figures.deviceSettledKiB, bytesGoal);
    }
    Goals::print(QStringLiteral("pass / ps + restarts floor, wall, median <= %1").arg(Goals::floorRatio, 0, 'f', 2),
                 BenchStats::median(BenchStats::ratios(figures.pass.wall, figures.job.wall)), Goals::floorRatio);
    Goals::print(QStringLiteral("own CPU per daemon, median <= %1 us").arg(Goals::ownCpuUs, 0, 'f', 0),
                 BenchStats::median(figures.ownCpuUs), Goals::ownCpuUs);
    std::fflush(stdout);
}

// GUI checks after the traced passes, a little apart: enough to show
// whether their saves follow the checks or the minutes.
const int tracedGuiChecks = 6;
const int guiSpacingMs = 2000;

// The calls that make writes durable, counted in a child process under
// strace: per check and per pass, and over a few GUI checks.
bool countSyncs(const QString& self, const BenchTree& tree, int n, bool halfDead, bool withGui)
{
    if (SyncCounter::strace().isEmpty()) {
        std::printf("  syncs: not counted, strace is not installed\n");
        return true;
    }
    const int passes = tracedPasses(n);
    const int guiChecks = withGui ? tracedGuiChecks : 0;
    // passes() writes a marker before each pass, one after the last pass and one after the GUI
    // checks: passes + 2 markers, which cut the trace into passes + 3 segments. With 3 passes,
    // segment 0 is the start of the service, 1 the first pass, 2 and 3 the later passes, 4 the GUI
    // checks and 5 the stop.
    QVector<SyncCounter::Counts> segments;
    if (!SyncCounter::count(self, {QStringLiteral("passes"), QString::number(passes), QString::number(guiChecks),
                                   QString::number(guiSpacingMs)},
                            tree.environment(), segments)
            || segments.size() != passes + 3) {
        std::fprintf(stderr, "pass: the traced passes failed\n");
        return false;
    }
    std::printf("  %-40s %9s %9s %9s %9s %9s\n", "strace -f of one process", "data", "directory",
                "sync(fs)", "renames", "w-opens");
    printSegment("per check, first pass of the process", segments[1], n);
    const SyncCounter::Counts later = sum(segments, 2, passes + 1);
    printSegment("per check, later passes", later, double(n) * (passes - 1));
    printSegment("per pass, later passes", later, passes - 1);
    const int dead = halfDead ? n / 2 : 0;
    // A durable save is taken as a data sync with a directory sync, so the larger of the two
    // counts stands for the pairs and a sync without its partner still counts. 102 data and 100
    // directory syncs over two passes give 51 pairs a pass.
    const double pairs = qMax(later.dataSyncs, later.dirSyncs) / double(passes - 1);
    Goals::print(QStringLiteral("durable sync pairs per pass (%1 daemons dead) <= 1 + %1").arg(dead), pairs,
                 Goals::passSyncPairs(dead), 1);
    if (guiChecks > 0) {
        const SyncCounter::Counts& gui = segments[passes + 1];
        // The span from the first check to the last has one gap fewer than there are checks: 6
        // checks 2000 ms apart take 10 s.
        const double seconds = (guiChecks - 1) * guiSpacingMs / 1000.0;
        printSegment(qPrintable(QStringLiteral("per GUI check, %1 over %2 s").arg(guiChecks).arg(seconds)), gui,
                     guiChecks);
        Goals::print(QStringLiteral("durable sync pairs of %1 GUI checks over %2 s <= 1 a minute begun")
                             .arg(guiChecks).arg(seconds),
                     qMax(gui.dataSyncs, gui.dirSyncs), Goals::guiSyncPairs(seconds), 0);
    }
    return true;
}

// Runs the timed passes in a child; ownCpuUs gets its median own CPU per
// daemon.
bool runChild(const QString& self, const BenchTree& tree, int runs, double* ownCpuUs)
{
    // The child writes to the same standard output; lines still in this process's buffer would
    // otherwise come out after the child's.
    std::fflush(stdout);
    const QString result = tree.root() + QStringLiteral("/own-cpu");
    QProcess child;
    child.setEnvironment(tree.environment());
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(self, {QStringLiteral("pass-child"), QString::number(runs), tree.daemonsDir(), result});
    // -1 waits without a limit, where QProcess would by default give up after 30 s. The exit
    // status is looked at before the exit code, because the code means nothing after a crash.
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return false;
    bool ok = false;
    *ownCpuUs = BenchTree::readFile(result).toDouble(&ok);
    return ok;
}

// The service's own system calls per check, over the passes after the
// first of a process: strace -c of a run of one pass taken from a run of
// more.
bool countCalls(const QString& self, const BenchTree& tree, int n)
{
    if (SyncCounter::strace().isEmpty())
        return true;
    const int more = tracedPasses(n);
    SyscallCounter::Calls one;
    SyscallCounter::Calls several;
    const auto passes = [&](int count) {
        return QStringList{QStringLiteral("passes"), QString::number(count), QStringLiteral("0"), QStringLiteral("0")};
    };
    if (!SyscallCounter::count(self, passes(1), tree.environment(), &one)
            || !SyscallCounter::count(self, passes(more), tree.environment(), &several)) {
        std::fprintf(stderr, "pass: the counted passes failed\n");
        return false;
    }
    // The run of one pass takes the start, the first pass and the stop out of the longer run; the
    // rest is shared over the later checks. With N = 100 and 3 passes that is 200 checks: 2400
    // openat calls against 1000 leave 1400, or 7.0 a check.
    const SyscallCounter::Calls perCheck = SyscallCounter::difference(several, one, 1.0 / (double(n) * (more - 1)));
    const auto sumOf = [&](std::initializer_list<const char*> names) {
        double sum = 0;
        for (const char* name : names)
            sum += perCheck.value(name);
        return sum;
    };
    std::printf("  system calls of the service per check, later passes (strace -c, its own thread): %.1f\n",
                SyscallCounter::total(perCheck));
    std::printf("    stat family %.1f, prlimit64 %.1f, getcwd %.1f, access %.1f, openat %.1f, read %.1f\n",
                sumOf({"stat", "lstat", "fstat", "newfstatat", "statx"}), sumOf({"prlimit64"}), sumOf({"getcwd"}),
                sumOf({"access"}), sumOf({"openat"}), sumOf({"read"}));
    QList<QPair<double, QByteArray>> ranked;
    for (auto it = perCheck.cbegin(); it != perCheck.cend(); ++it)
        ranked << qMakePair(it.value(), it.key());
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList most;
    for (int i = 0; i < ranked.size() && i < 10; ++i)
        most << QStringLiteral("%1 %2").arg(QString::fromLatin1(ranked[i].second)).arg(ranked[i].first, 0, 'f', 1);
    std::printf("    most: %s\n", qPrintable(most.join(QStringLiteral(", "))));
    return true;
}

} // namespace

int PassBench::run(int& argc, char** argv)
{
    Q_UNUSED(argc);
    const QString self = QFile::decodeName(argv[0]);
    // BENCH_PASS_DEAD=none: every daemon alive, the pass a device makes
    // most of the time; by default every second one is dead and restarted.
    const bool halfDead = qgetenv("BENCH_PASS_DEAD") != "none";
    std::printf("(a) daemon pass over N PID files (%s), tree in %s (%s)\n",
                halfDead ? "every second one dead and restarted" : "all alive",
                qPrintable(QDir::tempPath()), qPrintable(ProcStatus::fileSystemOf(QDir::tempPath())));
    const QList<int> counts = BenchSettings::counts("BENCH_PASS_N", {10, 100, 1000});
    QVector<double> ownCpuUs;
    for (int n : counts) {
        BenchTree tree;
        if (!tree.isValid() || !tree.addDaemons(n, halfDead) || !tree.addGui()) {
            std::fprintf(stderr, "pass: no device tree with %d daemons\n", n);
            return 1;
        }
        double ownCpu = 0;
        // The steps use the same tree one after another and end at the first failure. The GUI
        // checks are traced for the first N of the list, as their goal depends on the time they
        // span and not on N.
        if (!runChild(self, tree, BenchSettings::passRuns(n), &ownCpu) || !countSyncs(self, tree, n, halfDead, n == counts.first())
                || !countCalls(self, tree, n)) {
            std::fprintf(stderr, "pass: N = %d failed\n", n);
            return 1;
        }
        ownCpuUs << ownCpu;
        std::fflush(stdout);
    }
    // With a single N there is nothing to compare. The ratio sets the last N of the list against
    // the first: 60 us at N = 1000 against 50 us at N = 10 gives 1.2.
    if (counts.size() > 1) {
        std::printf("  goal across N:\n");
        Goals::print(QStringLiteral("own CPU per daemon at N = %1 / at N = %2 <= %3")
                             .arg(counts.last()).arg(counts.first()).arg(Goals::flatRatio),
                     ownCpuUs.last() / ownCpuUs.first(), Goals::flatRatio);
    }
    return 0;
}

int PassBench::child(int& argc, char** argv)
{
    // argv[1] is the mode, so RUNS is argv[2]. Too few arguments, or text that is not a number,
    // give 0, which the check below refuses.
    const int runs = argc > 3 ? QByteArray(argv[2]).toInt() : 0;
    const QList<PsFloor::Daemon> daemons = PsFloor::daemonsIn(QFile::decodeName(argc > 3 ? argv[3] : ""));
    // Full paths are needed, because PsFloor starts programs with posix_spawn(), which does not
    // search PATH.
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
    const QString treeDir = QFile::decodeName(argv[3]);
    const DeviceStat device(treeDir);
    Figures figures;
    // Syncing a shared device's file system would push out everyone's
    // writes and count them: settled figures only on a device of our own.
    const bool settle = device.isValid() && device.isLoop();
    bool ok = measureRound(root, ps, sudo, daemons, device, nullptr);  // to warm up
    ok = ok && (!settle || syncFileSystem(treeDir));
    // Read after the sync, so that what the warm-up round left dirty is already on the device and
    // does not count towards the measured rounds.
    const DeviceStat::Counters settledFrom = device.read();
    for (int i = 0; i < runs && ok; ++i)
        ok = measureRound(root, ps, sudo, daemons, device, &figures);
    ok = ok && (!settle || syncFileSystem(treeDir));
    if (settle) {
        const DeviceStat::Counters settled = device.read() - settledFrom;
        // The difference covers the measured rounds whole, their floors included, and is shared
        // over the passes: 480 KiB over 10 runs are 48 KiB a pass.
        figures.deviceSettledKiB = settled.writtenKiB() / runs;
        figures.deviceSettledFlushes = double(settled.flushes) / runs;
    }
    root.stop();
    if (!ok) {
        std::fprintf(stderr, "pass-child: a floor's child could not be run, or the tree not synced\n");
        return 1;
    }
    printFigures(figures, device, daemons.size(), runs);
    printGoals(figures, device, daemons.size());
    // RESULT may be left out. When it is given but cannot be written, the child fails, since run()
    // would have no figure for its goal across N.
    if (argc > 4 && !BenchTree::writeFile(QFile::decodeName(argv[4]),
                                          QByteArray::number(BenchStats::median(figures.ownCpuUs))))
        return 1;
    return 0;
}

int PassBench::passes(int& argc, char** argv)
{
    const int count = argc > 2 ? QByteArray(argv[2]).toInt() : 0;
    const int guiChecks = argc > 3 ? QByteArray(argv[3]).toInt() : 0;
    const int guiSpacing = argc > 4 ? QByteArray(argv[4]).toInt() : 0;
    TendwellRoot root(argc, argv);
    if (count <= 0 || !root.init()) {
        std::fprintf(stderr, "passes: needs COUNT and a service that starts\n");
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        // Opens the segment of the pass that follows; without it the first pass would run together
        // with the service's start.
        SyncCounter::mark();
        if (!RootDriver::daemonPass(root))
            return 1;
    }
    // Ends the last pass and opens the segment of the GUI checks. It is written even when there
    // are none, which keeps the number of segments countSyncs() expects.
    SyncCounter::mark();
    for (int i = 0; i < guiChecks; ++i) {
        // The pause lies between checks and not before the first, as the span worked out in
        // countSyncs() assumes.
        if (i > 0)
            ::usleep(useconds_t(guiSpacing) * 1000);
        if (!RootDriver::guiCheck(root))
            return 1;
    }
    // Keeps what the service does while stopping out of the GUI checks' segment.
    SyncCounter::mark();
    root.stop();
    return 0;
}
