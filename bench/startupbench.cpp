#include "startupbench.h"

#include "benchstats.h"
#include "benchtree.h"

#include <tendwellroot.h>
#include <versionmanager.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <cstdio>

namespace {

const int smallLogs = 1000;
const qint64 bigLogSize = Q_INT64_C(1) << 30;

bool fillLogDir(const BenchTree& tree, bool withBigFile)
{
    const QByteArray line = "2024-01-01 00:00:00.000 D a line of an old log\n";
    for (int i = 0; i < smallLogs; ++i) {
        if (!BenchTree::writeFile(QStringLiteral("%1/app%2.log").arg(tree.logDir()).arg(i, 4, 10, QLatin1Char('0')),
                                  line.repeated(4)))
            return false;
    }
    if (!withBigFile)
        return true;
    QFile big(tree.logDir() + QStringLiteral("/big.log"));
    return big.open(QIODevice::WriteOnly) && big.resize(bigLogSize);
}

// One start in a child process: its own figure up to the event loop, and
// the wall time of the whole child process. false when anything failed.
bool startOnce(const QString& self, bool withBigFile, double& toLoopMs, double& wallMs)
{
    BenchTree tree;
    if (!tree.isValid() || !fillLogDir(tree, withBigFile))
        return false;
    QProcess child;
    child.setEnvironment(tree.environment());
    QElapsedTimer wall;
    wall.start();
    child.start(self, QStringList{QStringLiteral("startup-child")});
    if (!child.waitForFinished(120000) || child.exitCode() != 0)
        return false;
    wallMs = wall.nsecsElapsed() / 1e6;
    const QList<QByteArray> words = child.readAllStandardOutput().trimmed().split(' ');
    bool ok = false;
    toLoopMs = words.value(1).toDouble(&ok);
    // The start really archived everything, the big file included.
    const QFileInfo archivedBig(tree.logDir() + QStringLiteral("/old/big.log"));
    const bool archived = QFileInfo::exists(tree.logDir() + QStringLiteral("/old/app0999.log"))
            && (!withBigFile || archivedBig.size() == bigLogSize);
    return ok && archived;
}

} // namespace

int StartupBench::run(int argc, char** argv)
{
    Q_UNUSED(argc);
    const QString self = QFile::decodeName(argv[0]);
    const int runs = 11;
    QVector<double> loop[2], wall[2];
    for (int i = 0; i < runs; ++i) {
        for (int big = 0; big < 2; ++big) {
            double l = 0, w = 0;
            if (!startOnce(self, big == 1, l, w)) {
                std::fprintf(stderr, "startup: run failed\n");
                return 1;
            }
            loop[big] << l;
            wall[big] << w;
        }
    }
    std::printf("(b) start-up to the running event loop with %d small log files to archive, milliseconds, median of %d\n",
                smallLogs, runs);
    std::printf("%-26s %14s %14s\n", "", "main->loop", "process wall");
    std::printf("%-26s %14.2f %14.2f\n", "without the 1 GiB file", BenchStats::median(loop[0]),
                BenchStats::median(wall[0]));
    std::printf("%-26s %14.2f %14.2f\n", "with the 1 GiB file", BenchStats::median(loop[1]),
                BenchStats::median(wall[1]));
    std::printf("%-26s %13.2fx %13.2fx\n", "ratio", BenchStats::median(loop[1]) / BenchStats::median(loop[0]),
                BenchStats::median(wall[1]) / BenchStats::median(wall[0]));
    return 0;
}

int StartupBench::child(int& argc, char** argv)
{
    QElapsedTimer timer;
    timer.start();
    // As main() of the service.
    VersionManager::saveAppVersion(argc, argv);
    VersionManager::saveQtVersion();
    TendwellRoot root(argc, argv);
    if (!root.init())
        return 1;
    QTimer::singleShot(0, &root, [&timer]() {
        std::printf("loop %.3f\n", timer.nsecsElapsed() / 1e6);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    const int status = root.exec();
    root.stop();
    return status;
}
