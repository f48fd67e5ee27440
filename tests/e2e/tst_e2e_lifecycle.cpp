// The service's life on a fast clock: an end while it still waits for its
// first check, and run directories taken away under its feet.

#include "devicetree.h"
#include "fakeclockservice.h"
#include "runrecord.h"

#include <runtimestate.h>

#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

class TestE2eLifecycle : public QObject
{
    Q_OBJECT
private slots:
    void sigtermWhileWaitingForFirstCheckEndsWithZero_data();
    void sigtermWhileWaitingForFirstCheckEndsWithZero();
    void removedRunDirectoriesBackAfterNextPass();
    void sigtermMidPassProbesNoFurtherDaemon();
    void daemonRowsPublishedFromTheStart();
    void startRefusedForOpenFilesStillRecordsVersions();
};

namespace {

// The environment of the tree, without a service manager's runtime
// directory: the state goes under the run directory.
QStringList withoutRuntimeDirectory(const DeviceTree& tree)
{
    return tree.environment().filter(QRegularExpression(QStringLiteral("^(?!RUNTIME_DIRECTORY=)")));
}

RuntimeState::Program rowOf(const RuntimeState& state, const QString& pidFile)
{
    for (const RuntimeState::Program& program : state.programs) {
        if (program.pidFile == pidFile)
            return program;
    }
    return RuntimeState::Program();
}

} // namespace

// Before the first pass, six minutes after the start, every daemon PID file
// is a row already: unchecked, or invalid when its file gives no PID.
void TestE2eLifecycle::daemonRowsPublishedFromTheStart()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/alpha.pid"), "4001\n"));
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/alpha.x.pid"), "4002\n"));
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/bad.pid"), "12 34\n"));
    FakeClockService service(tree);
    service.setEnvironment(withoutRuntimeDirectory(tree));
    QVERIFY(service.start());
    QVERIFY(service.waitUntilIdle());
    RuntimeState state;
    QString error;
    const QString directory = RuntimeState::directoryFor(QByteArray(), tree.runDir());
    QTRY_VERIFY2_WITH_TIMEOUT(RuntimeState::load(directory, state, &error), qPrintable(error), 10000);
    QCOMPARE(service.terminate(), 0);

    QVERIFY(tree.calls(QStringLiteral("ps")).isEmpty());
    using Program = RuntimeState::Program;
    for (const char* file : {"alpha.pid", "alpha.x.pid"}) {
        const Program row = rowOf(state, QString::fromLatin1(file));
        QCOMPARE(row.name, QStringLiteral("alpha"));
        QCOMPARE(row.state, Program::NeverChecked);
        QVERIFY(!row.lastCheck.isValid());
    }
    QCOMPARE(rowOf(state, QStringLiteral("alpha.x.pid")).pidText, QStringLiteral("4002"));
    const Program bad = rowOf(state, QStringLiteral("bad.pid"));
    QCOMPARE(bad.state, Program::InvalidPidFile);
    QCOMPARE(bad.pidProblem, Program::InvalidPidText);
    QCOMPARE(bad.pidProblemDetail, QStringLiteral("12 34"));
}

void TestE2eLifecycle::startRefusedForOpenFilesStillRecordsVersions()
{
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    if (prlimit.isEmpty())
        QSKIP("prlimit is not installed");
    DeviceTree tree;
    QVERIFY(tree.isValid());
    ServiceProcess service(tree);
    service.setWrapper({prlimit, QStringLiteral("--nofile=16:16")});
    QVERIFY(service.start());
    QCOMPARE(service.waitForExit(), 1);
    QVERIFY(QFileInfo(tree.versionsDir() + QStringLiteral("/tendwell.ver")).isFile());
    QVERIFY(QFileInfo(tree.versionsDir() + QStringLiteral("/Qt.ver")).isFile());
}

void TestE2eLifecycle::sigtermWhileWaitingForFirstCheckEndsWithZero_data()
{
    QTest::addColumn<double>("at");
    QTest::newRow("early") << 30.0;
    // Just before the first GUI check may come (5% early).
    QTest::newRow("late") << 270.0;
}

void TestE2eLifecycle::sigtermWhileWaitingForFirstCheckEndsWithZero()
{
    QFETCH(double, at);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/alpha.pid"), "4001\n"));
    QVERIFY(DeviceTree::writeFile(tree.runDir() + QStringLiteral("/orvaneguiwrapper.pid"), "4003\n"));
    FakeClockService service(tree);
    QVERIFY(service.start());
    QVERIFY(service.waitUntilIdle());
    service.sleepUntil(at);
    QVERIFY(service.isRunning());
    QCOMPARE(service.terminate(), 0);
    QVERIFY2(service.elapsed() < 285, "the service took too long to end");
    QCOMPARE(tree.calls(QStringLiteral("ps")), QList<QStringList>());
    QCOMPARE(tree.calls(QStringLiteral("sudo")), QList<QStringList>());
    QVERIFY(!QFileInfo::exists(tree.runDir() + QStringLiteral("/watcher.dat")));
}

void TestE2eLifecycle::removedRunDirectoriesBackAfterNextPass()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(tree.recordCallTimes());
    const QString pidFile = tree.daemonsDir() + QStringLiteral("/alpha.pid");
    QVERIFY(DeviceTree::writeFile(pidFile, "4001\n"));
    const QStringList restart{QStringLiteral("service"), QStringLiteral("alphad"), QStringLiteral("restart")};
    const QString archive = tree.logDir() + QStringLiteral("/old");
    const QString watcher = tree.runDir() + QStringLiteral("/watcher.dat");

    FakeClockService service(tree);
    QVERIFY(service.start());
    QVERIFY(service.waitUntilIdle());
    const double start = RunRecord::serviceStart(tree.logDir());
    QTRY_VERIFY_WITH_TIMEOUT(RunRecord::countOf(tree.calls(QStringLiteral("sudo")), restart) == 1, 20000);
    const double firstPass = RunRecord::psTimes(tree, QStringLiteral("4001"), start).value(0);

    QVERIFY(QDir(archive).removeRecursively());
    // A GUI check may write the check-state file into the run directory
    // while it is being emptied; the next try takes that file too.
    QTRY_VERIFY_WITH_TIMEOUT(QDir(tree.runDir()).removeRecursively(), 5000);
    const double removed = service.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(archive).isDir() && QFileInfo(tree.daemonsDir()).isDir(), 10000);
    // GUI checks come and go meanwhile; only the daemon pass recreates.
    const double back = service.elapsed();
    const QString detail = QStringLiteral("first pass at %1, removed at %2, back at %3").arg(firstPass).arg(removed).arg(back);
    QVERIFY2(back >= firstPass + 120 * 0.95 - 5, qPrintable(detail));
    QVERIFY(service.isRunning());

    // The recreated directories serve as before.
    QVERIFY(DeviceTree::writeFile(pidFile, "4001\n"));
    QTRY_VERIFY_WITH_TIMEOUT(RunRecord::countOf(tree.calls(QStringLiteral("sudo")), restart) == 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(watcher), 5000);
    QCOMPARE(service.terminate(), 0);
    QSettings dat(watcher, QSettings::IniFormat);
    QVERIFY(RunRecord::isIsoSecond(dat.value(QStringLiteral("alpha/lastCheckDt")).toString()));
    QVERIFY(RunRecord::isoSeconds(dat.value(QStringLiteral("alpha/lastCheckDt")).toString()) - start > removed);
}

void TestE2eLifecycle::sigtermMidPassProbesNoFurtherDaemon()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    const int daemons = 200;
    for (int i = 0; i < daemons; ++i) {
        const QString pid = QString::number(5000 + i);
        QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/d%1.pid").arg(i, 3, 10, QLatin1Char('0')),
                                      pid.toLatin1() + '\n'));
        tree.addProcess(pid, QStringLiteral("/usr/sbin/d%1").arg(i, 3, 10, QLatin1Char('0')));
    }
    // Five service seconds per ps: a whole pass would take 1000.
    QVERIFY(tree.replaceStandIn(QStringLiteral("ps"), "sleep 5\ncat '" + QFile::encodeName(tree.procDir())
                                                              + "'/\"$2\"\n"));
    FakeClockService service(tree);
    QVERIFY(service.start());
    QVERIFY(service.waitUntilIdle());
    QTRY_VERIFY_WITH_TIMEOUT(tree.calls(QStringLiteral("ps")).size() >= 20, 20000);
    const int probedBefore = tree.calls(QStringLiteral("ps")).size();
    QVERIFY(probedBefore < daemons / 2);
    const double signalled = service.elapsed();
    QVERIFY(service.signal(SIGTERM));
    QCOMPARE(service.waitForExit(), 0);
    const double took = service.elapsed() - signalled;
    // The ps already running is waited for; a ps may have started unseen
    // right before the signal.
    const int probedAfter = tree.calls(QStringLiteral("ps")).size() - probedBefore;
    QVERIFY2(probedAfter <= 2, qPrintable(QString::number(probedAfter)));
    QVERIFY2(took < 100, qPrintable(QString::number(took)));
    QCOMPARE(tree.calls(QStringLiteral("sudo")), QList<QStringList>());
}

QTEST_GUILESS_MAIN(TestE2eLifecycle)
#include "tst_e2e_lifecycle.moc"
