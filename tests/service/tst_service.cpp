// The built service binary as a device runs it: start, refusal of a second
// instance, signals, version files and log outputs.

#include "devicetree.h"
#include "logs.h"
#include "serviceprocess.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The leading slash stays: with root "/tmp/x", "/tmp/x/log" becomes "/log", ready to be appended
// to another tree's root. The path has to begin with the root.
QString relative(const DeviceTree& tree, const QString& path)
{
    return path.mid(tree.root().size());
}

// Descriptors the caller left open (the output of /usr/bin/time -o, a make
// job server) stay open here but never reach a service started here: with
// a limit of five descriptors they would leave it none of its own.
void keepInheritedDescriptorsHere()
{
    // QDir::System is needed to list links to pipes and sockets, which do not count as plain
    // files.
    for (const QString& entry : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
        bool number = false;
        const int fd = entry.toInt(&number);
        // Standard input, output and error are left as they are. The descriptor that served the
        // listing itself is closed by now, so F_GETFD gives -1 for it and it is skipped.
        const int flags = number && fd > 2 ? ::fcntl(fd, F_GETFD) : -1;
        if (flags != -1)
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// A directory that takes no new files, while the files in it may still be
// rewritten, as a root-owned 0755 directory is to the service's user: mode
// 0555 for an ordinary user, the immutable flag for root, whom modes do not
// stop. Undone when it goes.
class NoNewFiles
{
public:
    // The constructor cannot report failure, so callers have to check isActive() before they rely
    // on the lock.
    explicit NoNewFiles(const QString& dir)
        : m_dir(QFile::encodeName(dir))
    {
        if (::geteuid() != 0) {
            m_active = ::chmod(m_dir.constData(), 0555) == 0;
            return;
        }
        // The flag is changed through an ioctl on an open descriptor, which is kept so that the
        // destructor can clear the flag again.
        m_fd = ::open(m_dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Stays false where the file system has no such flag or root lacks the capability to set
        // it.
        m_active = m_fd >= 0 && setImmutable(true);
    }
    // An instance has to be declared after its tree, so that it goes first and the directory is
    // writable again by the time the tree is destroyed.
    ~NoNewFiles()
    {
        if (::geteuid() != 0)
            ::chmod(m_dir.constData(), 0755);
        else if (m_active)
            setImmutable(false);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isActive() const { return m_active; }

private:
    bool setImmutable(bool on)
    {
        // The flags are read first and only one bit is changed, so others set on the directory
        // survive.
        int flags = 0;
        if (::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) != 0)
            return false;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        return ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
    }

    QByteArray m_dir;
    int m_fd = -1;
    bool m_active = false;
};

} // namespace

// Runs the built binary in a fresh tree for each test and judges it by exit code, standard error
// and the files it leaves. A failed check returns from the test at once, and the ServiceProcess
// destructor then ends what still runs. Processes are declared after their tree because they keep
// a reference to it.
class TestService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void secondStartIsRefusedWhileFirstRuns();
    void sigtermEndsWithZero();
    void sigtermRightAfterStartEndsWithZero();
    void sighupIsBlockedNotFatal();
    void startAfterSigkillIsNotRefused();
    void ignoredOutputs_data();
    void ignoredOutputs();
    void versionFilesWrittenAtStart();
    void openFileLimit_data();
    void openFileLimit();
    void unusableDirectoryNamedAtStart_data();
    void unusableDirectoryNamedAtStart();
    void versionsDirectoryTakingNoNewFiles_data();
    void versionsDirectoryTakingNoNewFiles();
};

void TestService::initTestCase()
{
    // Has to come before the first service starts, since a child inherits the descriptors open at
    // that moment.
    keepInheritedDescriptorsHere();
}

void TestService::secondStartIsRefusedWhileFirstRuns()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    ServiceProcess first(tree);
    QVERIFY(first.start());
    QVERIFY(first.waitUntilRunning());
    // The first instance has written this file already; with it removed, its return can be put
    // down to the second start.
    QFile::remove(tree.versionsDir() + QStringLiteral("/tendwell.ver"));
    const QStringList archivedBefore = QDir(tree.logDir() + QStringLiteral("/old")).entryList(QDir::Files);
    // Placed after the first instance archived its logs, so only a second archiving run could move
    // it.
    DeviceTree::writeFile(tree.logDir() + QStringLiteral("/later.log"), "keep me here\n");

    // Same tree and same default name, hence the same binary as the first instance: that is what
    // makes the two compete.
    ServiceProcess second(tree);
    QVERIFY(second.start());
    QCOMPARE(second.waitForExit(), 255);
    QVERIFY(allLogText(tree.logDir()).contains(QStringLiteral("The service is already running!")));
    // The refused start still rewrote its version file but moved no log.
    QVERIFY(QFile::exists(tree.versionsDir() + QStringLiteral("/tendwell.ver")));
    QVERIFY(QFile::exists(tree.logDir() + QStringLiteral("/later.log")));
    QCOMPARE(QDir(tree.logDir() + QStringLiteral("/old")).entryList(QDir::Files), archivedBefore);

    // The refused start must not have disturbed the instance that holds the lock.
    QVERIFY(first.isRunning());
    QVERIFY(first.signal(SIGTERM));
    QCOMPARE(first.waitForExit(), 0);
}

void TestService::sigtermEndsWithZero()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    ServiceProcess service(tree);
    QVERIFY(service.start());
    QVERIFY(service.waitUntilRunning());
    QThread::msleep(200);
    QVERIFY(service.signal(SIGTERM));
    QCOMPARE(service.waitForExit(), 0);
}

void TestService::sigtermRightAfterStartEndsWithZero()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    ServiceProcess service(tree);
    QVERIFY(service.start());
    // As soon as the handler is in place, possibly before the event loop runs.
    QElapsedTimer timer;
    timer.start();
    // Polls every 200 microseconds to hit the moment just after the handler appears. If it has not
    // appeared within 10 seconds the signal is sent anyway, and a service without a handler dies
    // of it, so waitForExit() gives -1000 and the test fails.
    while (!service.catches(SIGTERM) && timer.elapsed() < 10000)
        QThread::usleep(200);
    QVERIFY(service.signal(SIGTERM));
    QCOMPARE(service.waitForExit(), 0);
}

void TestService::sighupIsBlockedNotFatal()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    ServiceProcess service(tree);
    QVERIFY(service.start());
    QVERIFY(service.waitUntilRunning());
    QVERIFY(service.signal(SIGHUP));
    // Gives a SIGHUP that is not blocked the time to end the process before the check.
    QThread::msleep(300);
    QVERIFY(service.isRunning());
    // Pending proves the signal is blocked: an ignored one would be discarded and a handled one
    // delivered, and neither would stay in the mask.
    QVERIFY(service.hasPending(SIGHUP));
    QVERIFY(service.signal(SIGTERM));
    QCOMPARE(service.waitForExit(), 0);
}

void TestService::startAfterSigkillIsNotRefused()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    ServiceProcess first(tree);
    QVERIFY(first.start());
    QVERIFY(first.waitUntilRunning());
    // Shows that the first instance really held the lock; without this, the later start would
    // prove nothing.
    ServiceProcess refused(tree);
    QVERIFY(refused.start());
    QCOMPARE(refused.waitForExit(), 255);
    // SIGKILL cannot be caught, so the service has no chance to release or remove anything itself.
    QVERIFY(first.signal(SIGKILL));
    QCOMPARE(first.waitForExit(), -1000);

    // waitUntilRunning() takes the archive directory as a sign of progress, so the one left by the
    // first instance would satisfy that condition too early.
    QDir(tree.logDir() + QStringLiteral("/old")).removeRecursively();
    ServiceProcess next(tree);
    QVERIFY(next.start());
    QVERIFY(next.waitUntilRunning());
    QVERIFY(next.signal(SIGTERM));
    QCOMPARE(next.waitForExit(), 0);
}

// The "file, console" row also covers a list with a space after the comma and with the outputs in
// another order than the names in the row's title.
void TestService::ignoredOutputs_data()
{
    QTest::addColumn<QString>("ignored");
    QTest::addColumn<bool>("onConsole");
    QTest::newRow("none") << QString() << true;
    QTest::newRow("console") << QStringLiteral("console") << false;
    QTest::newRow("console and file") << QStringLiteral("file, console") << false;
}

void TestService::ignoredOutputs()
{
    QFETCH(QString, ignored);
    QFETCH(bool, onConsole);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    if (!ignored.isEmpty())
        tree.setConfig(QStringLiteral("IgnoredLogs/tendwell"), ignored);
    // An entry for another application must have no effect: in the "none" and "console" rows the
    // message is still expected in the log file.
    tree.setConfig(QStringLiteral("IgnoredLogs/otherapp"), QStringLiteral("file"));
    ServiceProcess first(tree);
    QVERIFY(first.start());
    QVERIFY(first.waitUntilRunning());
    // The refusal gives one known message that can be looked for in both outputs.
    ServiceProcess second(tree);
    QVERIFY(second.start());
    QCOMPARE(second.waitForExit(), 255);
    const QString message = QStringLiteral("The service is already running!");
    QCOMPARE(QString::fromUtf8(second.standardError()).contains(message), onConsole);
    // Only the row that names "file" expects the message to be missing from the logs.
    QCOMPARE(allLogText(tree.logDir()).contains(message), !ignored.contains(QStringLiteral("file")));
    QVERIFY(first.signal(SIGTERM));
    QCOMPARE(first.waitForExit(), 0);
}

void TestService::versionFilesWrittenAtStart()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    ServiceProcess service(tree);
    QVERIFY(service.start());
    QVERIFY(service.waitUntilRunning());
    // Broken or missing JSON yields an empty object, whose empty strings then fail the
    // comparisons.
    const QJsonObject own = QJsonDocument::fromJson(
            DeviceTree::readFile(tree.versionsDir() + QStringLiteral("/tendwell.ver"))).object();
    QCOMPARE(own.value(QStringLiteral("application")).toString(), QStringLiteral("tendwell"));
    QCOMPARE(own.value(QStringLiteral("version")).toString(), QStringLiteral(PROJECT_VERSION_TEXT));
    QCOMPARE(own.value(QStringLiteral("exepath")).toString(), service.binaryPath());
    const QJsonObject qt = QJsonDocument::fromJson(
            DeviceTree::readFile(tree.versionsDir() + QStringLiteral("/Qt.ver"))).object();
    // Compares with the Qt this test runs on, so test and service have to use the same Qt library.
    QCOMPARE(qt.value(QStringLiteral("version")).toString(), QString::fromLatin1(qVersion()));
    QVERIFY(service.signal(SIGTERM));
    QCOMPARE(service.waitForExit(), 0);
}

// Limits are written soft:hard, as prlimit takes them. Where the hard limit leaves room, the soft
// one is expected to rise: "5:4096" ends at 1024, not at 4096. With "32:32" there is no room, but
// 32 is just enough, so the service runs and the limit stays.
void TestService::openFileLimit_data()
{
    QTest::addColumn<QString>("limits");
    QTest::addColumn<bool>("runs");
    QTest::addColumn<QString>("softAfter");
    // Too few to run at all; once a start aborted inside the event loop.
    QTest::newRow("5, no room to raise") << "5:5" << false << "";
    QTest::newRow("16, no room to raise") << "16:16" << false << "";
    QTest::newRow("5, room to raise") << "5:4096" << true << "1024";
    QTest::newRow("just enough") << "32:32" << true << "32";
}

void TestService::openFileLimit()
{
    QFETCH(QString, limits);
    QFETCH(bool, runs);
    QFETCH(QString, softAfter);
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    if (prlimit.isEmpty())
        QSKIP("prlimit is not installed");
    DeviceTree tree;
    QVERIFY(tree.isValid());
    ServiceProcess service(tree);
    // prlimit sets the limits on itself and then executes the binary in its own process, so the
    // exit code seen below is the service's.
    service.setWrapper({prlimit, QStringLiteral("--nofile=") + limits});
    QVERIFY(service.start());
    if (!runs) {
        // Differs from the 255 of a refused second start, so the two reasons for not running can
        // be told apart.
        QCOMPARE(service.waitForExit(), 1);
        const QString said = QString::fromUtf8(service.standardError());
        // The message has to name the soft limit, the part before the colon: "16" for "16:16".
        QVERIFY2(said.startsWith(QStringLiteral("tendwell: the open-file limit is %1").arg(limits.section(QLatin1Char(':'), 0, 0)))
                         && said.contains(QStringLiteral("below the 32 the service needs; not started")),
                 qPrintable(said));
        // No archive directory means the service gave up before it touched the logs.
        QVERIFY(!QFileInfo::exists(tree.logDir() + QStringLiteral("/old")));
        return;
    }
    QVERIFY(service.waitUntilRunning());
    QFile procLimits(QStringLiteral("/proc/%1/limits").arg(service.pid()));
    QVERIFY(procLimits.open(QIODevice::ReadOnly));
    QByteArray soft;
    for (const QByteArray& line : procLimits.readAll().split('\n')) {
        // The line reads "Max open files 1024 4096 files" with padding; once the title is cut off
        // and the spaces are collapsed, field 0 is the soft limit.
        if (line.startsWith("Max open files"))
            soft = line.mid(int(qstrlen("Max open files"))).simplified().split(' ').value(0);
    }
    QCOMPARE(QString::fromLatin1(soft), softAfter);
    QVERIFY(service.signal(SIGTERM));
    QCOMPARE(service.waitForExit(), 0);
}

// "replaced" is the directory a plain file takes the place of, and "named" lists the directories
// the service must warn about, in the order of the warnings.
void TestService::unusableDirectoryNamedAtStart_data()
{
    QTest::addColumn<QString>("replaced");
    QTest::addColumn<QStringList>("named");
    // Each row's tree is its own: the paths are given relative to the
    // tree's root.
    const DeviceTree t;
    QTest::newRow("complete tree") << QString() << QStringList();
    QTest::newRow("log directory") << relative(t, t.logDir()) << QStringList{relative(t, t.logDir())};
    QTest::newRow("versions directory") << relative(t, t.versionsDir()) << QStringList{relative(t, t.versionsDir())};
    QTest::newRow("daemon PID directory") << relative(t, t.daemonsDir()) << QStringList{relative(t, t.daemonsDir())};
    // Two warnings are expected because the daemon PID directory lies inside the run directory and
    // cannot be made either.
    QTest::newRow("run directory, and with it the daemon PID directory")
            << relative(t, t.runDir()) << QStringList{relative(t, t.runDir()), relative(t, t.daemonsDir())};
}

void TestService::unusableDirectoryNamedAtStart()
{
    QFETCH(QString, replaced);
    QFETCH(QStringList, named);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    // A plain file in the directory's place: neither the service nor the
    // logger can make the directory there, whoever runs the test.
    if (!replaced.isEmpty()) {
        // The check for an empty name matters here: without it the "complete tree" row would
        // remove the whole tree.
        QVERIFY(QDir(tree.root() + replaced).removeRecursively());
        QVERIFY(DeviceTree::writeFile(tree.root() + replaced, "not a directory\n"));
    }
    ServiceProcess service(tree);
    QVERIFY(service.start());
    // Without a log directory the service never archives one, which is
    // what waitUntilRunning() waits for: the warnings come before that.
    if (named.isEmpty() || named.first() != relative(tree, tree.logDir()))
        QVERIFY(service.waitUntilRunning());
    // The path is taken up to the last colon that a space and a word character follow, so a
    // warning without a reason after it does not count. A path with spaces in it would not match.
    const QRegularExpression warning(QStringLiteral("Cannot use the directory (\\S+): \\w"));
    const auto warned = [&]() {
        QStringList paths;
        const QString output = QString::fromLocal8Bit(service.standardError());
        // standardError() returns everything collected so far, so each call counts the warnings
        // from the start and not just the new ones.
        for (auto match = warning.globalMatch(output); match.hasNext();)
            paths << relative(tree, match.next().captured(1));
        return paths;
    };
    // Waits for the number of warnings only. With none expected it passes at once, and the
    // comparison after the exit does the real check.
    QTRY_COMPARE_WITH_TIMEOUT(warned().size(), named.size(), 10000);
    QVERIFY(service.signal(SIGTERM));
    QCOMPARE(service.waitForExit(), 0);
    // Compared once the service has ended, so a late or extra warning is caught too, as is a wrong
    // order.
    QVERIFY2(warned() == named, qPrintable(QString::fromLocal8Bit(service.standardError())));
}

// "present" lists the version files that exist before the start; "named" tells whether a warning
// about the directory is expected. One missing file is enough for the warning.
void TestService::versionsDirectoryTakingNoNewFiles_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<bool>("named");
    QTest::newRow("both files there: rewritten in place, nothing said")
            << QStringList{QStringLiteral("tendwell"), QStringLiteral("Qt")} << false;
    QTest::newRow("only Qt's there: the directory named") << QStringList{QStringLiteral("Qt")} << true;
    QTest::newRow("neither there: the directory named") << QStringList() << true;
}

void TestService::versionsDirectoryTakingNoNewFiles()
{
    QFETCH(QStringList, present);
    QFETCH(bool, named);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    // The application name "old" belongs to neither file, so a file that was not rewritten is easy
    // to tell.
    const QByteArray old = "{\"application\":\"old\",\"build\":\"\",\"exepath\":\"\",\"version\":\"0.0.1\"}";
    for (const QString& application : present)
        QVERIFY(DeviceTree::writeFile(tree.versionsDir() + QLatin1Char('/') + application + QStringLiteral(".ver"), old));
    // Locked only after the old files are in place, as they could not be created afterwards.
    const NoNewFiles locked(tree.versionsDir());
    if (!locked.isActive())
        QSKIP("this file system or user cannot keep a directory from taking new files");
    // Declared after the lock, so the service is gone before the directory takes new files again,
    // even when a check fails.
    ServiceProcess service(tree);
    QVERIFY(service.start());
    QVERIFY(service.waitUntilRunning());
    QVERIFY(service.signal(SIGTERM));
    QCOMPARE(service.waitForExit(), 0);
    // Read after the exit, so the output is complete.
    const QString output = QString::fromLocal8Bit(service.standardError());

    for (const QString& application : present) {
        const QByteArray written = DeviceTree::readFile(tree.versionsDir() + QLatin1Char('/') + application
                                                        + QStringLiteral(".ver"));
        // Shows that an existing file is still rewritten while the directory takes no new ones.
        QVERIFY2(written.contains("\"application\":\"" + application.toUtf8() + '"'), written.constData());
    }
    // Hidden files count as well, so a leftover temporary file would be noticed along with an
    // unexpected version file.
    QCOMPARE(QDir(tree.versionsDir()).entryList(QDir::Files | QDir::Hidden).size(), present.size());
    // Checks both directions: a missing warning fails the test, and so does a needless one. The
    // colon keeps a longer path with the same beginning from matching.
    QVERIFY2(output.contains(QStringLiteral("Cannot use the directory ") + tree.versionsDir() + QLatin1Char(':'))
                     == named,
             qPrintable(output));
}

// The guiless main creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
