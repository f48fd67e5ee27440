#include "outsidebench.h"

#include "benchsettings.h"
#include "benchstats.h"
#include "benchtree.h"
#include "costmeter.h"
#include "devicestat.h"
#include "goals.h"
#include "procstatus.h"
#include "psfloor.h"

#include <runtimestate.h>
#include <tendwellroot.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

namespace {

qint64 monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// What /proc and the device say about the service at one instant.
struct Snapshot
{
    qint64 wallNs = 0;
    qint64 cpuNs = 0;
    double childrenCpuMs = 0;
    double storedKiB = 0;
    DeviceStat::Counters device;
};

Snapshot snapshot(pid_t pid, const DeviceStat& device)
{
    Snapshot s;
    s.wallNs = monotonicNs();
    s.cpuNs = ProcStatus::cpuNs(pid);
    s.childrenCpuMs = ProcStatus::childrenCpuMs(pid);
    s.storedKiB = (ProcStatus::ioCounter(pid, "write_bytes") - ProcStatus::ioCounter(pid, "cancelled_write_bytes"))
            / 1024.0;
    s.device = device.read();
    return s;
}

// The two events that bound a pass, from inotify: the service opening the
// daemons' PID directory (a GUI check never does), seen from the directory
// that holds it, and then replacing its published state, the last step of
// a pass (a GUI check, which publishes too, never runs inside a pass). The
// check-state file marks no end: a pass that only rewrote values in place
// ends with a sync, not a rename. A watch on the PID directory itself would
// also report every PID file opened, an event the service's kernel time
// would pay for at each check.
class PassWatch
{
public:
    PassWatch(const QString& daemonsDir, const QString& publishedDir)
        : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
        , m_daemonsName(QFile::encodeName(QFileInfo(daemonsDir).fileName()))
    {
        if (m_fd < 0)
            return;
        m_parent = ::inotify_add_watch(m_fd, QFile::encodeName(QFileInfo(daemonsDir).absolutePath()).constData(),
                                       IN_OPEN | IN_ONLYDIR);
        m_published = ::inotify_add_watch(m_fd, QFile::encodeName(publishedDir).constData(),
                                          IN_MOVED_TO | IN_ONLYDIR);
    }
    ~PassWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PassWatch(const PassWatch&) = delete;
    PassWatch& operator=(const PassWatch&) = delete;

    bool isValid() const { return m_fd >= 0 && m_parent >= 0 && m_published >= 0; }

    enum Event { None, PassBegan, StatePublished };

    // The next event of either kind within timeoutMs; None on a timeout or
    // an error.
    Event next(int timeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            if (m_pending.isEmpty() && !readSome(int(qMax<qint64>(0, timeoutMs - waited.elapsed()))))
                return None;
            if (!m_pending.isEmpty())
                return m_pending.takeFirst();
        }
    }

    // Drops what has come so far; true when it held the start of a pass.
    bool drain()
    {
        readSome(0);
        const bool began = m_pending.contains(PassBegan);
        m_pending.clear();
        return began;
    }

private:
    bool readSome(int timeoutMs)
    {
        pollfd ready{m_fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, timeoutMs);
        if (polled <= 0)
            return false;
        alignas(inotify_event) char buffer[4096];
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            const char* name = event->len > 0 ? event->name : "";
            if (event->wd == m_parent && (event->mask & IN_OPEN) && (event->mask & IN_ISDIR)
                    && m_daemonsName == name)
                m_pending << PassBegan;
            else if (event->wd == m_published && (event->mask & IN_MOVED_TO)
                     && qstrcmp(name, RuntimeState::FILE_NAME) == 0)
                m_pending << StatePublished;
            at += ssize_t(sizeof(inotify_event)) + event->len;
        }
        return true;
    }

    int m_fd = -1;
    int m_parent = -1;
    int m_published = -1;
    QByteArray m_daemonsName;
    QList<Event> m_pending;
};

struct Pass
{
    Snapshot begin;
    Snapshot end;
};

// Waits for a whole pass: its start, then its published state. A pass is
// due every 120 s, the first 360 s after start.
bool waitForPass(PassWatch& watch, pid_t pid, const DeviceStat& device, Pass* pass)
{
    const int dueMs = 400 * 1000;
    PassWatch::Event event = PassWatch::None;
    while ((event = watch.next(dueMs)) == PassWatch::StatePublished) {
    }
    if (event != PassWatch::PassBegan)
        return false;
    pass->begin = snapshot(pid, device);
    while ((event = watch.next(dueMs)) == PassWatch::PassBegan) {
    }
    if (event != PassWatch::StatePublished)
        return false;
    pass->end = snapshot(pid, device);
    return true;
}

struct Figures
{
    QVector<double> wallMs;
    QVector<double> ownCpuUs;      // per daemon
    QVector<double> childrenCpuMs;
    QVector<double> storedKiB;
    QVector<double> deviceKiB;
    QVector<double> floorWallMs;   // ps + restarts, by this process, after the pass
    QVector<double> floorCpuMs;
};

void add(Figures& figures, const Pass& pass, int n)
{
    figures.wallMs << (pass.end.wallNs - pass.begin.wallNs) / 1e6;
    figures.ownCpuUs << (pass.end.cpuNs - pass.begin.cpuNs) / 1e3 / n;
    figures.childrenCpuMs << pass.end.childrenCpuMs - pass.begin.childrenCpuMs;
    figures.storedKiB << pass.end.storedKiB - pass.begin.storedKiB;
    figures.deviceKiB << (pass.end.device - pass.begin.device).writtenKiB();
}

void append(Figures& to, const Figures& from)
{
    to.wallMs << from.wallMs;
    to.ownCpuUs << from.ownCpuUs;
    to.childrenCpuMs << from.childrenCpuMs;
    to.storedKiB << from.storedKiB;
    to.deviceKiB << from.deviceKiB;
    to.floorWallMs << from.floorWallMs;
    to.floorCpuMs << from.floorCpuMs;
}

void printRow(const char* label, const QVector<double>& values, int precision, const char* unit)
{
    std::printf("  %-40s %s %s\n", label, qPrintable(BenchStats::summary(values, 9, precision)), unit);
}

void printFigures(const Figures& figures, int n, const DeviceStat& device)
{
    std::printf("N = %d: %d passes after one to warm up; %d processes visible to ps\n", n,
                int(figures.wallMs.size()), ProcStatus::visibleProcesses());
    printRow("pass, wall (PID directory to published)", figures.wallMs, 2, "ms");
    printRow("floor: ps + restarts by posix_spawn", figures.floorWallMs, 2, "ms");
    printRow("pass / floor, wall", BenchStats::ratios(figures.wallMs, figures.floorWallMs), 3, "");
    printRow("service's own CPU per daemon", figures.ownCpuUs, 1, "us");
    printRow("children's CPU (ps, sudo), per pass", figures.childrenCpuMs, 1, "ms");
    printRow("floor's CPU, self + children", figures.floorCpuMs, 1, "ms");
    printRow("to storage per pass (process)", figures.storedKiB, 1, "KiB");
    if (device.isValid())
        printRow(qPrintable(QStringLiteral("%1, written during the pass").arg(device.name())), figures.deviceKiB, 1,
                 "KiB");
    std::printf("  goals at N = %d:\n", n);
    Goals::print(QStringLiteral("pass / ps + restarts floor, wall, median <= %1").arg(Goals::floorRatio, 0, 'f', 2),
                 BenchStats::median(BenchStats::ratios(figures.wallMs, figures.floorWallMs)), Goals::floorRatio);
    Goals::print(QStringLiteral("own CPU per daemon, median <= %1 us").arg(Goals::ownCpuUs, 0, 'f', 0),
                 BenchStats::median(figures.ownCpuUs), Goals::ownCpuUs);
    std::fflush(stdout);
}

// The floor right after a pass, while the service waits for its next one;
// false when a child could not be run or the floor ran into the next pass,
// whose figures would then be shared.
bool measureFloor(PassWatch& watch, const QByteArray& ps, const QByteArray& sudo,
                  const QList<PsFloor::Daemon>& daemons, Figures& figures, bool* overlapped)
{
    CostMeter meter;
    if (!PsFloor::sameJob(ps, sudo, daemons))
        return false;
    const CostMeter::Cost job = meter.elapsed();
    *overlapped = watch.drain();
    figures.floorWallMs << job.wallMs;
    figures.floorCpuMs << job.cpuMs();
    return true;
}

// Runs the passes of one N; a pass that a floor ran into is not counted.
bool measureN(PassWatch& watch, pid_t pid, const DeviceStat& device, const QByteArray& ps, const QByteArray& sudo,
              const BenchTree& tree, int passes, Figures& figures)
{
    const QList<PsFloor::Daemon> daemons = PsFloor::daemonsIn(tree.daemonsDir());
    Pass pass;
    // The first pass over new PID files adds their sections to the file.
    if (!waitForPass(watch, pid, device, &pass))
        return false;
    while (figures.wallMs.size() < passes) {
        if (!waitForPass(watch, pid, device, &pass))
            return false;
        Figures one;
        add(one, pass, daemons.size());
        bool overlapped = false;
        if (!measureFloor(watch, ps, sudo, daemons, one, &overlapped))
            return false;
        // The pass it ran into has begun: the next one waited for is the
        // one after it.
        if (overlapped)
            std::printf("  (a floor ran into the next pass: both left out)\n");
        else
            append(figures, one);
    }
    return true;
}

} // namespace

int OutsideBench::run(int& argc, char** argv)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    // Ascending: N only grows within one service.
    QList<int> counts = BenchSettings::counts("BENCH_OUTSIDE_N", {10, 100});
    std::sort(counts.begin(), counts.end());
    const int passes = BenchSettings::positive("BENCH_OUTSIDE_PASSES", 2);
    BenchTree tree;
    const QByteArray ps = QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("ps")));
    if (!tree.isValid() || !tree.addGui() || !tree.addDaemons(counts.first()) || ps.isEmpty()) {
        std::fprintf(stderr, "outside: no device tree, or no ps\n");
        return 1;
    }
    const QByteArray sudo = QFile::encodeName(tree.binDir() + QStringLiteral("/sudo"));
    const DeviceStat device(tree.root());
    std::printf("(h) the real binary's daemon passes, timed from outside (every second daemon dead and restarted), "
                "tree in %s (%s)\n",
                qPrintable(tree.root()), qPrintable(ProcStatus::fileSystemOf(tree.root())));
    std::fflush(stdout);
    // Made here when the service would fall back to it, so that it can be
    // watched before the service starts.
    const QString published = RuntimeState::directoryFor(QFile::encodeName(tree.runtimeDir()), tree.runDir());
    const bool prepared = RuntimeState::prepareDirectory(published, nullptr);
    PassWatch watch(tree.daemonsDir(), published);
    if (!prepared || !watch.isValid()) {
        std::fprintf(stderr, "outside: no inotify watch on the tree\n");
        return 1;
    }
    QProcess service;
    service.setEnvironment(tree.environment());
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.setStandardOutputFile(QProcess::nullDevice());
    service.start(QStringLiteral(TENDWELL_BINARY), QStringList());
    if (!service.waitForStarted()) {
        std::fprintf(stderr, "outside: the service did not start\n");
        return 1;
    }
    const pid_t pid = pid_t(service.processId());
    if (pid <= 0) {
        std::fprintf(stderr, "outside: the service started without a PID\n");
        return 1;
    }
    // Start-up opens the PID directory too, to see that it is usable: what
    // comes before the first pass is due is no pass.
    QThread::msleep(TendwellRoot::FIRST_DAEMON_CHECK_MS - 10000);
    watch.drain();
    bool ok = true;
    for (int i = 0; i < counts.size() && ok; ++i) {
        if (i > 0)
            ok = tree.addDaemons(counts[i] - tree.daemonCount());
        Figures figures;
        ok = ok && measureN(watch, pid, device, ps, sudo, tree, passes, figures);
        if (ok)
            printFigures(figures, counts[i], device);
    }
    if (pid > 0)
        ::kill(pid, SIGTERM);
    if (!service.waitForFinished(60000))
        std::fprintf(stderr, "outside: the service did not end on SIGTERM\n");
    if (!ok) {
        std::fprintf(stderr, "outside: no pass seen within 400 s, or a floor's child could not be run\n");
        return 1;
    }
    return 0;
}
