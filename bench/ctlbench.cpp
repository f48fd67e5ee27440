/*
 * Times tendwellctl's commands as whole processes against reference programs that read the same
 * files, and prints the medians, their ratios and verdicts. setUp() first builds the tree, points
 * this process's environment at it, starts a live process to pose as the service and saves a state
 * naming it; the measurements depend on all of that being in place. run() then interleaves the
 * timed runs and can count instructions as well. It starts this same binary again in the ctl-floor
 * and ctl-rss modes, which floorChild() and rssChild() serve.
 */
#include "ctlbench.h"

#include "benchstats.h"
#include "benchtree.h"
#include "goals.h"

#include <procstat.h>
#include <runtimestate.h>
#include <tendwellconfig.h>
#include <versionmanager.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Daemons alone; the loop in writeRuntimeState() runs one further and adds the GUI as entry 1001.
const int daemonCount = 1000;
const int runs = 9;

// A live process that the state names as the service: its PID, start time
// and executable are what tendwellctl checks.
pid_t startServiceStandIn()
{
    // The path without links is what /proc/PID/exe shows for the process; /bin itself is a
    // symbolic link on systems with a merged /usr.
    const QByteArray path = QFile::encodeName(QFileInfo(QStringLiteral("/bin/sleep")).canonicalFilePath());
    char seconds[] = "100000";
    char* argv[] = {const_cast<char*>(path.constData()), seconds, nullptr};
    pid_t pid = 0;
    // posix_spawn returns an error number rather than -1, so anything but 0 is a failure; the 0
    // returned then stands for no process.
    if (::posix_spawn(&pid, path.constData(), nullptr, nullptr, argv, environ) != 0)
        return 0;
    return pid;
}

// What the service publishes on a device with this many daemons: half
// passed, a quarter failed with restarts, the rest invalid or not probed.
bool writeRuntimeState(const BenchTree& tree, pid_t service, QString& directory)
{
    const procstat::Live proc;
    procstat::Stat stat;
    // The stand-in must have run its exec before its executable is read.
    for (int i = 0; i < 200 && proc.executable(service).endsWith(QLatin1String("bench")); ++i)
        ::usleep(5000);
    if (!proc.stat(service, stat))
        return false;
    RuntimeState state;
    state.pid = service;
    state.startTicks = stat.startTicks;
    state.started = proc.startTime(service);
    // Start ticks count from boot, so they tell one process from another only together with the
    // boot's ID.
    state.bootId = proc.bootId();
    state.executable = proc.executable(service);
    state.runDirectory = RuntimeState::runDirectoryKey(tree.runDir());
    state.logFile = tree.logDir() + QStringLiteral("/tendwell_20260301-100000.log");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i <= daemonCount; ++i) {
        RuntimeState::Program p;
        p.kind = i == daemonCount ? RuntimeState::Program::Gui : RuntimeState::Program::Daemon;
        p.name = i == daemonCount ? QStringLiteral("GUI") : QStringLiteral("daemon%1").arg(i, 4, 10, QLatin1Char('0'));
        p.pidText = QString::number(10000 + i);
        // The states repeat every eight entries: even ones passed, 1 and 5 failed, 3 has an
        // invalid PID file and 7 a probe error. The GUI, at index 1000, is even and so passed.
        p.state = i % 2 == 0 ? RuntimeState::Program::Passed
                : i % 4 == 1 ? RuntimeState::Program::Failed
                : i % 8 == 3 ? RuntimeState::Program::InvalidPidFile : RuntimeState::Program::ProbeError;
        p.lastCheck = now.addSecs(-30);
        p.lastError = p.lastCheck;
        p.lastRestart = p.lastCheck;
        // Derived from the index, so that entries differ while every run publishes the same
        // counts: entry 37 has 37 restarts, 37 % 30 = 7 in the last hour and 37 % 5 = 2
        // consecutive ones.
        p.restarts = i;
        p.restartsLastHour = i % 30;
        p.consecutiveRestarts = i % 5;
        p.processStart = now.addDays(-3);
        p.intervalMs = 120000;
        state.programs << p;
    }
    directory = RuntimeState::directoryFor(QByteArray(), tree.runDir());
    QString error;
    // The directory has to be there before the state is saved into it; && keeps that order and
    // skips the save when the first step fails.
    return RuntimeState::prepareDirectory(directory, &error) && state.save(directory, &error);
}

// Wall time in milliseconds from the start of the process to its end, loading and start-up
// included. ok is set anew by each call: false when the child does not start, takes over five
// minutes, is killed by a signal or exits with 1. Other exit codes count as a completed run.
double timeChild(const BenchTree& tree, const QString& program, const QStringList& arguments, bool& ok)
{
    QProcess child;
    child.setEnvironment(tree.environment());
    child.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    child.start(program, arguments);
    ok = child.waitForFinished(300000) && child.exitStatus() == QProcess::NormalExit && child.exitCode() != 1;
    return timer.nsecsElapsed() / 1e6;
}

// Goes through a second process in ctl-rss mode, because that one can wait for the command itself
// and read its resource usage. -1 means that it did not start or did not end within five minutes;
// output without a number reads as 0.
long peakKib(const BenchTree& tree, const QString& self, const QStringList& command)
{
    QProcess child;
    child.setEnvironment(tree.environment());
    child.start(self, QStringList{QStringLiteral("ctl-rss")} + command);
    if (!child.waitForFinished(300000))
        return -1;
    return child.readAllStandardOutput().trimmed().toLong();
}

bool readWhole(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
    return true;
}

// Instructions of one run under callgrind, which counts the same however
// loaded the machine is; -1 when valgrind cannot run it. Its profile is
// kept in directory, for callgrind_annotate.
qint64 instructions(const BenchTree& tree, const QString& directory, const QString& tag, const QString& program,
                    const QStringList& arguments)
{
    QProcess child;
    child.setEnvironment(tree.environment());
    child.setStandardOutputFile(QProcess::nullDevice());
    const QString out = directory + QStringLiteral("/callgrind.out.") + tag;
    child.start(QStringLiteral("valgrind"), QStringList{QStringLiteral("--tool=callgrind"),
                                                        QStringLiteral("--callgrind-out-file=") + out, program}
                                                    + arguments);
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit)
        return -1;
    // "==PID== Collected : N" is callgrind's total of Ir.
    const QList<QByteArray> lines = child.readAllStandardError().split('\n');
    for (const QByteArray& line : lines) {
        // The marker is 12 characters long: in "==42== Collected : 1234567" it is found at 7, and
        // the number is what follows from 19 on.
        const int at = line.indexOf("Collected : ");
        if (at >= 0)
            return line.mid(at + 12).trimmed().toLongLong();
    }
    return -1;
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("unknown");
    return file.readLine().trimmed();
}

// Whether the one-minute load average is above the number of cores.
bool busierThanCores(const QByteArray& loadAverage)
{
    // Only the first field, the one-minute average, is parsed: "9.10 4.00 2.00 3/400 1234" on 8
    // cores is busy, a load of 8.00 is not. The text "unknown" does not parse and counts as not
    // busy.
    bool ok = false;
    const double load = loadAverage.split(' ').value(0).toDouble(&ok);
    return ok && load > double(::sysconf(_SC_NPROCESSORS_ONLN));
}

} // namespace

// Here argv[2] is the registry directory and argv[3] the state file. Only the state decides
// between 0 and 1, and timeChild() takes 1 for a failed run.
int CtlBench::floorChild(int& argc, char** argv)
{
    if (argc < 4)
        return 2;
    // The files tendwellctl reads: the registry's entries and the state.
    const QString versions = QFile::decodeName(argv[2]);
    for (const QString& name : QDir(versions).entryList(QDir::Files))
        readWhole(QFile::encodeName(versions + QLatin1Char('/') + name).constData());
    return readWhole(argv[3]) ? 0 : 1;
}

int CtlBench::rssChild(int& argc, char** argv)
{
    if (argc < 3)
        return 2;
    // The command's own output would hide the figure.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // argv ends with a null pointer, so argv + 2 is already the command's complete argument
    // vector. posix_spawn does not search PATH, so argv[2] must be a path.
    const int spawned = ::posix_spawn(&pid, argv[2], &actions, nullptr, argv + 2, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return 1;
    int status = 0;
    struct rusage usage;
    // wait4 reports the usage of this one child; on Linux ru_maxrss is in KiB.
    if (::wait4(pid, &status, 0, &usage) != pid)
        return 1;
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}

// The tree, the service stand-in, its state and the registry; the
// stand-in's PID, or 0 when something could not be set up.
pid_t setUp(BenchTree& tree, QString& stateDir)
{
    if (!tree.isValid() || !tree.addDaemons(daemonCount) || !tree.addGui()) {
        std::fprintf(stderr, "ctl: tree not built\n");
        return 0;
    }
    tree.useInThisProcess();
    const pid_t service = startServiceStandIn();
    if (service <= 0 || !writeRuntimeState(tree, service, stateDir)
            || !VersionManager::saveAppVersion(QStringLiteral("tendwell"), QStringLiteral("4.2.5"), QStringLiteral("bench"),
                                               QStringLiteral("/usr/sbin/tendwell"))
            || !VersionManager::saveQtVersion()) {
        std::fprintf(stderr, "ctl: service stand-in or its state not set up\n");
        // Tested because kill() with PID 0 would signal this whole process group.
        if (service > 0) {
            ::kill(service, SIGTERM);
            ::waitpid(service, nullptr, 0);
        }
        return 0;
    }
    return service;
}

int CtlBench::treeChild(int& argc, char** argv)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    BenchTree tree;
    QString stateDir;
    const pid_t service = setUp(tree, stateDir);
    if (service <= 0)
        return 1;
    for (const QString& line : tree.environment()) {
        if (line.startsWith(QLatin1String("KELTO_CONFIG=")) || line.startsWith(QLatin1String("RUNTIME_DIRECTORY=")))
            std::printf("%s\n", qPrintable(line));
    }
    // Output to a pipe is fully buffered: without the flush, a caller waiting for the variables
    // would get none while this process blocks in read().
    std::fflush(stdout);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    ::kill(service, SIGTERM);
    ::waitpid(service, nullptr, 0);
    return 0;
}

int CtlBench::run(int& argc, char** argv)
{
    Q_UNUSED(argc);
    const QString self = QFile::decodeName(argv[0]);
    const QString ctl = QStringLiteral(TENDWELLCTL_BINARY);
    BenchTree tree;
    QString stateDir;
    const pid_t service = setUp(tree, stateDir);
    if (service <= 0)
        return 1;
    // Read only after setUp(), when the configuration named in the environment is the tree's.
    const QString versionsDir = TendwellConfig().versionsPath();
    const QString stateFile = stateDir + QLatin1Char('/') + QLatin1String(RuntimeState::FILE_NAME);
    // Three floors, each a whole process like the commands: the C read of
    // the same files, tendwellctl's own start-up (help), and the Qt program
    // of this benchmark reading them.
    const QList<QPair<const char*, QPair<QString, QStringList>>> floors{
        {"C read (floor)", {QStringLiteral(CTLFLOOR_BINARY), {tree.configPath(), versionsDir, stateFile}}},
        {"tendwellctl help (floor)", {ctl, {QStringLiteral("help")}}},
        {"Qt read", {self, {QStringLiteral("ctl-floor"), versionsDir, stateFile}}},
    };
    const QList<QPair<const char*, QStringList>> commands{
        {"status", {QStringLiteral("status")}},
        {"status --json", {QStringLiteral("status"), QStringLiteral("--json")}},
        {"metrics", {QStringLiteral("metrics")}},
    };
    const QByteArray loadBefore = loadAverage();
    QVector<QVector<double>> floorTimes(floors.size());
    QVector<QVector<double>> times(commands.size());
    bool ok = true;
    // Interleaved, so that a change of load falls on every figure alike.
    for (int i = 0; i < runs && ok; ++i) {
        // Each call overwrites ok, so the loops stop at the first failure, before a later good run
        // can hide it.
        for (int f = 0; f < floors.size() && ok; ++f)
            floorTimes[f] << timeChild(tree, floors.at(f).second.first, floors.at(f).second.second, ok);
        for (int c = 0; c < commands.size() && ok; ++c)
            times[c] << timeChild(tree, ctl, commands.at(c).second, ok);
    }
    if (!ok) {
        std::fprintf(stderr, "ctl: a run failed\n");
        ::kill(service, SIGTERM);
        return 1;
    }
    const qint64 stateBytes = QFileInfo(stateFile).size();
    std::printf("(e) tendwellctl over %d programs of the running service (state %lld bytes), milliseconds, %d runs\n",
                daemonCount, static_cast<long long>(stateBytes), runs);
    // Figures taken under load say so.
    std::printf("load average before: %s, after: %s\n", loadBefore.constData(), loadAverage().constData());
    std::printf("%-28s %10s %10s %10s %10s %10s\n", "", "min", "median", "max", "/ C", "/ help");
    // Entries 0 and 1 of floors are the bases of the two ratio columns, here and in the
    // instruction counts, so their position in the list matters.
    const double cMedian = BenchStats::median(floorTimes.at(0));
    const double helpMedian = BenchStats::median(floorTimes.at(1));
    for (int f = 0; f < floors.size(); ++f) {
        const double m = BenchStats::median(floorTimes.at(f));
        std::printf("%-28s %10.2f %10.2f %10.2f %9.2fx %9.2fx\n", floors.at(f).first,
                    BenchStats::minimum(floorTimes.at(f)), m, BenchStats::maximum(floorTimes.at(f)), m / cMedian,
                    m / helpMedian);
    }
    for (int c = 0; c < commands.size(); ++c) {
        const double m = BenchStats::median(times.at(c));
        std::printf("%-28s %10.2f %10.2f %10.2f %9.2fx %9.2fx\n", commands.at(c).first,
                    BenchStats::minimum(times.at(c)), m, BenchStats::maximum(times.at(c)), m / cMedian, m / helpMedian);
    }
    // With more runnable processes than cores, a process waits for its turn
    // for longer than it runs, and the floors' medians grow with the wait:
    // ratios of such medians can pass without any change to the commands.
    if (busierThanCores(loadBefore))
        std::printf("note: load average above the %ld cores: the medians measure waiting, not work;"
                    " judge by the instruction counts (BENCH_CTL_CALLGRIND) and the minimums\n",
                    ::sysconf(_SC_NPROCESSORS_ONLN));
    for (int c = 0; c < commands.size(); ++c) {
        // For example, a median of 12 ms against 4 ms for the C read and 10 ms for help gives 3.00
        // and 1.20, within the limits of 4.0 and 1.5.
        const double m = BenchStats::median(times.at(c));
        // The verdicts are only printed; a missed target leaves the exit code at 0.
        Goals::print(QStringLiteral("%1 / tendwellctl help").arg(QLatin1String(commands.at(c).first)), m / helpMedian,
                     Goals::ctlOverHelp);
        Goals::print(QStringLiteral("%1 / C read").arg(QLatin1String(commands.at(c).first)), m / cMedian, Goals::ctlOverC);
    }
    // BENCH_CTL_CALLGRIND=DIR: the same, counted in instructions.
    const QString profileDir = QFile::decodeName(qgetenv("BENCH_CTL_CALLGRIND"));
    if (!profileDir.isEmpty() && QDir().mkpath(profileDir)) {
        QList<QPair<QString, QPair<QString, QStringList>>> counted;
        for (const auto& floor : floors)
            counted << qMakePair(QString::fromLatin1(floor.first), floor.second);
        for (const auto& command : commands)
            counted << qMakePair(QString::fromLatin1(command.first), qMakePair(ctl, command.second));
        std::printf("instructions under callgrind (profiles in %s):\n", qPrintable(profileDir));
        qint64 cCount = 0;
        qint64 helpCount = 0;
        for (int i = 0; i < counted.size(); ++i) {
            // Each run of characters outside a-z becomes one dash, which makes a plain file name
            // suffix: "status --json" turns into status-json, "C read (floor)" into -read-floor-.
            const QString tag = QString(counted.at(i).first).replace(QRegularExpression(QStringLiteral("[^a-z]+")),
                                                                      QStringLiteral("-"));
            const qint64 n = instructions(tree, profileDir, tag, counted.at(i).second.first, counted.at(i).second.second);
            if (i == 0)
                cCount = n;
            if (i == 1)
                helpCount = n;
            // A base without a count yields -1.00 in its column instead of a division by it.
            std::printf("%-28s %14lld %9.2fx %9.2fx\n", qPrintable(counted.at(i).first), static_cast<long long>(n),
                        cCount > 0 ? double(n) / cCount : -1.0, helpCount > 0 ? double(n) / helpCount : -1.0);
        }
    }
    const long kib = peakKib(tree, self, {ctl, QStringLiteral("status")});
    std::printf("peak RSS of status: %ld KiB\n", kib);
    ::kill(service, SIGTERM);
    ::waitpid(service, nullptr, 0);
    return 0;
}
