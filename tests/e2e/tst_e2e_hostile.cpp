// Start-up against what another user may have left in the service's way:
// links and foreign files at the next log's name, an "old" archive that
// points elsewhere, a planted single-instance directory, refused starts
// hammering a running instance, and a sparse log archived across file
// systems. The real binary on a fast clock; where a case needs root (files
// of another owner, mounts in a private namespace) it is skipped without.

#include "devicetree.h"
#include "fakeclockservice.h"
#include "runrecord.h"
#include "serviceprocess.h"

#include <QDateTime>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString guiPid = QStringLiteral("4003");
const uid_t nobody = 65534;

bool isRoot()
{
    return ::geteuid() == 0;
}

QString commandPath(const QString& name)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? name : found;
}

// A private mount namespace in which each (source, target) pair is bind
// mounted before the service starts; the tree outside stays as it is.
QStringList bindWrapper(const QList<QPair<QString, QString>>& binds)
{
    QStringList wrapper{commandPath(QStringLiteral("unshare")), QStringLiteral("--mount"),
                        QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("/bin/sh"),
                        QStringLiteral("-c"),
                        QStringLiteral("while [ \"$1\" != -- ]; do mount --bind \"$1\" \"$2\" || exit 97; shift 2; done;"
                                       " shift; exec \"$@\""),
                        QStringLiteral("sh")};
    for (const auto& bind : binds)
        wrapper << bind.first << bind.second;
    wrapper << QStringLiteral("--");
    return wrapper;
}

QStringList withSafetyTimeout(const QStringList& wrapper)
{
    QStringList all{commandPath(QStringLiteral("timeout")), QStringLiteral("-s"), QStringLiteral("KILL"),
                    QString::number(FakeClockService::SAFETY_LIMIT_S)};
    return all + wrapper;
}

dev_t deviceOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : dev_t(-1);
}

ino_t inodeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

QMap<QString, QByteArray> fingerprints(const QString& dir)
{
    QMap<QString, QByteArray> prints;
    for (const QString& name : QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
        prints.insert(name, RunRecord::fingerprint(dir + QLatin1Char('/') + name));
    return prints;
}

QStringList logFilesIn(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("tendwell_*.log")}, QDir::Files | QDir::System, QDir::Name);
}

QString homeOfUser()
{
    const struct passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? QFile::decodeName(entry->pw_dir) : QString();
}

// The log name a service started at start gets (local time, as it names it).
QString logNameAt(const QDateTime& start)
{
    return QStringLiteral("tendwell_%1.log").arg(start.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

} // namespace

class TestE2eHostile : public QObject
{
    Q_OBJECT
private slots:
    void plantedAtNextLogName_data();
    void plantedAtNextLogName();
    void oldThatPointsElsewhereIsRefused();
    void refusedStartsLeaveRunningLogIntact();
    void plantedLockDirectoryStillRefusesSecondStart();
    void sparseLogKeepsHolesAcrossFileSystems();
};

void TestE2eHostile::plantedAtNextLogName_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("symbolic link to a file") << "symlink" << "symbolic link";
    QTest::newRow("hard link to a file") << "hardlink" << "names (hard links)";
    QTest::newRow("file of another user") << "foreign" << "belongs to user";
}

// The start time is fixed (faketime "@"), so the names the service will
// pick are known; each is planted, pointing at a file it must not touch.
void TestE2eHostile::plantedAtNextLogName()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    if (kind == QLatin1String("foreign") && !isRoot())
        QSKIP("only root can plant a file of another user");
    DeviceTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(DeviceTree::writeFile(tree.runDir() + QStringLiteral("/orvaneguiwrapper.pid"), guiPid.toUtf8()));
    const QString victim = tree.root() + QStringLiteral("/victim");
    QVERIFY(DeviceTree::writeFile(victim, "precious\n"));
    const QDateTime start(QDate(2031, 5, 6), QTime(7, 8, 9));
    QStringList planted;
    // At a hundred times the real speed, these cover the first 12 real
    // seconds of start-up, enough on a busy machine too.
    for (int second = 0; second < 1200; ++second) {
        const QString path = tree.logDir() + QLatin1Char('/') + logNameAt(start.addSecs(second));
        const QByteArray encoded = QFile::encodeName(path);
        if (kind == QLatin1String("symlink")) {
            QVERIFY(QFile::link(victim, path));
        } else if (kind == QLatin1String("hardlink")) {
            QCOMPARE(::link(QFile::encodeName(victim).constData(), encoded.constData()), 0);
        } else {
            QVERIFY(DeviceTree::writeFile(path, "foreign\n"));
            QCOMPARE(::chown(encoded.constData(), nobody, nobody), 0);
        }
        planted << path;
    }
    QMap<QString, QByteArray> before;
    for (const QString& path : planted)
        before.insert(QFileInfo(path).fileName(), RunRecord::fingerprint(path));
    const QByteArray victimBefore = RunRecord::fingerprint(victim);

    ServiceProcess service(tree);
    service.setWrapper(withSafetyTimeout({commandPath(QStringLiteral("faketime")), QStringLiteral("-f"),
                                          QStringLiteral("@2031-05-06 07:08:09 x100")}));
    QVERIFY(service.start());
    QVERIFY(service.waitUntilRunning());
    // The first GUI check, at 300 s of service time, has something to say.
    QTRY_VERIFY_WITH_TIMEOUT(service.standardError().contains("RESTART GUI"), 20000);
    QVERIFY(service.isRunning());
    QVERIFY(service.signal(SIGTERM));
    QCOMPARE(service.waitForExit(), 0);

    const QString console = QString::fromUtf8(service.standardError());
    QCOMPARE(console.count(QStringLiteral("not used: ")), 1);
    QVERIFY2(console.contains(reason), qPrintable(console.left(2000)));
    QCOMPARE(RunRecord::fingerprint(victim), victimBefore);
    QCOMPARE(DeviceTree::readFile(victim), QByteArray("precious\n"));
    // Whatever was planted was archived as it was, never written to.
    QCOMPARE(fingerprints(tree.logDir() + QStringLiteral("/old")), before);
    // Once the name was free, the log was made anew as a file of its own.
    const QStringList made = logFilesIn(tree.logDir());
    QCOMPARE(made.size(), 1);
    const QString log = tree.logDir() + QLatin1Char('/') + made.first();
    QVERIFY(QFileInfo(log).isFile() && !QFileInfo(log).isSymLink());
    QVERIFY(DeviceTree::readFile(log).contains("RESTART GUI"));
}

void TestE2eHostile::oldThatPointsElsewhereIsRefused()
{
    if (!isRoot())
        QSKIP("a link of another user needs root to make");
    DeviceTree tree;
    QVERIFY(tree.isValid());
    tree.setConfig(QStringLiteral("keepLogs"), 1);
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    // Someone else's files, two of them named as the retention would pick.
    QVERIFY(DeviceTree::writeFile(elsewhere.filePath(QStringLiteral("tendwell_20000101-000000.log")), "theirs\n"));
    QVERIFY(DeviceTree::writeFile(elsewhere.filePath(QStringLiteral("tendwell_20000102-000000.log")), "theirs\n"));
    QVERIFY(DeviceTree::writeFile(elsewhere.filePath(QStringLiteral("notes.txt")), "theirs\n"));
    const QString old = tree.logDir() + QStringLiteral("/old");
    QVERIFY(QFile::link(elsewhere.path(), old));
    QCOMPARE(::lchown(QFile::encodeName(old).constData(), nobody, nobody), 0);
    QVERIFY(DeviceTree::writeFile(tree.logDir() + QStringLiteral("/app.log"), "stays\n"));
    const QMap<QString, QByteArray> before = fingerprints(elsewhere.path());

    ServiceProcess service(tree);
    QVERIFY(service.start());
    QVERIFY(service.waitUntilRunning());
    QVERIFY(service.signal(SIGTERM));
    QCOMPARE(service.waitForExit(), 0);

    QCOMPARE(fingerprints(elsewhere.path()), before);
    QVERIFY(QFileInfo(old).isSymLink());
    QCOMPARE(DeviceTree::readFile(tree.logDir() + QStringLiteral("/app.log")), QByteArray("stays\n"));
    const QString warning = QStringLiteral("The log archive %1 is a symbolic link of user %2; it is not followed and"
                                           " no log file was moved").arg(old).arg(nobody);
    QVERIFY2(QString::fromUtf8(service.standardError()).contains(warning), service.standardError().constData());
    const QStringList logs = logFilesIn(tree.logDir());
    QCOMPARE(logs.size(), 1);
    QVERIFY(DeviceTree::readFile(tree.logDir() + QLatin1Char('/') + logs.first()).contains(warning.toUtf8()));
}

// Refused starts used to apply the retention: with few logs kept, they
// deleted the running instance's log under it, and what it wrote until it
// noticed was lost.
void TestE2eHostile::refusedStartsLeaveRunningLogIntact()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    tree.setConfig(QStringLiteral("keepLogs"), 3);
    QVERIFY(DeviceTree::writeFile(tree.runDir() + QStringLiteral("/orvaneguiwrapper.pid"), guiPid.toUtf8()));
    // A log of an earlier run, for the archive to hold.
    QVERIFY(DeviceTree::writeFile(tree.logDir() + QStringLiteral("/tendwell_20000101-000000.log"), "earlier\n"));
    FakeClockService running(tree);
    QVERIFY(running.start());
    QVERIFY(running.waitUntilIdle());
    // The first GUI check, at 300 s of service time, writes into the log
    // that stayed in place.
    QTRY_VERIFY_WITH_TIMEOUT(logFilesIn(tree.logDir()).size() == 1
                                     && DeviceTree::readFile(tree.logDir() + QLatin1Char('/') + logFilesIn(tree.logDir()).first())
                                                .contains("RESTART GUI"),
                             20000);
    const QString log = tree.logDir() + QLatin1Char('/') + logFilesIn(tree.logDir()).first();
    const QByteArray linesBefore = DeviceTree::readFile(log);
    const ino_t inode = inodeOf(log);
    const QString old = tree.logDir() + QStringLiteral("/old");
    const QMap<QString, QByteArray> archived = fingerprints(old);
    QVERIFY(!archived.isEmpty());

    for (int day = 1; day <= 10; ++day) {
        // Each on a later day, so that each makes a log of its own.
        ServiceProcess refused(tree);
        refused.setWrapper(withSafetyTimeout({commandPath(QStringLiteral("faketime")), QStringLiteral("-f"),
                                              QStringLiteral("+%1d").arg(day)}));
        QVERIFY(refused.start());
        QCOMPARE(refused.waitForExit(), 255);
    }

    QVERIFY(running.isRunning());
    QCOMPARE(inodeOf(log), inode);
    QVERIFY(DeviceTree::readFile(log).startsWith(linesBefore));
    QCOMPARE(fingerprints(old), archived);
    // Ten refusals, each in its own new file; nothing of the running one's.
    QCOMPARE(logFilesIn(tree.logDir()).size(), 11);
    // The running instance goes on writing into the same file.
    const int checksBefore = DeviceTree::readFile(log).count("RESTART GUI");
    QTRY_VERIFY_WITH_TIMEOUT(DeviceTree::readFile(log).count("RESTART GUI") > checksBefore, 10000);
    QCOMPARE(inodeOf(log), inode);
    QCOMPARE(running.terminate(), 0);
}

// Another user made /tmp/qtsingleapp-<uid> first. The guard moves to the
// user's home and must still refuse a second start, also one made after
// the planted directory has gone.
void TestE2eHostile::plantedLockDirectoryStillRefusesSecondStart()
{
    if (!isRoot())
        QSKIP("planting a directory of another user, and the mounts that keep it private, need root");
    const QString home = homeOfUser();
    if (home.isEmpty() || !QFileInfo(home).isDir())
        QSKIP("the user has no home directory to mount over");
    DeviceTree tree;
    QVERIFY(tree.isValid());
    const QString usual = QStringLiteral("/tmp/qtsingleapp-%1").arg(::getuid());
    // The mount point; if it was missing it is made as the guard makes it,
    // so that other starts on this machine can still use it.
    QVERIFY(::mkdir(QFile::encodeName(usual).constData(), 0700) == 0 || errno == EEXIST);
    const QString planted = tree.root() + QStringLiteral("/planted");
    const QString fakeHome = tree.root() + QStringLiteral("/home");
    QVERIFY(QDir().mkpath(planted) && QDir().mkpath(fakeHome));
    QCOMPARE(::chown(QFile::encodeName(planted).constData(), nobody, nobody), 0);
    QCOMPARE(::chmod(QFile::encodeName(fakeHome).constData(), 0700), 0);
    const QStringList plantedWrapper = bindWrapper({{planted, usual}, {fakeHome, home}});
    const QStringList cleanWrapper = bindWrapper({{fakeHome, home}});

    ServiceProcess first(tree);
    first.setWrapper(plantedWrapper);
    QVERIFY(first.start());
    if (!first.waitUntilRunning()) {
        const int status = first.waitForExit(5000);
        const QByteArray err = first.standardError();
        if (status == 97 || err.startsWith("unshare:"))
            QSKIP(qPrintable(QStringLiteral("no private mount namespace here: ") + QString::fromUtf8(err)));
        QFAIL(err.constData());
    }
    const QString notice = QStringLiteral("single-instance guard: %1 refused (not a private directory of this user);"
                                          " using %2/.qtsingleapp\n").arg(usual, home);
    QTRY_VERIFY2_WITH_TIMEOUT(QString::fromUtf8(first.standardError()).contains(notice),
                              first.standardError().constData(), 5000);
    QCOMPARE(QDir(fakeHome + QStringLiteral("/.qtsingleapp")).entryList(QDir::Files).size(), 1);

    for (const QStringList& wrapper : {plantedWrapper, cleanWrapper}) {
        ServiceProcess second(tree);
        second.setWrapper(wrapper);
        QVERIFY(second.start());
        QCOMPARE(second.waitForExit(), 255);
        QVERIFY(second.standardError().contains("The service is already running!"));
    }

    QVERIFY(first.isRunning());
    QVERIFY(first.signal(SIGTERM));
    QCOMPARE(first.waitForExit(), 0);
}

void TestE2eHostile::sparseLogKeepsHolesAcrossFileSystems()
{
    if (!isRoot())
        QSKIP("a second file system at the archive needs a mount, which needs root");
    DeviceTree tree;
    QVERIFY(tree.isValid());
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/tendwell-e2e-XXXXXX"));
    if (!elsewhere.isValid() || deviceOf(elsewhere.path()) == deviceOf(tree.logDir()))
        QSKIP("no second file system at /dev/shm");
    const QString old = tree.logDir() + QStringLiteral("/old");
    QVERIFY(QDir().mkpath(old));
    const qint64 size = 256 * 1024 * 1024;
    const QString sparse = tree.logDir() + QStringLiteral("/sparse.log");
    {
        QFile file(sparse);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("first line\n") == 11);
        QVERIFY(file.seek(size / 2) && file.write("middle line\n") == 12);
        QVERIFY(file.resize(size));
    }
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(sparse).constData(), &st), 0);
    if (qint64(st.st_blocks) * 512 >= size / 2)
        QSKIP("the log directory's file system keeps no holes");

    ServiceProcess service(tree);
    service.setWrapper(withSafetyTimeout(bindWrapper({{elsewhere.path(), old}})));
    QVERIFY(service.start());
    if (!service.waitUntilRunning()) {
        const int status = service.waitForExit(5000);
        const QByteArray err = service.standardError();
        if (status == 97 || err.startsWith("unshare:"))
            QSKIP(qPrintable(QStringLiteral("no private mount namespace here: ") + QString::fromUtf8(err)));
        QFAIL(err.constData());
    }
    QVERIFY(service.signal(SIGTERM));
    QCOMPARE(service.waitForExit(), 0);

    const QString archived = elsewhere.filePath(QStringLiteral("sparse.log"));
    QVERIFY(!QFileInfo::exists(sparse));
    QCOMPARE(::stat(QFile::encodeName(archived).constData(), &st), 0);
    QCOMPARE(qint64(st.st_size), size);
    QVERIFY2(qint64(st.st_blocks) * 512 <= 1024 * 1024,
             qPrintable(QStringLiteral("%1 bytes allocated").arg(qint64(st.st_blocks) * 512)));
    QFile file(archived);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(11), QByteArray("first line\n"));
    QVERIFY(file.seek(size / 2));
    QCOMPARE(file.read(12), QByteArray("middle line\n"));
    QVERIFY(file.seek(size - 4096));
    QCOMPARE(file.read(4096), QByteArray(4096, '\0'));
}

QTEST_GUILESS_MAIN(TestE2eHostile)
#include "tst_e2e_hostile.moc"
