/*
 * Runs the service under faketime for a number of service hours and reports what it writes, syncs
 * and holds open. run() builds the tree, starts the service, finds its real PID, attaches strace
 * and then takes one sample per service hour from /proc and the block device. Once service and
 * tracer have ended, readTrace() sorts the trace into hourly buckets, where bucket i covers the
 * time between samples i and i + 1. Waiting and trace times are in real time, and the speed factor
 * turns them into service hours.
 */
#include "daybench.h"

#include "benchsettings.h"
#include "benchtree.h"
#include "devicestat.h"
#include "goals.h"
#include "procstatus.h"
#include "synccounter.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QVector>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// Service seconds after start of the first sample: the first pass (due at
// 360 s) and its GUI checks done.
const double firstSampleS = 480;

// The stored and device figures are running totals, so they mean something only as the difference
// between two samples. Memory and descriptors are the values at that moment.
struct Sample
{
    double hour = 0;         // service hours since start
    double realSeconds = 0;  // since start
    double storedKiB = 0;
    DeviceStat::Counters device;
    qint64 residentKb = 0;
    int descriptors = 0;
};

// The service below faketime (which forks it and waits): found by its
// executable among the processes this benchmark can see.
pid_t findService(const QString& binary)
{
    // Both sides are compared with links resolved, since /proc/PID/exe is itself a link to the
    // executable. The faketime process runs another executable and so doesn't match.
    const QString wanted = QFileInfo(binary).canonicalFilePath();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        if (numeric && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() == wanted)
            return pid;
    }
    return 0;
}

int openDescriptors(pid_t pid)
{
    // Descriptors of sockets and pipes are links to names that don't exist as files, and QDir
    // lists such entries only with the System filter.
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                                  QDir::System).size();
}

Sample sample(pid_t pid, const DeviceStat& device, double hour, double realSeconds)
{
    Sample s;
    s.hour = hour;
    s.realSeconds = realSeconds;
    // Cancelled bytes were counted as written when their pages became dirty but were dropped
    // before reaching the disk, as when a file is truncated or deleted early, so they are taken
    // off.
    s.storedKiB = (ProcStatus::ioCounter(pid, "write_bytes") - ProcStatus::ioCounter(pid, "cancelled_write_bytes"))
            / 1024.0;
    s.device = device.read();
    s.residentKb = ProcStatus::residentKb(pid);
    s.descriptors = openDescriptors(pid);
    return s;
}

// Per service hour from the trace: syncs of each kind, and the passes, one
// open of the hardware clock in each.
struct Hourly
{
    QVector<SyncCounter::Counts> syncs;
    QVector<int> passes;
};

bool readTrace(const QString& path, double startEpoch, int speed, int hours, const QByteArray& passMarker,
               Hourly& hourly)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // One bucket more than there are hours takes what is traced after the last sample, such as the
    // syncs of the shutdown, and keeps it out of the last hour.
    hourly.syncs = QVector<SyncCounter::Counts>(hours + 1);
    hourly.passes = QVector<int>(hours + 1);
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // "SECONDS.MICROS call(...) = result", one process traced
        const QList<QByteArray> words = line.split(' ');
        if (words.size() < 2)
            continue;
        // At speed 100 a line stamped 90 s after the start lies at 90 x 100 / 3600 = 2.5 service
        // hours and goes to bucket 2.
        const double serviceHour = (words[0].toDouble() - startEpoch) * speed / 3600.0;
        if (serviceHour < 0)
            continue;  // before the first sample
        const int bucket = qMin(int(serviceHour), hours);
        // A line with the marker counts as a pass and not as a sync.
        if (line.contains(passMarker))
            ++hourly.passes[bucket];
        else
            SyncCounter::countLine(line, hourly.syncs[bucket]);
    }
    return true;
}

void printSamples(const QVector<Sample>& samples, const Hourly& hourly)
{
    std::printf("  %5s %7s %7s %12s %12s %9s %9s %9s %9s %6s\n", "hour", "real s", "passes", "stored KiB",
                "device KiB", "flushes", "data syn", "dir syn", "RSS KiB", "fds");
    int passes = 0;
    SyncCounter::Counts syncs;
    for (int i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        if (i > 0) {
            // Sample i closes hour i - 1, so that bucket is added before the row is printed. The
            // columns are totals since the first sample, whose row shows no passes or syncs.
            passes += hourly.passes.value(i - 1);
            syncs += hourly.syncs.value(i - 1);
        }
        std::printf("  %5.0f %7.1f %7d %12.1f %12.1f %9lld %9d %9d %9lld %6d\n", s.hour, s.realSeconds, passes,
                    s.storedKiB - samples.first().storedKiB,
                    (s.device - samples.first().device).writtenKiB(),
                    static_cast<long long>((s.device - samples.first().device).flushes), syncs.dataSyncs,
                    syncs.dirSyncs, static_cast<long long>(s.residentKb), s.descriptors);
    }
}

// One hour's figures per pass: bytes stored, bytes on the device, sync pairs.
void printHour(const char* label, const Sample& from, const Sample& to, int passes,
               const SyncCounter::Counts& syncs)
{
    // An hour without passes prints zeros instead of dividing by zero.
    const double perPass = passes > 0 ? 1.0 / passes : 0;
    std::printf("  %-10s %4d passes; per pass: %8.1f KiB stored, %8.1f KiB on the device, %6.1f flushes, %6.1f data "
                "syncs, %6.1f directory syncs\n",
                label, passes, (to.storedKiB - from.storedKiB) * perPass,
                (to.device - from.device).writtenKiB() * perPass, (to.device - from.device).flushes * perPass,
                syncs.dataSyncs * perPass, syncs.dirSyncs * perPass);
}

} // namespace

int DayBench::run(int& argc, char** argv)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    const int n = BenchSettings::positive("BENCH_DAY_N", 100);
    const int speed = BenchSettings::positive("BENCH_DAY_SPEED", 100);
    const int hours = BenchSettings::positive("BENCH_DAY_HOURS", 24);
    const QString faketime = QStandardPaths::findExecutable(QStringLiteral("faketime"));
    if (faketime.isEmpty() || SyncCounter::strace().isEmpty()) {
        std::fprintf(stderr, "day: needs faketime and strace\n");
        return 1;
    }
    BenchTree tree;
    if (!tree.isValid() || !tree.addDaemons(n) || !tree.addGui()) {
        std::fprintf(stderr, "day: no device tree\n");
        return 1;
    }
    // The device is looked up from the tree's root, so it is the one that the service's files are
    // on.
    const DeviceStat device(tree.root());
    std::printf("(g) %d service hours on a clock %d times the real one, N = %d (every second one dead) and a live "
                "GUI program, tree in %s (%s), device %s\n",
                hours, speed, n, qPrintable(QDir::tempPath()), qPrintable(ProcStatus::fileSystemOf(tree.root())),
                device.isValid() ? qPrintable(device.name() + (device.isLoop() ? QStringLiteral(", the run's own")
                                                                               : QStringLiteral(", shared")))
                                 : "none");
    std::fflush(stdout);
    const QString trace = tree.root() + QStringLiteral("/day.trace");
    const QString binary = QStringLiteral(TENDWELL_BINARY);
    QProcess service;
    service.setEnvironment(tree.environment());
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.setStandardOutputFile(QProcess::nullDevice());
    // The offset +0 starts the service's clock at the present time, and the factor after x sets
    // how fast it runs.
    service.start(faketime, {QStringLiteral("-f"), QStringLiteral("+0 x%1").arg(speed), binary});
    QElapsedTimer real;
    real.start();
    pid_t pid = 0;
    service.waitForStarted();
    // The process appears only after faketime has started it, so /proc is polled for up to ten
    // seconds, or until faketime itself has ended.
    while (!pid && real.elapsed() < 10000 && service.state() == QProcess::Running) {
        QThread::msleep(5);
        pid = findService(binary);
    }
    if (!pid) {
        std::fprintf(stderr, "day: the service did not start\n");
        return 1;
    }
    // strace from outside faketime, on the service alone (its children do
    // not sync), so that its time stamps are real time and ps runs
    // untraced. Each pass opens the hardware clock once: that marks passes.
    QProcess tracer;
    tracer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tracer.setStandardOutputFile(QProcess::nullDevice());
    tracer.start(SyncCounter::strace(),
                 {QStringLiteral("-y"), QStringLiteral("-qq"), QStringLiteral("-ttt"), QStringLiteral("-e"),
                  QStringLiteral("signal=none"), QStringLiteral("-e"),
                  QStringLiteral("trace=fsync,fdatasync,sync_file_range,sync,syncfs,rename,renameat,renameat2,"
                                 "open,openat"),
                  QStringLiteral("-o"), trace, QStringLiteral("-p"), QString::number(pid)});
    if (!tracer.waitForStarted()) {
        std::fprintf(stderr, "day: strace did not start\n");
        return 1;
    }
    // At speed 100 a service hour lasts 36,000 ms, so a day of 24 hours takes 14.4 real minutes.
    const double realPerHourMs = 3600.0 * 1000.0 / speed;
    // The start is taken once the first pass is due and done (a pass is
    // due 360 s after start), so that it shows a running service, not one
    // still loading.
    const qint64 settledMs = qint64(firstSampleS * 1000.0 / speed);
    // Signal 0 delivers nothing and only tests whether the process still exists, so a service that
    // dies early ends the wait.
    while (real.elapsed() < settledMs && ::kill(pid, 0) == 0)
        QThread::msleep(50);
    // Taken from the real clock, as this process runs outside faketime. strace's -ttt stamps are
    // seconds since the epoch on the same clock, so readTrace() can subtract one from the other.
    const double startEpoch = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    QElapsedTimer sinceStart;
    sinceStart.start();
    QVector<Sample> samples{sample(pid, device, 0, real.elapsed() / 1000.0)};
    for (int hour = 1; hour <= hours; ++hour) {
        // Each due time is reckoned from the start and not from the previous sample, so delays
        // don't add up over the hours.
        const qint64 due = qint64(hour * realPerHourMs);
        // Sleeps of at most 500 ms let the end of the service be noticed soon. The extra
        // millisecond avoids waking just short of the due time.
        while (sinceStart.elapsed() < due && ::kill(pid, 0) == 0)
            QThread::msleep(qMin<qint64>(500, due - sinceStart.elapsed() + 1));
        if (::kill(pid, 0) != 0) {
            std::fprintf(stderr, "day: the service ended early, at hour %d\n", hour);
            return 1;
        }
        samples << sample(pid, device, hour, real.elapsed() / 1000.0);
    }
    ::kill(pid, SIGTERM);
    // The signal went to the service itself; faketime ends after its child, and strace once the
    // process it traces is gone. Waiting for both makes sure that the trace is complete before it
    // is read.
    if (!service.waitForFinished(60000) || !tracer.waitForFinished(60000)) {
        std::fprintf(stderr, "day: the service did not end on SIGTERM\n");
        return 1;
    }
    Hourly hourly;
    if (!readTrace(trace, startEpoch, speed, hours, "\"/dev/rtc\"", hourly)) {
        std::fprintf(stderr, "day: no trace\n");
        return 1;
    }
    printSamples(samples, hourly);
    SyncCounter::Counts total;
    int passes = 0;
    // The sum stops before the extra bucket, so it covers the same span as the first and the last
    // sample.
    for (int i = 0; i < hours; ++i) {
        total += hourly.syncs[i];
        passes += hourly.passes[i];
    }
    printHour("first hour", samples[0], samples[1], hourly.passes[0], hourly.syncs[0]);
    printHour("last hour", samples[hours - 1], samples[hours], hourly.passes[hours - 1], hourly.syncs[hours - 1]);
    // The passes due assume one every 120 service seconds: 24 hours give 720.
    std::printf("  RSS %lld -> %lld KiB, open descriptors %d -> %d, %d passes (%d due by the clock)\n",
                static_cast<long long>(samples[0].residentKb), static_cast<long long>(samples[hours].residentKb),
                samples[0].descriptors, samples[hours].descriptors, passes,
                hours * 3600 / 120);
    std::printf("  goals:\n");
    const double minutes = hours * 60.0;
    // At least one pass is assumed, to keep the division defined when the trace shows none.
    const double stored = (samples[hours].storedKiB - samples[0].storedKiB) / qMax(1, passes);
    Goals::print(QStringLiteral("stored per pass over the day <= %1 KiB").arg(Goals::passKiB(n), 0, 'f', 0), stored,
                 Goals::passKiB(n), 1);
    // Judged only on a loop device, since on a shared one the writes of other processes would
    // count against the service.
    if (device.isLoop()) {
        const double onDevice = (samples[hours].device - samples[0].device).writtenKiB() / qMax(1, passes);
        Goals::print(QStringLiteral("on %1 per pass over the day, GUI checks and journal included <= %2 KiB")
                             .arg(device.name()).arg(Goals::passKiB(n), 0, 'f', 0),
                     onDevice, Goals::passKiB(n), 1);
    }
    // A pair is a data sync and a directory sync. Taking the larger count keeps a surplus of
    // either kind from being hidden.
    const double pairs = qMax(total.dataSyncs, total.dirSyncs);
    // With 100 daemons, 720 passes and 24 hours the limit is 720 x 51 + 1,440 = 38,160. The 1
    // taken off is the begun minute that guiSyncPairs() adds, which whole hours don't have.
    Goals::print(QStringLiteral("durable sync pairs over the day <= %1 passes x (1 + %2 dead) + %3 minutes")
                         .arg(passes).arg(n / 2).arg(minutes, 0, 'f', 0),
                 pairs, passes * Goals::passSyncPairs(n / 2) + Goals::guiSyncPairs(minutes * 60.0) - 1, 0);
    return 0;
}
