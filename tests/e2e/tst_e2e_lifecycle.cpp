// The service's life on a clock the test moves: an end while it still waits
// for its first check or in the middle of a pass, and run directories taken
// away under its feet. The clock stands still while the service works, so
// what came when is what its timers decided, however busy the machine.

#include "devicetree.h"
#include "runrecord.h"
#include "steppedclockservice.h"

#include <runtimestate.h>

#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>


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
    SteppedClockService service(tree);
    service.setEnvironment(withoutRuntimeDirectory(tree));
    QVERIFY(service.start());
    // Waiting for its first check, with the clock at its start.
    RuntimeState state;
    QString error;
    const QString directory = RuntimeState::directoryFor(QByteArray(), tree.runDir());
    QVERIFY2(RuntimeState::load(directory, state, &error), qPrintable(error));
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
    // Just before the first GUI check may come: Qt wakes a coarse timer of
    // five minutes up to a second early.
    QTest::newRow("late") << 298.0;
}

void TestE2eLifecycle::sigtermWhileWaitingForFirstCheckEndsWithZero()
{
    QFETCH(double, at);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/alpha.pid"), "4001\n"));
    QVERIFY(DeviceTree::writeFile(tree.runDir() + QStringLiteral("/orvaneguiwrapper.pid"), "4003\n"));
    SteppedClockService service(tree);
    QVERIFY(service.start());
    QVERIFY(service.advanceTo(at));
    QVERIFY(service.isRunning());
    QCOMPARE(service.terminate(), 0);
    QCOMPARE(tree.calls(QStringLiteral("ps")), QList<QStringList>());
    QCOMPARE(tree.calls(QStringLiteral("sudo")), QList<QStringList>());
    QVERIFY(!QFileInfo::exists(tree.runDir() + QStringLiteral("/watcher.dat")));
}

void TestE2eLifecycle::removedRunDirectoriesBackAfterNextPass()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    const QString pidFile = tree.daemonsDir() + QStringLiteral("/alpha.pid");
    QVERIFY(DeviceTree::writeFile(pidFile, "4001\n"));
    const QStringList restart{QStringLiteral("service"), QStringLiteral("alphad"), QStringLiteral("restart")};
    const auto restarts = [&tree, &restart]() { return RunRecord::countOf(tree.calls(QStringLiteral("sudo")), restart); };
    const QString archive = tree.logDir() + QStringLiteral("/old");
    const QString watcher = tree.runDir() + QStringLiteral("/watcher.dat");

    SteppedClockService service(tree);
    QVERIFY(service.start());
    // The first pass, six minutes in, restarts alpha.
    QVERIFY(service.advanceTo(370));
    QCOMPARE(restarts(), 1);

    QVERIFY(QDir(archive).removeRecursively());
    QVERIFY(QDir(tree.runDir()).removeRecursively());
    // The GUI checks up to the next pass leave them gone; only the daemon
    // pass makes them again.
    QVERIFY(service.advanceTo(470));
    QVERIFY(!QFileInfo::exists(archive));
    QVERIFY(!QFileInfo::exists(tree.daemonsDir()));
    QVERIFY(service.advanceTo(490));
    QVERIFY(QFileInfo(archive).isDir() && QFileInfo(tree.daemonsDir()).isDir());
    QVERIFY(service.isRunning());

    // The recreated directories serve as before.
    QVERIFY(DeviceTree::writeFile(pidFile, "4001\n"));
    QVERIFY(service.advanceTo(610));
    QCOMPARE(restarts(), 2);
    QVERIFY(QFileInfo::exists(watcher));
    QCOMPARE(service.terminate(), 0);
    QSettings dat(watcher, QSettings::IniFormat);
    const QString checked = dat.value(QStringLiteral("alpha/lastCheckDt")).toString();
    QVERIFY(RunRecord::isIsoSecond(checked));
    // The pass two minutes after the one that recreated the directories.
    QVERIFY2(qAbs(RunRecord::isoSeconds(checked) - service.startEpoch() - 600) <= 1, qPrintable(checked));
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
    // A twentieth of a real second per ps: a whole pass would take ten.
    QVERIFY(tree.replaceStandIn(QStringLiteral("ps"), "sleep 0.05\ncat '" + QFile::encodeName(tree.procDir())
                                                              + "'/\"$2\"\n"));
    SteppedClockService service(tree);
    QVERIFY(service.start());
    // Up to the first pass; from then on the clock stands still, so the
    // service ends on the signal with no timer of its own expiring.
    QVERIFY(service.advanceTo(359));
    const int guiProbes = tree.calls(QStringLiteral("ps")).size();
    service.setClock(361);
    QTRY_VERIFY_WITH_TIMEOUT(tree.calls(QStringLiteral("ps")).size() >= guiProbes + 20, 20000);
    const int probedBefore = tree.calls(QStringLiteral("ps")).size();
    QVERIFY(probedBefore - guiProbes < daemons / 2);
    QCOMPARE(service.terminate(), 0);
    // The ps already running is waited for; a ps may have started unseen
    // right before the signal.
    const int probedAfter = tree.calls(QStringLiteral("ps")).size() - probedBefore;
    QVERIFY2(probedAfter <= 2, qPrintable(QString::number(probedAfter)));
    QCOMPARE(tree.calls(QStringLiteral("sudo")), QList<QStringList>());
}

QTEST_GUILESS_MAIN(TestE2eLifecycle)
#include "tst_e2e_lifecycle.moc"
