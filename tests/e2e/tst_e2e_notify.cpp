// The service under a service manager: readiness once it is really up, a
// status line after every check, the watchdog keep-alive from the event
// loop, and the stop. The test is the manager: it binds the notification
// socket and sets the variables as the manager sets them. The keep-alive is
// judged on a clock the test moves, by when the service sent each one.

#include "devicetree.h"
#include "fakeclockservice.h"
#include "notifysocket.h"
#include "runrecord.h"
#include "steppedclockservice.h"

#include <QtTest>

#include <cmath>
#include <csignal>

namespace {

// The manager names the service itself in WATCHDOG_PID. The clocks' wrappers
// fork (faketime, the stepped clock's safety timeout), so the service's pid
// is unknown until it runs: a shell between them and the binary exports its
// own pid and then becomes the binary.
const QStringList ownPidWrapper{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                QStringLiteral("WATCHDOG_PID=$$; export WATCHDOG_PID; exec \"$@\""),
                                QStringLiteral("sh")};

// Qt wakes a coarse timer of ten seconds up to half a second either way.
const double rounding = 0.5;

// The times on the service's clock at which the keep-alives that arrived
// since the last call were sent. The clock stands still while the service
// works, so what has arrived once it waits again was sent at the clock's
// time: the datagram is queued before sendmsg(2) returns.
class PingClock
{
public:
    PingClock(NotifySocket& socket, const SteppedClockService& service) : m_socket(socket), m_service(service) {}
    void take()
    {
        m_socket.poll();
        const int count = m_socket.times("WATCHDOG=1").size();
        for (; m_seen < count; ++m_seen)
            m_times << m_service.now();
    }
    const QList<double>& times() const { return m_times; }

private:
    NotifySocket& m_socket;
    const SteppedClockService& m_service;
    QList<double> m_times;
    int m_seen = 0;
};

// Moves the clock through the service's wake-ups up to seconds, taking the
// keep-alives sent at each.
bool stepUntil(SteppedClockService& service, PingClock& pings, double seconds)
{
    pings.take();
    while (service.now() < seconds) {
        const double next = service.wakeUp();
        if (next < 0 || next > seconds) {
            if (!service.advanceTo(seconds))
                return false;
        } else if (!service.advanceToWakeUp()) {
            return false;
        }
        pings.take();
    }
    return true;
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
    SteppedClockService service(tree, ownPid ? ownPidWrapper : QStringList());
    QStringList environment = tree.environment() + socket.environment(quint64(timeoutS * 1e6));
    if (!ownPid)
        environment << QStringLiteral("WATCHDOG_PID=1");
    service.setEnvironment(environment);
    QVERIFY(service.start());
    QVERIFY(socket.waitFor("READY=1", 10000));
    PingClock pings(socket, service);
    // Up to just before the first GUI check.
    QVERIFY(stepUntil(service, pings, 280));
    QCOMPARE(service.terminate(), 0);
    if (!ownPid) {
        QCOMPARE(socket.times("WATCHDOG=1").size(), 0);
        return;
    }
    const QList<double> times = pings.times();
    const QString detail = RunRecord::describe(times);
    qInfo("keep-alives at %s", qPrintable(detail));
    // Every quarter of the timeout from the start, none missing.
    QVERIFY2(!times.isEmpty() && times.first() <= timeoutS / 4 + rounding, qPrintable(detail));
    QVERIFY2(times.size() >= 27, qPrintable(detail));
    for (double gap : RunRecord::gaps(times))
        QVERIFY2(std::abs(gap - timeoutS / 4) <= rounding, qPrintable(detail));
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
                                        + "' ]; do sleep 0.05; done\n"));
    const double timeoutS = 40;
    SteppedClockService service(tree, ownPidWrapper);
    service.setEnvironment(tree.environment() + socket.environment(quint64(timeoutS * 1e6)));
    QVERIFY(service.start());
    QVERIFY(socket.waitFor("READY=1", 10000));
    PingClock pings(socket, service);

    const QStringList restart{QStringLiteral("service"), QStringLiteral("betad"), QStringLiteral("restart")};
    const auto restarts = [&tree, &restart]() { return RunRecord::countOf(tree.calls(QStringLiteral("sudo")), restart); };
    // Up to the first pass, whose restart of beta then hangs.
    QVERIFY(stepUntil(service, pings, 359));
    service.setClock(361);
    QTRY_COMPARE_WITH_TIMEOUT(restarts(), 1, 20000);
    pings.take();
    const int pingsBefore = pings.times().size();
    QVERIFY(pingsBefore > 0);
    // Four timeouts on the service's clock while it waits for the restart:
    // not one keep-alive, however long the test listens.
    service.setClock(361 + 4 * timeoutS);
    socket.poll(500);
    pings.take();
    QCOMPARE(pings.times().size(), pingsBefore);
    QVERIFY(service.isRunning());

    QVERIFY(DeviceTree::writeFile(release, ""));
    QVERIFY(socket.waitForStatus(QStringLiteral("1 daemon, 1 not running (beta"), 10000));
    const double released = service.now();
    QVERIFY(service.waitUntilIdle());
    QVERIFY(stepUntil(service, pings, released + timeoutS / 2));
    qInfo("released at %.3f; keep-alives at %s", released, qPrintable(RunRecord::describe(pings.times())));
    QVERIFY2(pings.times().size() > pingsBefore, qPrintable(RunRecord::describe(pings.times())));
    QVERIFY2(pings.times().at(pingsBefore) - released < timeoutS / 4 + rounding,
             qPrintable(RunRecord::describe(pings.times())));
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
