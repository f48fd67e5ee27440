/*
 * Sets one daemon pass of the service beside one monit cycle over the same PID files, round after
 * round. run() builds a tree for each N, writes monit's control file into it and starts this
 * program again as "monit-child" in the tree's environment. child() holds the service in its own
 * process and monit in a spawned one, and drives them in turn through RootDriver::daemonPass() and
 * Monit::cycle(). Costs are differences of running counters, kept in a Round, gathered in a Series
 * and printed at the end. child() has to become a subreaper before monit starts, or orphaned
 * restarts would escape the count.
 */
#include "monitbench.h"

#include "benchsettings.h"
#include "benchstats.h"
#include "benchtree.h"
#include "costmeter.h"
#include "devicestat.h"
#include "procstatus.h"
#include "rootdriver.h"

#include <tendwellroot.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QVector>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// clock_nanosleep: where monit waits between cycles.
const char sleepingSyscall[] = "230 ";
// Bounds the first cycle as well as each one woken later; when it runs out, the whole child fails.
const int cycleTimeoutMs = 120000;

QString controlFile(const QString& root)
{
    return root + QStringLiteral("/monit/monitrc");
}

// The control file: the same daemons by their PID files, the same stand-in
// restart run when one is not running, at every cycle as the service does at
// every pass (without the repeat, monit acts only when a program goes), with
// no wait for it to come up (as the service, which leaves that to the next
// pass). The cycle is long, so
// that only the wake-ups of the benchmark start one.
bool writeControlFile(const BenchTree& tree, int n)
{
    const QString dir = tree.root() + QStringLiteral("/monit");
    QByteArray text;
    text += "set daemon 3600\n";
    // Keeps monit's own files inside the tree. The key becomes part of the name, as in
    // monit/monit.logfile, which Monit::logPath() has to match.
    for (const char* key : {"logfile", "pidfile", "idfile", "statefile"}) {
        text += QByteArray("set ") + key + ' ' + QFile::encodeName(dir) + "/monit." + key + '\n';
    }
    for (int i = 0; i < n; ++i) {
        const QByteArray name = QFile::encodeName(BenchTree::daemonName(i));
        text += "check process " + name + " with pidfile " + QFile::encodeName(tree.daemonsDir()) + '/' + name
                + ".pid\n    if does not exist then exec \"" + QFile::encodeName(tree.binDir()) + "/sudo service "
                + name + "d restart\" repeat every 1 cycles\n";
    }
    // monit refuses a control file that others may read.
    return QDir().mkpath(dir) && BenchTree::writeFile(controlFile(tree.root()), text)
            && QFile::setPermissions(controlFile(tree.root()), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Own CPU of a process in ms, from the scheduler's nanoseconds, plus what
// its waited-for children used (clock ticks).
double processCpuMs(pid_t pid)
{
    // 3500000 ns of its own and 20 ms of its children give 23.5. If either reading is negative the
    // result is -1, not a partial sum.
    const qint64 ownNs = ProcStatus::cpuNs(pid);
    const double childrenMs = ProcStatus::childrenCpuMs(pid);
    return ownNs < 0 || childrenMs < 0 ? -1 : ownNs / 1e6 + childrenMs;
}

// The counterpart for this process: the CPU of children it has already waited for. An orphaned
// restart shows up here only once waitForCycle() has reaped it.
double childrenCpuMs()
{
    struct rusage usage;
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const struct timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Cancelled bytes were counted as written but dropped from the page cache before they reached
// storage, so they are taken off: 12288 written and 4096 cancelled give 8 KiB.
double storedKiB(pid_t pid)
{
    return (ProcStatus::ioCounter(pid, "write_bytes") - ProcStatus::ioCounter(pid, "cancelled_write_bytes"))
            / 1024.0;
}

bool sleepsBetweenCycles(pid_t pid)
{
    // The kernel puts the number of the system call a blocked process is in at the start of this
    // file. The space that ends the prefix keeps longer numbers from matching. An unreadable file
    // counts as not asleep.
    QFile file(QStringLiteral("/proc/%1/syscall").arg(pid));
    return file.open(QIODevice::ReadOnly) && file.readAll().startsWith(sleepingSyscall);
}

struct Round
{
    CostMeter::Cost cost;
    double storedKiB = 0;
    DeviceStat::Counters device;
};

struct Series
{
    QVector<double> wall;
    QVector<double> cpu;
    QVector<double> stored;
    QVector<double> deviceKiB;
    QVector<double> flushes;

    // Without device counters the last two vectors stay empty, so printSideBySide() has to be
    // given the same flag.
    void add(const Round& round, bool withDevice)
    {
        wall << round.cost.wallMs;
        cpu << round.cost.cpuMs();
        stored << round.storedKiB;
        if (withDevice) {
            deviceKiB << round.device.writtenKiB();
            flushes << double(round.device.flushes);
        }
    }
};

// Owns one monit process from start() to the destructor. An m_pid of 0 means there is none to
// signal or wait for.
class Monit
{
public:
    explicit Monit(const QString& root) : m_root(root) {}
    ~Monit()
    {
        // The test matters: kill() with pid 0 would signal this process's whole group.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    bool start(const QByteArray& program)
    {
        const QByteArray control = QFile::encodeName(controlFile(m_root));
        // The option -I keeps monit in the foreground, so the spawned pid stays the one to signal
        // and measure. The pointers refer to program and control, which both live until the spawn
        // is done.
        QVector<char*> args{const_cast<char*>(program.constData()), const_cast<char*>("-I"),
                            const_cast<char*>("-c"), const_cast<char*>(control.constData()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // The service blocks signals it takes through its own channel; monit
        // must get the wake-up signal, so it starts with none blocked.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        const int spawned = ::posix_spawn(&m_pid, program.constData(), &actions, &attributes, args.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns its error number and may leave the pid undefined, so it is reset for
        // the destructor's sake.
        if (spawned != 0) {
            m_pid = 0;
            return false;
        }
        // Its first cycle runs at start.
        return waitForCycle(-1);
    }

    pid_t pid() const { return m_pid; }

    bool cycle(Round& round, const DeviceStat& device)
    {
        // Taken before the signal is sent, or a quick wake-up line could already be in the size
        // and the growth would be missed.
        const qint64 logBefore = QFileInfo(logPath()).size();
        const double stored = storedKiB(m_pid);
        const DeviceStat::Counters deviceBefore = device.read();
        // Adds monit, the children it waited for, and the children of this process, where restarts
        // that lost their parent end up.
        const double cpu = processCpuMs(m_pid) + childrenCpuMs();
        QElapsedTimer wall;
        // Started after the readings above, so that their own time is not part of the cycle.
        wall.start();
        if (::kill(m_pid, SIGUSR1) != 0 || !waitForCycle(logBefore))
            return false;
        round.cost.wallMs = wall.nsecsElapsed() / 1e6;
        // The children's share is folded into selfCpuMs here, so for a cycle this field is more
        // than monit's own CPU.
        round.cost.selfCpuMs = processCpuMs(m_pid) + childrenCpuMs() - cpu;
        round.storedKiB = storedKiB(m_pid) - stored;
        round.device = device.read() - deviceBefore;
        return true;
    }

private:
    QString logPath() const { return m_root + QStringLiteral("/monit/monit.logfile"); }

    // Until the log has grown past logBefore (a cycle logs its wake-up and
    // every program not running) and monit sleeps again; restarts that
    // outlived their parent are reaped here on the way.
    bool waitForCycle(qint64 logBefore)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < cycleTimeoutMs) {
            for (;;) {
                int status = 0;
                // Takes ended children one by one until none is left. If monit itself is among
                // them, its pid is cleared, since the number may be reused once reaped and must
                // not be signalled later.
                const pid_t child = ::waitpid(-1, &status, WNOHANG);
                if (child == m_pid) {
                    m_pid = 0;
                    return false;
                }
                if (child <= 0)
                    break;
            }
            // Both conditions are needed: the log grows while a cycle is still running, and monit
            // still sleeps just after the signal is sent. At start the size is compared with -1,
            // which even a missing log exceeds, so there the sleep alone decides.
            if (QFileInfo(logPath()).size() > logBefore && sleepsBetweenCycles(m_pid))
                return true;
            ::usleep(500);
        }
        return false;
    }

    QString m_root;
    pid_t m_pid = 0;
};

void printRow(const char* label, const QVector<double>& values, int precision, const char* unit)
{
    std::printf("  %-40s %s %s\n", label, qPrintable(BenchStats::summary(values, 9, precision)), unit);
}

void printSideBySide(const Series& pass, const Series& cycle, bool withDevice, int n, int runs)
{
    std::printf("N = %d: %d rounds after one to warm up, min median max\n", n, runs);
    printRow("service pass, wall", pass.wall, 2, "ms");
    printRow("monit cycle, wall", cycle.wall, 2, "ms");
    printRow("service pass, CPU with children", pass.cpu, 2, "ms");
    printRow("monit cycle, CPU with children", cycle.cpu, 2, "ms");
    // The pass is the numerator in both ratios, so a value below 1 means that the service took
    // less than monit.
    printRow("service / monit, wall", BenchStats::ratios(pass.wall, cycle.wall), 3, "");
    printRow("service / monit, CPU", BenchStats::ratios(pass.cpu, cycle.cpu), 3, "");
    printRow("service pass, to storage (process)", pass.stored, 1, "KiB");
    printRow("monit cycle, to storage (process)", cycle.stored, 1, "KiB");
    if (withDevice) {
        printRow("service pass, written on the device", pass.deviceKiB, 1, "KiB");
        printRow("monit cycle, written on the device", cycle.deviceKiB, 1, "KiB");
        printRow("service pass, device cache flushes", pass.flushes, 1, "");
        printRow("monit cycle, device cache flushes", cycle.flushes, 1, "");
    }
    std::fflush(stdout);
}

} // namespace

int MonitBench::run(int& argc, char** argv)
{
    Q_UNUSED(argc);
    const QString self = QFile::decodeName(argv[0]);
    // A missing monit counts as a skipped comparison, not as a failure, hence the 0.
    if (QStandardPaths::findExecutable(QStringLiteral("monit")).isEmpty()) {
        std::printf("(f) monit: not installed, no comparison\n");
        return 0;
    }
    std::printf("(f) daemon pass beside a monit cycle on the same N PID files (every second one dead), tree in %s "
                "(%s)\n",
                qPrintable(QDir::tempPath()), qPrintable(ProcStatus::fileSystemOf(QDir::tempPath())));
    for (int n : BenchSettings::counts("BENCH_MONIT_N", {10, 100, 1000})) {
        BenchTree tree;
        if (!tree.isValid() || !tree.addDaemons(n) || !writeControlFile(tree, n)) {
            std::fprintf(stderr, "monit: no device tree with %d daemons\n", n);
            return 1;
        }
        // The child writes to the same stdout, so the heading must leave this buffer first or it
        // could appear below the child's rows.
        std::fflush(stdout);
        QProcess child;
        child.setEnvironment(tree.environment());
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(self, {QStringLiteral("monit-child"), QString::number(BenchSettings::passRuns(n)), tree.root()});
        // Waits without a limit, as the child's own time-outs bound each monit cycle. The exit
        // status is tested before the code, which means nothing after a crash.
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            std::fprintf(stderr, "monit: N = %d failed\n", n);
            return 1;
        }
    }
    return 0;
}

int MonitBench::child(int& argc, char** argv)
{
    // Text that is not a number gives 0 and so ends in the usage message below, as missing
    // arguments do.
    const int runs = argc > 3 ? QByteArray(argv[2]).toInt() : 0;
    const QString treeRoot = QFile::decodeName(argc > 3 ? argv[3] : "");
    const QByteArray monit = QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("monit")));
    // N is counted from the PID files in the tree instead of being passed along, so the printed
    // figure is what both sides find there.
    const int n = QDir(treeRoot + QStringLiteral("/work/run/daemons")).entryList({QStringLiteral("*.pid")}).size();
    if (runs <= 0 || n == 0 || monit.isEmpty()) {
        std::fprintf(stderr, "monit-child: needs RUNS, a device tree with daemons and monit\n");
        return 1;
    }
    // The restarts monit starts are left to run on their own; they come here
    // when their parent ends, so that they are waited for and counted.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::fprintf(stderr, "monit-child: cannot take over orphans\n");
        return 1;
    }
    TendwellRoot root(argc, argv);
    if (!root.init()) {
        std::fprintf(stderr, "monit-child: the service did not start\n");
        return 1;
    }
    // Declared after root and so destroyed before it: on each return from here on, monit is ended
    // and reaped while the service object still exists.
    Monit peer(treeRoot);
    if (!peer.start(monit)) {
        std::fprintf(stderr, "monit-child: monit did not start or its first cycle did not end\n");
        return 1;
    }
    const DeviceStat device(treeRoot);
    Series pass;
    Series cycle;
    // With 5 runs the loop makes six rounds, -1 to 4, and keeps the last five.
    for (int i = -1; i < runs; ++i) {  // one round to warm up
        Round service;
        const double stored = (ProcStatus::ioCounter(::getpid(), "write_bytes")
                               - ProcStatus::ioCounter(::getpid(), "cancelled_write_bytes")) / 1024.0;
        const DeviceStat::Counters deviceBefore = device.read();
        // Created after the counters are read and evaluated before they are read again, which
        // keeps those readings out of the pass's cost.
        CostMeter meter;
        if (!RootDriver::daemonPass(root)) {
            std::fprintf(stderr, "monit-child: the service has no daemon timer\n");
            return 1;
        }
        service.cost = meter.elapsed();
        service.storedKiB = (ProcStatus::ioCounter(::getpid(), "write_bytes")
                             - ProcStatus::ioCounter(::getpid(), "cancelled_write_bytes")) / 1024.0 - stored;
        service.device = device.read() - deviceBefore;
        Round peerRound;
        if (!peer.cycle(peerRound, device)) {
            std::fprintf(stderr, "monit-child: a monit cycle did not end\n");
            return 1;
        }
        // Both sides of a round are added together, so the two series stay equally long and the
        // same index means the same round.
        if (i >= 0) {
            pass.add(service, device.isValid());
            cycle.add(peerRound, device.isValid());
        }
    }
    root.stop();
    printSideBySide(pass, cycle, device.isValid(), n, runs);
    return 0;
}
