// The service's own logs across starts: each run's log archived whole by
// the next start, retention that counts only the service's own files in a
// log directory others may write, an "old" that is a link of the device's
// own, and a reader of the console that went away.

#include "devicetree.h"
#include "serviceprocess.h"

#include <QDateTime>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const uid_t nobody = 65534;

QStringList logFilesIn(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("tendwell_*.log")}, QDir::Files | QDir::System, QDir::Name);
}

QString commandPath(const QString& name)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? name : found;
}

// Runs the service at a fixed start time until it waits in its event loop,
// then ends it with SIGTERM; the exit status.
int runOnce(DeviceTree& tree, const QString& startTime, QByteArray* console = nullptr)
{
    ServiceProcess service(tree);
    service.setWrapper({commandPath(QStringLiteral("faketime")), QStringLiteral("-f"), startTime});
    if (!service.start() || !service.waitUntilRunning())
        return -3000;
    if (!service.signal(SIGTERM))
        return -3001;
    const int status = service.waitForExit();
    if (console)
        *console = service.standardError();
    return status;
}

// A log of an earlier run, as the logger leaves it.
bool writeOwnLog(const QString& path, const QByteArray& content)
{
    return DeviceTree::writeFile(path, content)
            && ::chmod(QFile::encodeName(path).constData(), 0644) == 0;
}

} // namespace

class TestE2eLogs : public QObject
{
    Q_OBJECT
private slots:
    void eachRunsLogIsArchivedWholeByTheNext();
    void plantedNamesDoNotPushOutRealLogs();
    void ownLinkAtOldIsFollowed();
    void consoleReaderGoneIsNoEnd();
};

// The log of a run stays where it was written while the run lasts; the
// next start moves it, whole, into the archive.
void TestE2eLogs::eachRunsLogIsArchivedWholeByTheNext()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    const QString old = tree.logDir() + QStringLiteral("/old");
    // A file the archive cannot take gives each run a line to log.
    QVERIFY(DeviceTree::writeFile(tree.logDir() + QStringLiteral("/blocked.log"), "new\n"));
    QVERIFY(DeviceTree::writeFile(old + QStringLiteral("/blocked.log"), "old\n"));

    QCOMPARE(runOnce(tree, QStringLiteral("@2030-01-01 10:00:00")), 0);
    const QStringList firstRun = logFilesIn(tree.logDir());
    QCOMPARE(firstRun.size(), 1);
    const QByteArray first = DeviceTree::readFile(tree.logDir() + QLatin1Char('/') + firstRun.first());
    QVERIFY2(first.contains("blocked.log") && first.contains("already holds a file of that name"), first.constData());
    QCOMPARE(logFilesIn(old), QStringList());

    QCOMPARE(runOnce(tree, QStringLiteral("@2030-01-02 10:00:00")), 0);
    const QStringList secondRun = logFilesIn(tree.logDir());
    QCOMPARE(secondRun.size(), 1);
    QVERIFY(secondRun.first().startsWith(QStringLiteral("tendwell_20300102-")));
    QCOMPARE(logFilesIn(old), firstRun);
    QCOMPARE(DeviceTree::readFile(old + QLatin1Char('/') + firstRun.first()), first);
    QCOMPARE(DeviceTree::readFile(old + QStringLiteral("/blocked.log")), QByteArray("old\n"));
}

// With keepLogs=3 in a log directory everybody may write, files planted
// under names the logger would make, and dated far ahead, used to make
// retention delete every real log of the archive.
void TestE2eLogs::plantedNamesDoNotPushOutRealLogs()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    tree.setConfig(QStringLiteral("keepLogs"), 3);
    QCOMPARE(::chmod(QFile::encodeName(tree.logDir()).constData(), 01777), 0);
    const QString old = tree.logDir() + QStringLiteral("/old");
    QVERIFY(QDir().mkpath(old));
    const QString victim = tree.root() + QStringLiteral("/victim");
    QVERIFY(writeOwnLog(victim, "not a log\n"));
    const QStringList real{QStringLiteral("tendwell_20300101-000000.log"), QStringLiteral("tendwell_20300102-000000.log"),
                           QStringLiteral("tendwell_20300103-000000.log"), QStringLiteral("tendwell_20300104-000000.log")};
    for (const QString& name : real)
        QVERIFY(writeOwnLog(old + QLatin1Char('/') + name, name.toUtf8() + '\n'));
    // A second name for a file of the service's user: not a file the
    // logger made.
    const QString hardLink = tree.logDir() + QStringLiteral("/tendwell_20990101-000000.log");
    QCOMPARE(::link(QFile::encodeName(victim).constData(), QFile::encodeName(hardLink).constData()), 0);
    QStringList planted{hardLink};
    if (::geteuid() == 0) {
        for (const QString& name : {QStringLiteral("tendwell_20990102-000000.log"), QStringLiteral("tendwell_20990103-000000.log")}) {
            const QString path = tree.logDir() + QLatin1Char('/') + name;
            QVERIFY(DeviceTree::writeFile(path, QByteArray()));
            QCOMPARE(::chown(QFile::encodeName(path).constData(), nobody, nobody), 0);
            planted << path;
        }
    }

    QCOMPARE(runOnce(tree, QStringLiteral("@2030-02-01 00:00:00")), 0);

    // The new log and the two newest real ones are the three kept.
    const QStringList current = logFilesIn(tree.logDir());
    QVERIFY2(current.size() == 1 && current.first().startsWith(QStringLiteral("tendwell_20300201-")),
             qPrintable(current.join(QLatin1Char(' '))));
    for (const QString& name : real.mid(2))
        QCOMPARE(DeviceTree::readFile(old + QLatin1Char('/') + name), name.toUtf8() + '\n');
    for (const QString& name : real.mid(0, 2))
        QVERIFY2(!QFileInfo::exists(old + QLatin1Char('/') + name), qPrintable(name));
    QCOMPARE(DeviceTree::readFile(victim), QByteArray("not a log\n"));
    // What was planted is no log of the service's: counted nowhere, deleted never.
    for (const QString& path : planted) {
        const QString name = QFileInfo(path).fileName();
        QVERIFY2(QFileInfo::exists(path) || QFileInfo::exists(old + QLatin1Char('/') + name), qPrintable(name));
    }
}

// A device image may ship "old" as a link to a larger partition; a link of
// the service's own user (or root) is followed, at every start.
void TestE2eLogs::ownLinkAtOldIsFollowed()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    const QString bigger = tree.root() + QStringLiteral("/bigger");
    QVERIFY(QDir().mkpath(bigger));
    const QString old = tree.logDir() + QStringLiteral("/old");
    QVERIFY(QFile::link(bigger, old));
    QVERIFY(DeviceTree::writeFile(tree.logDir() + QStringLiteral("/app.log"), "moves\n"));

    QByteArray console;
    QCOMPARE(runOnce(tree, QStringLiteral("@2030-03-01 00:00:00"), &console), 0);
    QCOMPARE(runOnce(tree, QStringLiteral("@2030-03-02 00:00:00"), &console), 0);

    QVERIFY(QFileInfo(old).isSymLink());
    QCOMPARE(DeviceTree::readFile(bigger + QStringLiteral("/app.log")), QByteArray("moves\n"));
    const QStringList archived = logFilesIn(bigger);
    QVERIFY2(archived.size() == 1 && archived.first().startsWith(QStringLiteral("tendwell_20300301-")),
             qPrintable(archived.join(QLatin1Char(' '))));
    QVERIFY2(!console.contains("log archive"), console.constData());
}

// The console's reader (a pipe to a program that ended) is gone before the
// service writes its first line there.
void TestE2eLogs::consoleReaderGoneIsNoEnd()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    const QString old = tree.logDir() + QStringLiteral("/old");
    QVERIFY(DeviceTree::writeFile(tree.logDir() + QStringLiteral("/blocked.log"), "new\n"));
    QVERIFY(DeviceTree::writeFile(old + QStringLiteral("/blocked.log"), "old\n"));
    int pipeFds[2];
    QCOMPARE(::pipe(pipeFds), 0);
    ::close(pipeFds[0]);
    // Inherited by the wrapper (no close-on-exec), at a number the
    // service's start does not use.
    const int console = ::fcntl(pipeFds[1], F_DUPFD, 50);
    ::close(pipeFds[1]);
    QVERIFY(console >= 0);

    ServiceProcess service(tree);
    service.setWrapper({commandPath(QStringLiteral("bash")), QStringLiteral("-c"),
                        QStringLiteral("exec \"$@\" >&%1 2>&%1 %1>&-").arg(console), QStringLiteral("sh")});
    const bool started = service.start();
    ::close(console);
    QVERIFY(started);
    if (!service.waitUntilRunning()) {
        const int status = service.waitForExit();
        QFAIL(qPrintable(QStringLiteral("the service did not start or ended, status %1: %2")
                                 .arg(status).arg(QString::fromUtf8(service.standardError()))));
    }
    QVERIFY(service.signal(SIGTERM));
    QCOMPARE(service.waitForExit(), 0);
    const QStringList logs = logFilesIn(tree.logDir());
    QCOMPARE(logs.size(), 1);
    QVERIFY(DeviceTree::readFile(tree.logDir() + QLatin1Char('/') + logs.first()).contains("blocked.log"));
}

QTEST_GUILESS_MAIN(TestE2eLogs)
#include "tst_e2e_logs.moc"
