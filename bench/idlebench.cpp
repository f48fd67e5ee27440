/*
 * Measures what two programs cost while they sit idle: each is started as a child process, left to
 * settle, and read through ProcStatus around a quiet window. The service runs first, inside a
 * device tree with four daemons and a GUI, and has ended or been given ten seconds to end before
 * the bare Qt program starts without a tree. measure() fills one IdleFigures per program, and
 * run() prints both and the ratio of their memory.
 */
#include "idlebench.h"

#include "benchtree.h"
#include "procstatus.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <cstdio>

namespace {

const int quietSeconds = 10;

struct IdleFigures
{
    qint64 rssKb = -1;
    qint64 switches = -1;
    int threads = 0;
};

bool hasLogFile(const BenchTree& tree)
{
    QDirIterator it(tree.logDir(), QStringList{QStringLiteral("tendwell_*.log")}, QDir::Files,
                    QDirIterator::Subdirectories);
    return it.hasNext();
}

// Starts program, lets it settle, then watches it for the quiet window.
bool measure(const QString& program, const BenchTree* tree, IdleFigures& figures)
{
    QProcess process;
    // Without a tree the program inherits the benchmark's own environment.
    if (tree)
        process.setEnvironment(tree->environment());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, QStringList());
    if (!process.waitForStarted(10000))
        return false;
    const pid_t pid = pid_t(process.processId());
    QElapsedTimer started;
    // Bounds the wait for the log: if none appears within 10 s, the measurement goes on all the
    // same.
    started.start();
    // The service writes its log once init() is through.
    while (tree && !hasLogFile(*tree) && started.elapsed() < 10000)
        QThread::msleep(50);
    QThread::sleep(2);
    const qint64 before = ProcStatus::voluntarySwitches(pid);
    QThread::sleep(quietSeconds);
    const qint64 after = ProcStatus::voluntarySwitches(pid);
    figures.rssKb = ProcStatus::residentKb(pid);
    figures.threads = ProcStatus::threadCount(pid);
    // The counter is a running total, so the window's figure is a difference: 140 before and 165
    // after give 25. A negative reading on either side gives -1.
    figures.switches = before >= 0 && after >= 0 ? after - before : -1;
    const bool running = process.state() == QProcess::Running;
    process.terminate();
    process.waitForFinished(10000);
    // A resident size of zero or less fails the run, as run() divides by the bare program's
    // figure.
    return running && figures.rssKb > 0;
}

} // namespace

int IdleBench::run(int& argc, char** argv)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    BenchTree tree;
    if (!tree.isValid() || !tree.addDaemons(4) || !tree.addGui()) {
        std::fprintf(stderr, "idle: no device tree\n");
        return 1;
    }
    IdleFigures service, bare;
    if (!measure(QStringLiteral(TENDWELL_BINARY), &tree, service)
            || !measure(QStringLiteral(BAREQT_BINARY), nullptr, bare)) {
        std::fprintf(stderr, "idle: a program did not run\n");
        return 1;
    }
    std::printf("(c) idle, before the first check: VmRSS and voluntary context switches (all threads) in %d s\n",
                quietSeconds);
    std::printf("%-28s %10s %8s %10s\n", "", "VmRSS MiB", "threads", "switches");
    std::printf("%-28s %10.2f %8d %10lld\n", "tendwell", service.rssKb / 1024.0, service.threads,
                static_cast<long long>(service.switches));
    std::printf("%-28s %10.2f %8d %10lld\n", "bare Qt Core, two timers", bare.rssKb / 1024.0, bare.threads,
                static_cast<long long>(bare.switches));
    std::printf("%-28s %9.2fx\n", "ratio", double(service.rssKb) / double(bare.rssKb));
    return 0;
}
