/*
 * Makes a long series of supervision passes against one check-state file, each with a program name
 * not seen before, and prints how file size, memory and written bytes develop. run() keeps a
 * single CheckStateFile object and one temporary directory for the whole series, so whatever piles
 * up in either shows in the rows. pass() makes the calls of one pass, and its result feeds the
 * count of failures that decides the exit code.
 */
#include "churnbench.h"

#include "procstatus.h"

#include <checkstatefile.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

namespace {

// The programs a device supervises beside the churning one.
const int steadyDaemons = 20;

QString steadyName(int index)
{
    return QStringLiteral("d%1").arg(index, 4, 10, QLatin1Char('0'));
}

// One daemon pass as the service makes it: the supervised names first,
// each check's start recorded, the dead one's error time saved durably
// before its restart, one commit at the end.
bool pass(CheckStateFile& file, const QString& path, const QString& churned, const QDateTime& when)
{
    // The set is built afresh for each pass, so the name churned in the pass before is no longer
    // in it and its section belongs to a program no longer supervised.
    QSet<QString> supervised{QStringLiteral("GUI"), churned};
    for (int i = 0; i < steadyDaemons; ++i)
        supervised.insert(steadyName(i));
    file.setSupervised(supervised);
    const QString time = when.toString(Qt::ISODate);
    const QString lastCheck = QLatin1String(CheckStateFile::LAST_CHECK_KEY);
    bool ok = true;
    // The call stands to the left of && ok, so a failure does not skip the remaining records and a
    // failing pass still does the same work.
    for (int i = 0; i < steadyDaemons; ++i)
        ok = file.record(path, steadyName(i), {{lastCheck, time}}) && ok;
    ok = file.record(path, churned, {{lastCheck, time}}) && ok;
    ok = file.save(path, churned, {{QLatin1String(CheckStateFile::LAST_ERROR_KEY), time}}) && ok;
    ok = file.record(path, QStringLiteral("GUI"), {{lastCheck, time}}) && ok;
    return file.commit(path) && ok;
}

} // namespace

int ChurnBench::run(int& argc, char** argv)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    const int names = qEnvironmentVariableIsSet("BENCH_CHURN_NAMES")
            ? qEnvironmentVariableIntValue("BENCH_CHURN_NAMES") : 10000;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "churn: no directory\n");
        return 1;
    }
    const QString path = dir.filePath(QLatin1String(CheckStateFile::FILE_NAME));
    const pid_t self = ::getpid();
    CheckStateFile file;
    QDateTime when(QDate(2026, 1, 1), QTime(0, 0));
    const qint64 startKb = ProcStatus::residentKb(self);
    std::printf("(j) %d passes, each with a new name that dies, beside %d steady daemons and the GUI; file on %s\n",
                names, steadyDaemons, qPrintable(ProcStatus::fileSystemOf(dir.path())));
    std::printf("bound %lld bytes, trimmed to %lld\n", static_cast<long long>(CheckStateFile::MAX_SIZE),
                static_cast<long long>(CheckStateFile::TRIMMED_SIZE));
    std::printf("%8s %10s %10s %12s %14s %14s %10s\n", "names", "file B", "VmRSS KiB", "growth KiB",
                "written B/pass", "to disk B/pass", "ms/pass");
    QElapsedTimer timer;
    timer.start();
    // Gives about ten rows; the lower bound of 1 keeps i % step defined when fewer than ten passes
    // are asked for.
    const int step = qMax(1, names / 10);
    qint64 lastWchar = ProcStatus::ioCounter(self, "wchar");
    qint64 lastDisk = ProcStatus::ioCounter(self, "write_bytes");
    qint64 lastMs = 0;
    int failures = 0;
    for (int i = 1; i <= names; ++i) {
        when = when.addSecs(120);
        // The PID in the name, as such a daemon writes it.
        if (!pass(file, path, QStringLiteral("churn-%1").arg(100000 + i), when))
            ++failures;
        if (i % step != 0 && i != names)
            continue;
        // The last row may cover a shorter stretch: 25 names give a step of 2, rows at 2, 4 and so
        // on to 24, then a row at 25 over 25 % 2 = 1 pass.
        const int passes = i % step == 0 ? step : i % step;
        // The counters are read before the row is printed, so a row's own output falls into the
        // next stretch.
        const qint64 wchar = ProcStatus::ioCounter(self, "wchar");
        const qint64 disk = ProcStatus::ioCounter(self, "write_bytes");
        const qint64 kb = ProcStatus::residentKb(self);
        const qint64 ms = timer.elapsed();
        std::printf("%8d %10lld %10lld %12lld %14lld %14lld %10.2f\n", i,
                    static_cast<long long>(QFileInfo(path).size()), static_cast<long long>(kb),
                    static_cast<long long>(kb - startKb), static_cast<long long>((wchar - lastWchar) / passes),
                    static_cast<long long>((disk - lastDisk) / passes), double(ms - lastMs) / passes);
        std::fflush(stdout);
        lastWchar = wchar;
        lastDisk = disk;
        lastMs = ms;
    }
    std::printf("failed passes: %d\n", failures);
    return failures == 0 ? 0 : 1;
}
