#include "passbench.h"

#include "benchstats.h"
#include "benchtree.h"

#include <checkstatefile.h>
#include <tendwellroot.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

QStringList pidsOf(const BenchTree& tree)
{
    QStringList pids;
    const QDir dir(tree.daemonsDir());
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
        pids << QString::fromLatin1(BenchTree::readFile(dir.filePath(name)).trimmed());
    return pids;
}

void clearDaemons(const BenchTree& tree)
{
    QDir dir(tree.daemonsDir());
    for (const QString& name : dir.entryList(QDir::Files))
        dir.remove(name);
}

// The floor with QProcess: start, wait, read; nothing else.
double floorQProcess(const QString& ps, const QStringList& pids)
{
    QElapsedTimer timer;
    timer.start();
    for (const QString& pid : pids) {
        QProcess process;
        process.start(ps, QStringList{QStringLiteral("-fp"), pid});
        process.waitForFinished(-1);
        process.readAllStandardOutput();
    }
    return timer.nsecsElapsed() / 1e6;
}

// The floor with posix_spawn and a pipe.
double floorSpawn(const QByteArray& ps, const QStringList& pids)
{
    QElapsedTimer timer;
    timer.start();
    for (const QString& pid : pids) {
        int fds[2];
        if (::pipe(fds) != 0)
            return -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        QByteArray pidText = pid.toLatin1();
        char option[] = "-fp";
        char* argv[] = {const_cast<char*>(ps.constData()), option, pidText.data(), nullptr};
        pid_t child = 0;
        const int spawned = ::posix_spawn(&child, ps.constData(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        char buffer[4096];
        while (::read(fds[0], buffer, sizeof buffer) > 0) {
        }
        ::close(fds[0]);
        if (spawned != 0)
            return -1;
        ::waitpid(child, nullptr, 0);
    }
    return timer.nsecsElapsed() / 1e6;
}

// One write of the check-state file as the pass leaves it (a section per
// daemon): the pass makes one for each live daemon and two for each dead one.
double stateFileSave(const BenchTree& tree)
{
    const QString path = tree.runDir() + QStringLiteral("/watcher.dat");
    QVector<double> saves;
    for (int i = 0; i < 11; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!CheckStateFile::save(path, QStringLiteral("sleep"), QStringLiteral("lastCheckDt"),
                                  QStringLiteral("2024-01-01T00:00:00")))
            return -1;
        saves << timer.nsecsElapsed() / 1e6;
    }
    return BenchStats::median(saves);
}

} // namespace

int PassBench::run(int& argc, char** argv)
{
    BenchTree tree;
    if (!tree.isValid() || !tree.addGui()) {
        std::fprintf(stderr, "pass: no device tree\n");
        return 1;
    }
    tree.useInThisProcess();
    const QString ps = QStandardPaths::findExecutable(QStringLiteral("ps"));
    if (ps.isEmpty()) {
        std::fprintf(stderr, "pass: ps not found\n");
        return 1;
    }
    TendwellRoot root(argc, argv);
    if (!root.init()) {
        std::fprintf(stderr, "pass: the service did not start\n");
        return 1;
    }

    std::printf("(a) daemon pass over N PID files (half dead, half alive), milliseconds, median of the runs\n");
    std::printf("%5s %5s %10s %12s %12s %10s %10s %12s\n", "N", "runs", "pass", "floor QProc", "floor spawn",
                "pass/QPr", "pass/spawn", "state save");
    for (int n : {1, 10, 100}) {
        clearDaemons(tree);
        if (!tree.addDaemons(n)) {
            std::fprintf(stderr, "pass: could not add %d daemons\n", n);
            return 1;
        }
        const QStringList pids = pidsOf(tree);
        const int runs = n >= 100 ? 5 : n >= 10 ? 15 : 31;
        QVector<double> pass, floorProcess, floorPosix;
        for (int i = -1; i < runs; ++i) {  // one round to warm up
            QElapsedTimer timer;
            timer.start();
            QMetaObject::invokeMethod(&root, "checkDaemons", Qt::DirectConnection);
            const double passMs = timer.nsecsElapsed() / 1e6;
            const double processMs = floorQProcess(ps, pids);
            const double spawnMs = floorSpawn(QFile::encodeName(ps), pids);
            if (i < 0)
                continue;
            pass << passMs;
            floorProcess << processMs;
            floorPosix << spawnMs;
        }
        const double p = BenchStats::median(pass);
        const double q = BenchStats::median(floorProcess);
        const double s = BenchStats::median(floorPosix);
        std::printf("%5d %5d %10.2f %12.2f %12.2f %9.2fx %9.2fx %12.2f\n", n, runs, p, q, s, p / q, p / s,
                    stateFileSave(tree));
        std::fflush(stdout);
    }
    root.stop();
    return 0;
}
