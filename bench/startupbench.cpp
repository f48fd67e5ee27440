/*
 * Times the service's start in child processes of this same program and compares it with a plain
 * rename loop over as many files. For each start, startOnce() fills a new tree, runs the child and
 * accepts its figures only if the logs reached the archive. The child measures itself up to its
 * event loop and prints one line, which the parent parses. Runs are kept in vectors by round, so
 * that figures of the same round can be subtracted and divided.
 */
#include "startupbench.h"

#include "benchsettings.h"

#include "benchstats.h"
#include "benchtree.h"
#include "procstatus.h"

#include <tendwellroot.h>
#include <versionmanager.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <cstdio>

namespace {

const int manyLogs = 20000;
const int someLogs = 1000;
const qint64 bigLogSize = Q_INT64_C(1) << 30;

struct Start
{
    // Both vectors get their entry together, so one index means the same child process in each.
    QVector<double> toLoopMs;
    QVector<double> wallMs;
};

QString logName(int i)
{
    // Zero-padded to five digits, so 7 gives app00007.log; archived() finds these files by the
    // app*.log pattern.
    return QStringLiteral("app%1.log").arg(i, 5, 10, QLatin1Char('0'));
}

bool fillLogDir(const BenchTree& tree, int logs, bool withBigFile)
{
    const QByteArray content = QByteArray("2024-01-01 00:00:00.000 D a line of an old log\n").repeated(4);
    for (int i = 0; i < logs; ++i) {
        if (!BenchTree::writeFile(tree.logDir() + QLatin1Char('/') + logName(i), content))
            return false;
    }
    if (!withBigFile)
        return true;
    QFile big(tree.logDir() + QStringLiteral("/big.log"));
    // Growing an empty file by resize() writes no data, so the file has its full length but stays
    // sparse where the file system allows it.
    return big.open(QIODevice::WriteOnly) && big.resize(bigLogSize);
}

// Everything reached the archive, the big file whole.
bool archived(const BenchTree& tree, int logs, bool withBigFile)
{
    const QDir old(tree.logDir() + QStringLiteral("/old"));
    const int moved = old.entryList({QStringLiteral("app*.log")}, QDir::Files).size();
    // big.log does not match the pattern and is checked by size; a missing file has size 0 and
    // fails as well.
    return moved == logs && (!withBigFile || QFileInfo(old.filePath(QStringLiteral("big.log"))).size() == bigLogSize);
}

// One start in a child process: its own figure up to the event loop, and
// the wall time of the whole child process.
bool startOnce(const QString& self, int logs, bool withBigFile, Start& start)
{
    // Each start needs a tree of its own, as a start moves the logs away and would leave none for
    // the next.
    BenchTree tree;
    if (!tree.isValid() || !fillLogDir(tree, logs, withBigFile))
        return false;
    QProcess child;
    child.setEnvironment(tree.environment());
    QElapsedTimer wall;
    wall.start();
    child.start(self, QStringList{QStringLiteral("startup-child")});
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return false;
    const double wallMs = wall.nsecsElapsed() / 1e6;
    // The child prints a line such as "loop 12.345"; the second word is the figure. With no second
    // word, value() gives an empty array, whose conversion clears ok.
    const QList<QByteArray> words = child.readAllStandardOutput().trimmed().split(' ');
    bool ok = false;
    const double toLoopMs = words.value(1).toDouble(&ok);
    if (!ok || !archived(tree, logs, withBigFile))
        return false;
    start.toLoopMs << toLoopMs;
    start.wallMs << wallMs;
    return true;
}

// What the archive cannot beat: rename(2) of the same files into old/,
// nothing else.
bool bareRenames(int logs, QVector<double>& ms)
{
    BenchTree tree;
    if (!tree.isValid() || !fillLogDir(tree, logs, false) || !QDir().mkpath(tree.logDir() + QStringLiteral("/old")))
        return false;
    // All paths are built and encoded before the timer starts, so that the loop below is timed for
    // the renames alone.
    QList<QByteArray> from, to;
    for (int i = 0; i < logs; ++i) {
        from << QFile::encodeName(tree.logDir() + QLatin1Char('/') + logName(i));
        to << QFile::encodeName(tree.logDir() + QStringLiteral("/old/") + logName(i));
    }
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < logs; ++i) {
        if (std::rename(from[i].constData(), to[i].constData()) != 0)
            return false;
    }
    ms << timer.nsecsElapsed() / 1e6;
    return true;
}

// Subtracts entry by entry, so both vectors must hold the same rounds in the same order; entries
// beyond the shorter one are dropped.
QVector<double> differences(const QVector<double>& a, const QVector<double>& b)
{
    QVector<double> result;
    for (int i = 0; i < qMin(a.size(), b.size()); ++i)
        result << a[i] - b[i];
    return result;
}

void printStart(const QString& label, const Start& start)
{
    std::printf("  %-40s %s   %s\n", qPrintable(label), qPrintable(BenchStats::summary(start.toLoopMs, 9, 2)),
                qPrintable(BenchStats::summary(start.wallMs, 9, 2)));
}

void printRatio(const char* label, const QVector<double>& ratios)
{
    std::printf("  %-40s %s\n", label, qPrintable(BenchStats::summary(ratios, 9, 3)));
}

} // namespace

int StartupBench::run(int& argc, char** argv)
{
    Q_UNUSED(argc);
    const QString self = QFile::decodeName(argv[0]);
    const int runs = BenchSettings::positive("BENCH_STARTUP_RUNS", 11);
    Start none, many, some, big;
    QVector<double> bare;
    // Each round runs all the cases once, rather than one case many times over, so a slow change
    // in the machine's load falls on all of them. It also makes index i the same round in each
    // vector.
    for (int i = 0; i < runs; ++i) {
        if (!startOnce(self, 0, false, none) || !startOnce(self, manyLogs, false, many)
                || !bareRenames(manyLogs, bare) || !startOnce(self, someLogs, false, some)
                || !startOnce(self, someLogs, true, big)) {
            std::fprintf(stderr, "startup: run failed\n");
            return 1;
        }
    }
    std::printf("(b) start-up to the running event loop, archiving the old logs first; tree in %s (%s); %d runs\n",
                qPrintable(QDir::tempPath()), qPrintable(ProcStatus::fileSystemOf(QDir::tempPath())), runs);
    std::printf("  %-40s %29s   %29s\n", "", "main->loop ms: min median max", "process wall ms");
    printStart(QStringLiteral("no log files"), none);
    printStart(QStringLiteral("%1 small log files").arg(manyLogs), many);
    std::printf("  %-40s %s\n", qPrintable(QStringLiteral("bare rename(2) loop, %1 files").arg(manyLogs)),
                qPrintable(BenchStats::summary(bare, 9, 2)));
    printStart(QStringLiteral("%1 small log files").arg(someLogs), some);
    printStart(QStringLiteral("%1 small + one sparse 1 GiB").arg(someLogs), big);
    printRatio("20,000 logs / bare loop", BenchStats::ratios(many.toLoopMs, bare));
    // Taking off the empty start of the same round leaves what the logs add: 250 ms with logs, 50
    // ms without and 100 ms for the bare loop give 2.0.
    printRatio("(20,000 logs - no logs) / bare loop",
               BenchStats::ratios(differences(many.toLoopMs, none.toLoopMs), bare));
    printRatio("with 1 GiB / without", BenchStats::ratios(big.toLoopMs, some.toLoopMs));
    return 0;
}

int StartupBench::child(int& argc, char** argv)
{
    // Started before the version set-up and the root's construction, so both count. The loading of
    // the process before this point shows only in the parent's wall time.
    QElapsedTimer timer;
    timer.start();
    // As main() of the service.
    VersionManager::saveAppVersion(argc, argv);
    VersionManager::saveQtVersion();
    TendwellRoot root(argc, argv);
    if (!root.init())
        return 1;
    // A zero timer fires only once exec() is processing events, which marks the loop as running.
    // The lambda may hold timer by reference because exec() returns before timer goes out of
    // scope.
    QTimer::singleShot(0, &root, [&timer]() {
        std::printf("loop %.3f\n", timer.nsecsElapsed() / 1e6);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    const int status = root.exec();
    root.stop();
    return status;
}
