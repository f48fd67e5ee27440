// The service under a service manager, on a fast clock: readiness once it is
// really up, a status line after every check, the watchdog keep-alive from
// the event loop, and the stop. The test is the manager: it binds the
// notification socket and sets the variables as the manager sets them.

#include "devicetree.h"
#include "fakeclockservice.h"
#include "notifysocket.h"
#include "runrecord.h"

#include <QtTest>

#include <csignal>

namespace {

// The manager names the service itself in WATCHDOG_PID. faketime forks, so
// the service's pid is unknown until it runs: a shell between faketime and
// the binary exports its own pid and then becomes the binary.
const QStringList ownPidWrapper{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                QStringLiteral("WATCHDOG_PID=$$; export WATCHDOG_PID; exec \"$@\""),
                                QStringLiteral("sh")};

// Real milliseconds as service seconds.
double serviceSeconds(qint64 realMs)
{
    return realMs * double(FakeClockService::SPEED) / 1000.0;
}

// Listens until the service's clock reaches serviceSecondsTarget.
void listenUntil(NotifySocket& socket, const FakeClockService& service, double serviceSecondsTarget)
{
    while (service.elapsed() < serviceSecondsTarget)
        socket.poll(5);
}

} // namespace

class TestE2eNotify : public QObject
{
    Q_OBJECT
private slots:
    void readyAfterArchiveStatusAfterEachCheckStoppingOnSigterm();
    void watchdogPingsWhileIdle_data();
    void watchdogPingsWhileIdle();
    void hungRestartStopsPingsUntilItReturns();
    void hostileNamesKeepTheStatusOneLine();
    void refusedSecondStartSendsNothing();
};

void TestE2eNotify::readyAfterArchiveStatusAfterEachCheckStoppingOnSigterm()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    NotifySocket socket(tree.root());
    QVERIFY(socket.isValid());
    const QString oldLog = tree.logDir() + QStringLiteral("/alpha.log");
    QVERIFY(DeviceTree::writeFile(oldLog, "from the last start\n"));
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/alpha.pid"), "4001\n"));
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/beta.pid"), "4002\n"));
    QVERIFY(DeviceTree::writeFile(tree.runDir() + QStringLiteral("/orvaneguiwrapper.pid"), "4003\n"));
    tree.addProcess(QStringLiteral("4001"), QStringLiteral("/usr/sbin/alpha --serve"));

    FakeClockService service(tree, QStringList(), ownPidWrapper);
    service.setEnvironment(tree.environment() + socket.environment());
    QVERIFY(service.start());
    QVERIFY(socket.waitFor("READY=1", 10000));
    // Ready means the old logs are archived already.
    QVERIFY(!QFileInfo::exists(oldLog));
    QVERIFY(QFileInfo::exists(tree.logDir() + QStringLiteral("/old/alpha.log")));
    QCOMPARE(socket.texts().value(0),
             QByteArray("STATUS=daemons not checked yet; GUI not checked yet; clock not checked yet"));
    QCOMPARE(socket.texts().value(1), QByteArray("READY=1"));

    // First GUI check at 300 s, first pass at 360 s.
    QVERIFY(socket.waitForStatus(QStringLiteral("GUI not running (restarted "), 10000));
    QVERIFY(socket.waitForStatus(QStringLiteral("2 daemons, 1 not running (beta, restarted "), 10000));
    const QStringList statuses = socket.statuses();
    QVERIFY2(statuses.value(1).startsWith(QStringLiteral("daemons not checked yet; GUI not running (restarted ")),
             qPrintable(statuses.join(QLatin1Char('\n'))));
    QRegularExpression passStatus(QStringLiteral(
            "^2 daemons, 1 not running \\(beta, restarted \\d\\d:\\d\\d:\\d\\d\\); "
            "GUI not running \\(restarted \\d\\d:\\d\\d:\\d\\d\\); clock [a-z ]+$"));
    bool passSeen = false;
    for (const QString& status : statuses)
        passSeen = passSeen || passStatus.match(status).hasMatch();
    QVERIFY2(passSeen, qPrintable(statuses.join(QLatin1Char('\n'))));

    QCOMPARE(service.terminate(), 0);
    socket.poll(1000);
    QCOMPARE(socket.texts().last(), QByteArray("STOPPING=1"));
    QCOMPARE(socket.texts().count("READY=1"), 1);
    // One status at start and one after each check: each GUI check probes
    // pid 4003 once, each pass probes 4001 once.
    const int checks = RunRecord::countOf(tree.calls(QStringLiteral("ps")), {QStringLiteral("-fp"), QStringLiteral("4003")})
            + RunRecord::countOf(tree.calls(QStringLiteral("ps")), {QStringLiteral("-fp"), QStringLiteral("4001")});
    QCOMPARE(socket.statuses().size(), 1 + checks);
}

void TestE2eNotify::watchdogPingsWhileIdle_data()
{
    QTest::addColumn<bool>("ownPid");
    QTest::newRow("asked of the service") << true;
    // WATCHDOG_PID naming another process: the watchdog is not the service's.
    QTest::newRow("asked of another process") << false;
}

void TestE2eNotify::watchdogPingsWhileIdle()
{
    QFETCH(bool, ownPid);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    NotifySocket socket(tree.root());
    QVERIFY(socket.isValid());
    // 40 s: a ping every 10 s, on the service's clock.
    const double timeoutS = 40;
    FakeClockService service(tree, QStringList(), ownPid ? ownPidWrapper : QStringList());
    QStringList environment = tree.environment() + socket.environment(quint64(timeoutS * 1e6));
    if (!ownPid)
        environment << QStringLiteral("WATCHDOG_PID=1");
    service.setEnvironment(environment);
    QVERIFY(service.start());
    QVERIFY(socket.waitFor("READY=1", 10000));
    // Up to just before the first GUI check.
    listenUntil(socket, service, 280);
    const QList<qint64> pings = socket.times("WATCHDOG=1");
    QCOMPARE(service.terminate(), 0);
    if (!ownPid) {
        QCOMPARE(pings.size(), 0);
        return;
    }
    QList<double> gaps;
    for (double gap : RunRecord::gaps(QList<double>(pings.cbegin(), pings.cend())))
        gaps << serviceSeconds(qint64(gap));
    const QString detail = RunRecord::describe(gaps);
    // About 27 fit before the first check; a slow start (sanitizers, load)
    // leaves fewer, the cadence below is what matters.
    QVERIFY2(pings.size() >= 15, qPrintable(detail));
    // A quarter of the timeout; a busy machine serves some a little late.
    QVERIFY2(RunRecord::median(gaps) >= 9 && RunRecord::median(gaps) < timeoutS / 2, qPrintable(detail));
    QVERIFY2(*std::max_element(gaps.cbegin(), gaps.cend()) < timeoutS, qPrintable(detail));
}

void TestE2eNotify::hungRestartStopsPingsUntilItReturns()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    NotifySocket socket(tree.root());
    QVERIFY(socket.isValid());
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/beta.pid"), "4002\n"));
    const QString release = tree.root() + QStringLiteral("/release");
    // The restart of beta hangs until the test lets it go.
    QVERIFY(tree.replaceStandIn(QStringLiteral("sudo"),
                                "[ \"$2\" = betad ] || exit 0\nwhile [ ! -e '" + QFile::encodeName(release)
                                        + "' ]; do sleep 1; done\n"));
    const double timeoutS = 40;
    FakeClockService service(tree, QStringList(), ownPidWrapper);
    service.setEnvironment(tree.environment() + socket.environment(quint64(timeoutS * 1e6)));
    QVERIFY(service.start());
    QVERIFY(socket.waitFor("READY=1", 10000));

    const QStringList restart{QStringLiteral("service"), QStringLiteral("betad"), QStringLiteral("restart")};
    QElapsedTimer wait;
    wait.start();
    while (RunRecord::countOf(tree.calls(QStringLiteral("sudo")), restart) == 0 && wait.elapsed() < 20000)
        socket.poll(5);
    QCOMPARE(RunRecord::countOf(tree.calls(QStringLiteral("sudo")), restart), 1);
    // Whatever was sent before the restart began is in by now.
    socket.poll(20);
    const int pingsBefore = socket.times("WATCHDOG=1").size();
    QVERIFY(pingsBefore > 0);
    // Four timeouts on the service's clock.
    const double hangStart = service.elapsed();
    listenUntil(socket, service, hangStart + 4 * timeoutS);
    QCOMPARE(socket.times("WATCHDOG=1").size(), pingsBefore);
    QVERIFY(service.isRunning());

    QVERIFY(DeviceTree::writeFile(release, ""));
    QVERIFY(socket.waitForStatus(QStringLiteral("1 daemon, 1 not running (beta"), 5000));
    const qint64 released = socket.nowMs();
    QTRY_VERIFY_WITH_TIMEOUT((socket.poll(), socket.times("WATCHDOG=1").size() > pingsBefore), 5000);
    QVERIFY2(serviceSeconds(socket.times("WATCHDOG=1").last() - released) < timeoutS / 2,
             qPrintable(QString::number(serviceSeconds(socket.times("WATCHDOG=1").last() - released))));
    QCOMPARE(service.terminate(), 0);
}

void TestE2eNotify::hostileNamesKeepTheStatusOneLine()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    NotifySocket socket(tree.root());
    QVERIFY(socket.isValid());
    // All dead: a line break that would end the status and start READY=1,
    // a name near the file system's limit, and thirty more behind them.
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/a\nREADY=1.pid"), "4001\n"));
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QLatin1Char('/') + QString(240, QLatin1Char('b'))
                                          + QStringLiteral(".pid"), "4002\n"));
    for (int i = 0; i < 30; ++i)
        QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/c%1.pid").arg(i, 3, 10, QLatin1Char('0')),
                                      QByteArray::number(5000 + i) + '\n'));
    FakeClockService service(tree, QStringList(), ownPidWrapper);
    service.setEnvironment(tree.environment() + socket.environment());
    QVERIFY(service.start());
    QVERIFY2(socket.waitForStatus(QStringLiteral("32 daemons, 32 not running (a?READY=1, bbb"), 30000),
             qPrintable(socket.statuses().join(QLatin1Char('\n'))));
    QCOMPARE(service.terminate(), 0);
    socket.poll(500);
    QCOMPARE(socket.texts().count("READY=1"), 1);
    for (const QByteArray& text : socket.texts()) {
        QVERIFY2(!text.contains('\n'), text.constData());
        QVERIFY2(text.size() <= 7 + 200 * 3, text.constData());
    }
    const QString pass = socket.statuses().last();
    QVERIFY2(pass.contains(QStringLiteral(" and 29 more, restarted ")), qPrintable(pass));
}

void TestE2eNotify::refusedSecondStartSendsNothing()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    ServiceProcess first(tree);
    QVERIFY(first.start());
    QVERIFY(first.waitUntilRunning());

    NotifySocket socket(tree.root());
    QVERIFY(socket.isValid());
    // The same copy of the binary: its guard refuses the start.
    ServiceProcess second(tree);
    second.setWrapper(ownPidWrapper);
    second.setEnvironment(tree.environment() + socket.environment(40000000));
    QVERIFY(second.start());
    QCOMPARE(second.waitForExit(), 255);
    socket.poll(300);
    QCOMPARE(socket.texts(), QList<QByteArray>());

    QVERIFY(first.signal(SIGTERM));
    QCOMPARE(first.waitForExit(), 0);
}

QTEST_GUILESS_MAIN(TestE2eNotify)
#include "tst_e2e_notify.moc"
