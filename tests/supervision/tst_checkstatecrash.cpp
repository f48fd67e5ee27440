#include "checkstatefile.h"
#include "guardedprocess.h"
#include "writerecord.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// As the service left it at an earlier pass: every program with its times,
// one of them no longer supervised, two supervised ones not yet in it.
const QByteArray before =
        "[GUI]\nlastCheckDt=2020-01-01T00:00:00\nlastErrorDt=2019-12-31T00:00:00\n\n"
        "[alpha]\nlastCheckDt=2020-01-01T00:00:00\n\n"
        "[beta]\nlastCheckDt=2020-01-01T00:00:00\nlastErrorDt=2019-12-31T00:00:01\n\n"
        "[gamma]\nlastCheckDt=2020-01-01T00:00:00\nlastErrorDt=2019-12-31T00:00:02\n\n"
        "[retired]\nlastCheckDt=2019-01-01T00:00:00\nlastErrorDt=2018-12-31T00:00:03\n";

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray hashOf(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

// Puts this process, and the mount tools it runs, in a mount namespace of
// its own whose mounts nobody else sees. A namespace that another process
// makes meanwhile (a test that runs a service in one, say) takes a copy of
// every mount it sees, and keeps each such file system alive past its
// unmount here: unsynced, still writing to its disk image later, whenever
// that namespace ends. An image copied or replayed in the meantime is then
// not the disk the passes wrote on.
bool mountsOfOwn(QString& why)
{
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        return true;
    why = QStringLiteral("no mount namespace of its own: ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool isIsoSecond(const QString& text)
{
    return QDateTime::fromString(text, Qt::ISODate).isValid() && text.size() == 19;
}

// Runs a system tool to its end; false with what it said in why.
bool runTool(const QString& program, const QStringList& arguments, QString& why)
{
    GuardedProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    if (tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0)
        return true;
    why = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ") + tool.errorString()
          + QLatin1Char(' ') + QString::fromLocal8Bit(tool.readAll());
    return false;
}

// Unmounts the recorder's file system. The loop device of an ext4 mount on
// its disk file lets go of that file only a moment after its own unmount
// (the kernel detaches it in the background, later on a busy machine), and
// until then the file system is busy.
bool unmountWhenReleased(const QString& directory, QString& why)
{
    QDeadlineTimer deadline(30000);
    while (!runTool(QStringLiteral("umount"), {directory}, why)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
    return true;
}

// An ext4 image mounted on a directory through a loop device of its own,
// which goes when it is unmounted.
class Ext4Mount
{
public:
    Ext4Mount(const QString& image, const QString& directory) : m_directory(directory)
    {
        m_mounted = runTool(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("ext4"), QStringLiteral("-o"),
                                                      QStringLiteral("loop"), image, directory},
                            m_why);
    }
    ~Ext4Mount() { unmount(); }
    bool isMounted() const { return m_mounted; }
    QString why() const { return m_why; }
    bool unmount()
    {
        if (m_mounted && runTool(QStringLiteral("umount"), {m_directory}, m_why))
            m_mounted = false;
        return !m_mounted;
    }

private:
    QString m_directory;
    QString m_why;
    bool m_mounted = false;
};

// One entry of the recorder's record: a write of data at offset, a flush,
// or a mark (data: a line of the restart log).
struct RecordEntry
{
    WriteRecord::Type type;
    std::uint64_t offset;
    QByteArray data;
};

bool parseRecord(const QByteArray& record, QVector<RecordEntry>& entries)
{
    const int header = WriteRecord::headerSize;
    for (int at = 0; at < record.size();) {
        if (record.size() - at < header)
            return false;
        RecordEntry entry;
        std::uint32_t length;
        WriteRecord::decodeHeader(record.constData() + at, entry.type, entry.offset, length);
        if (quint64(record.size() - at - header) < length)
            return false;
        entry.data = record.mid(at + header, int(length));
        entries.append(entry);
        at += header + int(length);
    }
    return true;
}

bool applyWrite(const QString& image, const RecordEntry& write)
{
    QFile file(image);
    return file.open(QIODevice::ReadWrite) && file.seek(qint64(write.offset))
           && file.write(write.data) == write.data.size() && file.flush();
}

} // namespace

// The check-state file calls of whole passes, cut by SIGKILL before each
// system call that changes a file, one run per cut: whatever the cut, the
// file reads whole, and every error time that a restart followed is in it.
class TestCheckStateCrash : public QObject
{
    Q_OBJECT

private slots:
    void killedBeforeAnyWriteLeavesAWholeFile_data();
    void killedBeforeAnyWriteLeavesAWholeFile();
    void powerCutAfterAnyDiskWriteLeavesAWholeFile_data();
    void powerCutAfterAnyDiskWriteLeavesAWholeFile();

private:
    // Verifies the file at path against the restart log; false with the
    // reason in why.
    static bool holdsWhatWasActedOn(const QString& path, const QString& log, QString& why);
    // Runs a pass on the file as the service started again would; true when
    // it went on from there and left the file as clean as QSettings would.
    static bool goesOnFrom(const QString& path, const QString& log, QString& why, int more = 0);
};

void TestCheckStateCrash::killedBeforeAnyWriteLeavesAWholeFile_data()
{
    QTest::addColumn<QString>("syscall");
    // Between two of these the files stay as they are, so a cut before
    // each is a cut at every state the files pass through.
    for (const char* name : {"pwrite64", "write", "fdatasync", "fsync", "rename", "renameat", "renameat2",
                             "ftruncate", "unlink", "unlinkat", "fchmod", "fchown"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

bool TestCheckStateCrash::holdsWhatWasActedOn(const QString& path, const QString& log, QString& why)
{
    CheckStateSections sections;
    if (!CheckStateFile::load(path, sections, why))
        return false;
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        why = QStringLiteral("QSettings cannot read it");
        return false;
    }
    for (const char* group : {"GUI", "alpha", "beta", "gamma", "retired"}) {
        // History is never lost: the times of the earlier pass or newer.
        const QString checked = settings.value(QLatin1String(group) + QStringLiteral("/lastCheckDt")).toString();
        if (!isIsoSecond(checked) || checked < QLatin1String("2019-01-01T00:00:00")) {
            why = QLatin1String(group) + QStringLiteral(" lost its check time: ") + checked;
            return false;
        }
    }
    // A program no longer supervised is never checked: its times stay
    // those it had, whatever was added or moved beside it.
    if (settings.value(QStringLiteral("retired/lastCheckDt")).toString() != QLatin1String("2019-01-01T00:00:00")
            || settings.value(QStringLiteral("retired/lastErrorDt")).toString() != QLatin1String("2018-12-31T00:00:03")) {
        why = QStringLiteral("the times of retired changed");
        return false;
    }
    for (const char* group : {"GUI", "beta", "gamma"}) {
        if (!isIsoSecond(settings.value(QLatin1String(group) + QStringLiteral("/lastErrorDt")).toString())) {
            why = QLatin1String(group) + QStringLiteral(" lost its error time");
            return false;
        }
    }
    // A later check may have saved a later error time, not yet followed by
    // its restart when the cut came; never an earlier one.
    QMap<QString, QString> restarted;
    for (const QByteArray& line : readFile(log).split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            restarted[QString::fromUtf8(parts.at(0))] = QString::fromUtf8(parts.at(1));
    }
    for (auto restart = restarted.cbegin(); restart != restarted.cend(); ++restart) {
        const QString value = settings.value(restart.key() + QStringLiteral("/lastErrorDt")).toString();
        if (!isIsoSecond(value) || value < restart.value()) {
            why = QStringLiteral("%1 restarted at %2, but its error time is %3").arg(restart.key(), restart.value(), value);
            return false;
        }
    }
    return true;
}

bool TestCheckStateCrash::goesOnFrom(const QString& path, const QString& log, QString& why, int more)
{
    GuardedProcess again;
    again.setProcessChannelMode(QProcess::ForwardedChannels);
    again.start(QStringLiteral(CHECKSTATEPASS), {path, log, QStringLiteral("1"), QString::number(more)});
    if (!again.waitForFinished(60000) || again.exitStatus() != QProcess::NormalExit || again.exitCode() != 0) {
        why = QStringLiteral("the pass after it failed");
        return false;
    }
    if (!holdsWhatWasActedOn(path, log, why))
        return false;
    CheckStateSections sections;
    if (!CheckStateFile::load(path, sections, why))
        return false;
    if (readFile(path) != sections.toText()) {
        why = QStringLiteral("the pass after it left the file unlike QSettings would");
        return false;
    }
    const QStringList temporaries = QFileInfo(path).dir().entryList(QDir::Files).filter(QStringLiteral(".tmp."));
    if (!temporaries.isEmpty()) {
        why = QStringLiteral("temporaries left: ") + temporaries.join(QLatin1Char(' '));
        return false;
    }
    return true;
}

void TestCheckStateCrash::killedBeforeAnyWriteLeavesAWholeFile()
{
    QFETCH(QString, syscall);
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        QSKIP("strace is needed to cut the process at a system call");
    // A leak check at exit needs to trace the process itself, which it
    // cannot do under strace; the run after each cut still has it.
    QProcessEnvironment traced = QProcessEnvironment::systemEnvironment();
    const QString asan = traced.value(QStringLiteral("ASAN_OPTIONS"));
    traced.insert(QStringLiteral("ASAN_OPTIONS"), asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("detect_leaks=0"));
    int completed = 0;
    for (int when = 1; completed == 0; ++when) {
        // Two passes make a few hundred calls at most; a run that never
        // completes is a fault, not a reason to go on for ever.
        QVERIFY2(when <= 10000, "the pass never ran to its end");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("watcher.dat"));
        const QString log = dir.filePath(QStringLiteral("restarts"));
        QVERIFY(writeFile(path, before));
        GuardedProcess pass;
        pass.setProcessEnvironment(traced);
        pass.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        pass.start(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                            QStringLiteral("-e"), QStringLiteral("trace=") + syscall, QStringLiteral("-e"),
                            QStringLiteral("inject=%1:signal=KILL:when=%2").arg(syscall).arg(when),
                            QStringLiteral(CHECKSTATEPASS), path, log, QStringLiteral("2")});
        QVERIFY(pass.waitForFinished(60000));
        // strace ends as its process did: killed by the signal it injected.
        const bool killed = pass.exitStatus() == QProcess::CrashExit;
        QVERIFY2(killed || pass.exitCode() == 0,
                 qPrintable(QStringLiteral("cut before %1 #%2: the pass failed with status %3")
                                    .arg(syscall).arg(when).arg(pass.exitCode())));
        if (!killed)
            completed = when;
        QString why;
        QVERIFY2(holdsWhatWasActedOn(path, log, why),
                 qPrintable(QStringLiteral("cut before %1 #%2: %3\n%4").arg(syscall).arg(when).arg(why,
                                                                                            QString::fromUtf8(readFile(path)))));
        // The service started again goes on from there, and leaves the
        // file as clean as QSettings would.
        QVERIFY2(goesOnFrom(path, log, why),
                 qPrintable(QStringLiteral("after the cut before %1 #%2: %3").arg(syscall).arg(when).arg(why)));
    }
    QVERIFY(completed >= 1);
}

void TestCheckStateCrash::powerCutAfterAnyDiskWriteLeavesAWholeFile_data()
{
    // Daemons beyond the five of the file before, every tenth of them dead.
    QTest::addColumn<int>("more");
    QTest::newRow("one page") << 0;
    // The first pass appends the sections of the new daemons over several
    // pages, between the syncs of the error times of those found dead.
    QTest::newRow("several pages") << 200;
}

// The disk under an ext4 records each write it completes, with the restarts
// between them, while two passes run on the file; the disk is then rebuilt
// as it stood after each write, as a power cut would leave it, with writes
// the kernel had not completed lost. Each such disk, mounted as after the
// cut (the journal replayed), holds a whole file with every error time that
// a restart followed.
void TestCheckStateCrash::powerCutAfterAnyDiskWriteLeavesAWholeFile()
{
#ifndef WRITERECORDER
    QSKIP("built without the FUSE library, so no disk records its writes");
#else
    QFETCH(int, more);
    if (::geteuid() != 0)
        QSKIP("making and mounting file systems needs root");
    for (const char* device : {"/dev/fuse", "/dev/loop-control"}) {
        if (!QFileInfo::exists(QLatin1String(device)))
            QSKIP(qPrintable(QStringLiteral("%1 is missing").arg(QLatin1String(device))));
    }
    const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.ext4"),
                                                        {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (mkfs.isEmpty())
        QSKIP("mkfs.ext4 is needed to make the file system");
    QString why;
    QVERIFY2(mountsOfOwn(why), qPrintable(why));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString base = dir.filePath(QStringLiteral("base.img"));
    const QString recorded = dir.filePath(QStringLiteral("recorded.img"));
    const QString mnt = dir.filePath(QStringLiteral("mnt"));
    const QString served = dir.filePath(QStringLiteral("served"));
    QVERIFY(QDir(dir.path()).mkpath(mnt) && QDir(dir.path()).mkpath(served));
    {
        QFile image(base);
        QVERIFY(image.open(QIODevice::WriteOnly) && image.resize(16 * 1024 * 1024));
    }
    // Nothing initialised later in the background writes behind the passes.
    QVERIFY2(runTool(mkfs, {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-E"),
                            QStringLiteral("lazy_itable_init=0,lazy_journal_init=0"), base},
                     why),
             qPrintable(why));
    {
        Ext4Mount mounted(base, mnt);
        QVERIFY2(mounted.isMounted(), qPrintable(mounted.why()));
        QVERIFY(writeFile(mnt + QStringLiteral("/watcher.dat"), before));
        QVERIFY2(mounted.unmount(), qPrintable(mounted.why()));
    }
    QVERIFY(QFile::copy(base, recorded));
    const QByteArray startedFrom = hashOf(recorded);

    GuardedProcess recorder;
    recorder.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString record = dir.filePath(QStringLiteral("record"));
    recorder.start(QStringLiteral(WRITERECORDER), {recorded, record, served});
    QVERIFY(recorder.waitForStarted());
    // A test cut short leaves no file system of the recorder mounted.
    const auto unmountServed = qScopeGuard([&served] {
        QString ignored;
        runTool(QStringLiteral("umount"), {QStringLiteral("--lazy"), served}, ignored);
    });
    const QString disk = served + QStringLiteral("/disk");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(disk).size() > 0, 10000);
    {
        Ext4Mount mounted(disk, mnt);
        QVERIFY2(mounted.isMounted(), qPrintable(mounted.why()));
        GuardedProcess pass;
        pass.setProcessChannelMode(QProcess::ForwardedChannels);
        pass.start(QStringLiteral(CHECKSTATEPASS), {mnt + QStringLiteral("/watcher.dat"), served + QStringLiteral("/marks"),
                                                    QStringLiteral("2"), QString::number(more)});
        QVERIFY(pass.waitForFinished(60000));
        QCOMPARE(pass.exitStatus(), QProcess::NormalExit);
        QCOMPARE(pass.exitCode(), 0);
        QVERIFY2(mounted.unmount(), qPrintable(mounted.why()));
    }
    QVERIFY2(unmountWhenReleased(served, why), qPrintable(why));
    QVERIFY(recorder.waitForFinished(10000));

    QFile recordFile(record);
    QVERIFY(recordFile.open(QIODevice::ReadOnly));
    QVector<RecordEntry> entries;
    QVERIFY2(parseRecord(recordFile.readAll(), entries), "the record is torn");
    int writes = 0;
    int restarts = 0;
    for (const RecordEntry& entry : qAsConst(entries)) {
        writes += entry.type == WriteRecord::Write;
        restarts += entry.type == WriteRecord::Mark;
    }
    qInfo("%d writes to the disk recorded, with %d restarts among them", writes, restarts);
    // Two passes with their dead programs, and the disk saw them.
    QCOMPARE(restarts, 2 * (3 + more / 10));
    QVERIFY(writes > 0);

    const QString replayed = dir.filePath(QStringLiteral("replayed.img"));
    const QString cut = dir.filePath(QStringLiteral("cut.img"));
    const QString log = dir.filePath(QStringLiteral("restarts"));
    // Replayed on any other image, the writes would make disks that never
    // were: blocks the passes took as free overwriting a file they never saw.
    QVERIFY2(hashOf(base) == startedFrom,
             "the first image changed after the passes started from its copy: the file system on it was still alive");
    QVERIFY(QFile::copy(base, replayed));
    QVERIFY(writeFile(log, QByteArray()));
    QByteArray actedOn;
    bool firstCut = true;
    for (int next = 0; next <= entries.size(); ++next) {
        if (next < entries.size() && entries.at(next).type == WriteRecord::Mark)
            actedOn += entries.at(next).data;
        if (next < entries.size() && entries.at(next).type != WriteRecord::Write)
            continue;
        // The disk as it stood with every write before entries[next], and
        // every restart made before that write began.
        QVERIFY(writeFile(log, actedOn));
        QFile::remove(cut);
        QVERIFY(QFile::copy(replayed, cut));
        {
            Ext4Mount mounted(cut, mnt);
            QVERIFY2(mounted.isMounted(), qPrintable(mounted.why()));
            QVERIFY2(!firstCut || readFile(mnt + QStringLiteral("/watcher.dat")) == before,
                     "the disk the passes started from lacks the file written on it");
            firstCut = false;
            QVERIFY2(holdsWhatWasActedOn(mnt + QStringLiteral("/watcher.dat"), log, why),
                     qPrintable(QStringLiteral("cut before record entry %1 of %2: %3\n%4").arg(next).arg(entries.size()).arg(why,
                                QString::fromUtf8(readFile(mnt + QStringLiteral("/watcher.dat")).toPercentEncoding("\n=[]:-")))));
            QVERIFY2(goesOnFrom(mnt + QStringLiteral("/watcher.dat"), log, why, more),
                     qPrintable(QStringLiteral("after the cut before record entry %1: %2").arg(next).arg(why)));
            QVERIFY2(mounted.unmount(), qPrintable(mounted.why()));
        }
        if (next < entries.size())
            QVERIFY(applyWrite(replayed, entries.at(next)));
    }
    // The record holds every write: replayed whole, it is the disk itself.
    QFile whole(replayed);
    QFile original(recorded);
    QVERIFY(whole.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
    QVERIFY(whole.readAll() == original.readAll());
#endif
}

QTEST_GUILESS_MAIN(TestCheckStateCrash)
#include "tst_checkstatecrash.moc"
