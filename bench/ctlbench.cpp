#include "ctlbench.h"

#include "benchstats.h"
#include "benchtree.h"

#include <versionmanager.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const int daemonCount = 1000;
const qint64 bigLogSize = Q_INT64_C(1) << 30;
const int runs = 9;

// A process the command takes for the running service: named like the
// service and started through the path its version record names.
pid_t startServiceStandIn(const BenchTree& tree, QString& exePath)
{
    exePath = tree.binDir() + QStringLiteral("/tendwell");
    if (!QFile::link(QStringLiteral("/bin/sleep"), exePath))
        return 0;
    const QByteArray path = QFile::encodeName(exePath);
    char seconds[] = "100000";
    char* argv[] = {const_cast<char*>(path.constData()), seconds, nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.constData(), nullptr, nullptr, argv, environ) != 0)
        return 0;
    return pid;
}

QByteArray restartLine(const QString& name)
{
    return "2026-03-01 10:00:00.000 W \"The " + name.toUtf8() + " is not run with pid 1\" \t\"RESTART SERVICE: "
            + name.toUtf8() + "\" (tendwellroot.cpp:1, checkDaemon)\n";
}

// The current run's log: markers at its start and end, a hole between.
bool writeLog(const BenchTree& tree, qint64 size)
{
    const QString name = QStringLiteral("%1/tendwell_%2.log").arg(tree.logDir(),
            QDateTime::currentDateTime().addSecs(2).toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QByteArray markers;
    for (int i = 0; i < 1000; ++i)
        markers += restartLine(i % 2 ? QStringLiteral("gone") : QStringLiteral("sleep"));
    QFile log(name);
    if (!log.open(QIODevice::WriteOnly) || log.write(markers) != markers.size())
        return false;
    if (size > 2 * markers.size() && (!log.seek(size - markers.size()) || log.write(markers) != markers.size()))
        return false;
    return log.flush();
}

// As large as a device's with this many daemons: one section each. The
// bench tree names its daemons "gone" and "sleep", so those two sections
// carry the verdicts; the others stand for the rest of the device.
bool writeState(const BenchTree& tree)
{
    QByteArray ini = "[gone]\nlastCheckDt=2026-03-01T10:00:00\nlastErrorDt=2026-03-01T10:00:00\n"
                     "[sleep]\nlastCheckDt=2026-03-01T10:00:00\n[GUI]\nlastCheckDt=2026-03-01T10:00:00\n";
    for (int i = 2; i < daemonCount; ++i)
        ini += "[daemon" + QByteArray::number(i) + "]\nlastCheckDt=2026-03-01T10:00:00\n"
               "lastErrorDt=2026-03-01T09:58:00\n";
    return BenchTree::writeFile(tree.runDir() + QStringLiteral("/watcher.dat"), ini);
}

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

} // namespace

int CtlBench::floorChild(int& argc, char** argv)
{
    if (argc < 4)
        return 2;
    const QString daemons = QFile::decodeName(argv[2]);
    for (const QString& name : QDir(daemons).entryList(QDir::Files))
        readWhole(QFile::encodeName(daemons + QLatin1Char('/') + name).constData());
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
    const int spawned = ::posix_spawn(&pid, argv[2], &actions, nullptr, argv + 2, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return 1;
    int status = 0;
    struct rusage usage;
    if (::wait4(pid, &status, 0, &usage) != pid)
        return 1;
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}

int CtlBench::run(int& argc, char** argv)
{
    Q_UNUSED(argc);
    const QString self = QFile::decodeName(argv[0]);
    const QString ctl = QStringLiteral(TENDWELLCTL_BINARY);
    BenchTree tree;
    QString exePath;
    if (!tree.isValid() || !tree.addDaemons(daemonCount) || !tree.addGui() || !writeState(tree)) {
        std::fprintf(stderr, "ctl: tree not built\n");
        return 1;
    }
    tree.useInThisProcess();
    const pid_t service = startServiceStandIn(tree, exePath);
    if (service <= 0 || !VersionManager::saveAppVersion(QStringLiteral("tendwell"), QStringLiteral("4.2.5"),
                                                        QStringLiteral("bench"), exePath)
            || !VersionManager::saveQtVersion() || !writeLog(tree, bigLogSize)) {
        std::fprintf(stderr, "ctl: service stand-in or log not set up\n");
        return 1;
    }
    const QStringList floorArgs{QStringLiteral("ctl-floor"), tree.daemonsDir(), tree.runDir() + QStringLiteral("/watcher.dat")};
    const QList<QPair<const char*, QStringList>> commands{
        {"status", {QStringLiteral("status")}},
        {"status --json", {QStringLiteral("status"), QStringLiteral("--json")}},
        {"metrics", {QStringLiteral("metrics")}},
    };
    QVector<double> floor;
    QVector<QVector<double>> times(commands.size());
    bool ok = true;
    for (int i = 0; i < runs && ok; ++i) {
        floor << timeChild(tree, self, floorArgs, ok);
        for (int c = 0; c < commands.size() && ok; ++c)
            times[c] << timeChild(tree, ctl, commands.at(c).second, ok);
    }
    if (!ok) {
        std::fprintf(stderr, "ctl: a run failed\n");
        ::kill(service, SIGTERM);
        return 1;
    }
    std::printf("(e) tendwellctl over %d daemons, current log 1 GiB (sparse, 2,000 markers), milliseconds, median of %d\n",
                daemonCount, runs);
    std::printf("%-28s %10s %10s %10s %10s\n", "", "min", "median", "max", "/ floor");
    const double floorMedian = BenchStats::median(floor);
    std::printf("%-28s %10.2f %10.2f %10.2f %10s\n", "bare read (floor)", BenchStats::minimum(floor), floorMedian,
                BenchStats::maximum(floor), "1.00x");
    for (int c = 0; c < commands.size(); ++c) {
        const double m = BenchStats::median(times.at(c));
        std::printf("%-28s %10.2f %10.2f %10.2f %9.2fx\n", commands.at(c).first, BenchStats::minimum(times.at(c)), m,
                    BenchStats::maximum(times.at(c)), m / floorMedian);
    }
    const QStringList status{ctl, QStringLiteral("status")};
    const long bigKib = peakKib(tree, self, status);
    // The same with a small log in place of the big one.
    for (const QString& name : QDir(tree.logDir()).entryList({QStringLiteral("tendwell_*.log")}))
        QFile::remove(tree.logDir() + QLatin1Char('/') + name);
    writeLog(tree, 0);
    const long smallKib = peakKib(tree, self, status);
    std::printf("peak RSS of status: %ld KiB with the 1 GiB log, %ld KiB with a 100 KiB log\n", bigKib, smallKib);
    ::kill(service, SIGTERM);
    ::waitpid(service, nullptr, 0);
    return 0;
}
