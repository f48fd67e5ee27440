// The service manager's channel in-process: what goes over the socket, the
// keep-alive period, and silence where there is no manager.

#include "notifysocket.h"

#include <systemdnotifier.h>

#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Filled by catchMessage() and emptied by cleanup(). A plain function pointer is all
// qInstallMessageHandler() takes, so the list has to live outside the test class.
QStringList caught;

void catchMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    caught << text;
}

// An empty value removes the variable instead of setting it to nothing, which is how a test says
// that the manager did not pass it. Each test calls this before it constructs its notifier.
void setManagerEnvironment(const QString& socket, const QByteArray& usec, const QByteArray& pid)
{
    for (const auto& variable : {std::make_pair("NOTIFY_SOCKET", QFile::encodeName(socket)),
                                 std::make_pair("WATCHDOG_USEC", usec), std::make_pair("WATCHDOG_PID", pid)}) {
        if (variable.second.isEmpty())
            qunsetenv(variable.first);
        else
            qputenv(variable.first, variable.second);
    }
}

// Runs the event loop for ms and takes each datagram as it comes, so that
// its time is that of its sending.
void listen(NotifySocket& socket, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        // Keep-alives come from a timer and need a running event loop; waiting in poll() alone
        // would hold them back. The short slices on both sides keep the recorded times close to
        // the real ones.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        socket.poll(5);
    }
}

} // namespace

// QtTest runs each slot once per row of the _data slot with the same name, and cleanup() after
// each row.
class TestSystemdNotifier : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void pingIntervalIsAQuarterOfTheTimeout_data();
    void pingIntervalIsAQuarterOfTheTimeout();
    void statusIsOneBoundedLine_data();
    void statusIsOneBoundedLine();
    void statesReachTheSocketAsSent();
    void watchdogOnlyForThisProcess_data();
    void watchdogOnlyForThisProcess();
    void pingIfDueWaitsForAPeriod();
    void withoutManagerNothingIsSentOrLogged();
    void unreachableManagerIsReportedOnce();
};

// Also runs when a check has failed and left the test early, so neither the variables nor the
// message handler leak into the next test.
void TestSystemdNotifier::cleanup()
{
    setManagerEnvironment(QString(), QByteArray(), QByteArray());
    qInstallMessageHandler(nullptr);
    caught.clear();
}

void TestSystemdNotifier::pingIntervalIsAQuarterOfTheTimeout_data()
{
    QTest::addColumn<quint64>("usec");
    QTest::addColumn<int>("ms");
    // Zero is the one input that gives 0; anything above it gives at least 1.
    QTest::newRow("no watchdog") << quint64(0) << 0;
    // 300000000 us / 4 = 75000000 us = 75000 ms.
    QTest::newRow("unit's five minutes") << quint64(300000000) << 75000;
    // A quarter of this is below 500 us, so the expected 1 is the lower bound of one millisecond.
    QTest::newRow("odd microseconds round down") << quint64(1999) << 1;
    QTest::newRow("below a millisecond still pings") << quint64(1) << 1;
    // A quarter is 2500000000 ms, above INT_MAX (2147483647), so the result is capped instead of
    // wrapping to a negative interval.
    QTest::newRow("beyond a timer's range") << quint64(10000000000000) << int(INT_MAX);
    QTest::newRow("infinity") << ~quint64(0) << int(INT_MAX);
}

void TestSystemdNotifier::pingIntervalIsAQuarterOfTheTimeout()
{
    QFETCH(quint64, usec);
    QFETCH(int, ms);
    QCOMPARE(SystemdNotifier::pingIntervalMs(usec), ms);
}

void TestSystemdNotifier::statusIsOneBoundedLine_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("line");
    QTest::newRow("plain") << "2 daemons, all running" << "2 daemons, all running";
    QTest::newRow("injected assignment") << "beta\nREADY=1" << "beta READY=1";
    QTest::newRow("carriage return and tab") << "a\rb\tc" << "a b c";
    // Joined from pieces because a plain literal would end at the NUL.
    QTest::newRow("NUL") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << "a b";
    QTest::newRow("long") << QString(1000, QLatin1Char('x')) << QString(SystemdNotifier::MAX_STATUS_LENGTH, QLatin1Char('x'));
    // A character outside the BMP cut in half would not be UTF-8.
    const QString smile = QString::fromUcs4(U"\U0001F600");
    // The character takes two UTF-16 units, so the text is one unit over the limit. A plain cut
    // would keep the first of the two; the expected line drops both and ends one short of the
    // limit.
    QTest::newRow("no half character at the cut")
            << QString(SystemdNotifier::MAX_STATUS_LENGTH - 1, QLatin1Char('x')) + smile
            << QString(SystemdNotifier::MAX_STATUS_LENGTH - 1, QLatin1Char('x'));
    QTest::newRow("whole character kept") << QStringLiteral("Uhr ") + smile << QStringLiteral("Uhr ") + smile;
}

void TestSystemdNotifier::statusIsOneBoundedLine()
{
    QFETCH(QString, status);
    QFETCH(QString, line);
    QCOMPARE(SystemdNotifier::oneLine(status), line);
}

void TestSystemdNotifier::statesReachTheSocketAsSent()
{
    QTemporaryDir dir;
    NotifySocket socket(dir.path());
    QVERIFY(socket.isValid());
    setManagerEnvironment(socket.path(), QByteArray(), QByteArray());
    SystemdNotifier notifier;
    QVERIFY(!notifier.watchdogEnabled());
    // The newline must become a blank, or READY=1 would stand on a line of its own and count as a
    // second assignment.
    notifier.setStatus(QStringLiteral("Grüße\nREADY=1"));
    notifier.notifyReady();
    notifier.ping();
    notifier.notifyStopping();
    socket.poll(1000);
    // Leaves time for anything sent late, so that a surplus datagram would show up in the
    // comparison too.
    QTest::qWait(50);
    socket.poll();
    // No WATCHDOG=1 without a watchdog: the manager would not expect it.
    QCOMPARE(socket.texts(), (QList<QByteArray>{QStringLiteral("STATUS=Grüße READY=1").toUtf8(), "READY=1",
                                                "STOPPING=1"}));
}

void TestSystemdNotifier::watchdogOnlyForThisProcess_data()
{
    QTest::addColumn<QByteArray>("pid");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("this process") << QByteArray::number(qint64(::getpid())) << true;
    QTest::newRow("no pid given") << QByteArray() << true;
    // A child of the service inherits the variables and must stay silent.
    QTest::newRow("parent's") << QByteArray::number(qint64(::getppid())) << false;
}

void TestSystemdNotifier::watchdogOnlyForThisProcess()
{
    QFETCH(QByteArray, pid);
    QFETCH(bool, enabled);
    QTemporaryDir dir;
    NotifySocket socket(dir.path());
    QVERIFY(socket.isValid());
    // 400 ms: a ping every 100 ms.
    setManagerEnvironment(socket.path(), "400000", pid);
    SystemdNotifier notifier;
    QCOMPARE(notifier.watchdogEnabled(), enabled);
    const qint64 start = socket.nowMs();
    // 650 ms covers the pings due at 100, 200 and so on up to 600 ms, with 50 ms to spare.
    listen(socket, 650);
    const QList<qint64> pings = socket.times("WATCHDOG=1");
    if (!enabled) {
        QCOMPARE(pings.size(), 0);
        return;
    }
    QCOMPARE(notifier.pingIntervalMs(), 100);
    // Six due; a loaded machine may serve a timer or two late.
    QVERIFY2(pings.size() >= 4 && pings.size() <= 7, QByteArray::number(pings.size()));
    // The first ping is due after one period of 100 ms; the limit leaves another 100 ms for
    // lateness.
    QVERIFY2(pings.first() - start < 200, QByteArray::number(pings.first() - start));
}

void TestSystemdNotifier::pingIfDueWaitsForAPeriod()
{
    QTemporaryDir dir;
    NotifySocket socket(dir.path());
    QVERIFY(socket.isValid());
    // A period of 500 ms, too long for the timer to fire in this test.
    setManagerEnvironment(socket.path(), "2000000", QByteArray::number(qint64(::getpid())));
    SystemdNotifier notifier;
    QVERIFY(notifier.watchdogEnabled());
    // The period has only just begun, so this call must send nothing.
    notifier.pingIfDue();
    socket.poll(100);
    QCOMPARE(socket.times("WATCHDOG=1").size(), 0);
    // Blocks the thread without running the event loop, so the period passes while the timer
    // cannot send the ping itself.
    QThread::msleep(550);
    notifier.pingIfDue();
    // The call before has sent the ping and begun a new period, so this one must stay silent: one
    // datagram from two calls.
    notifier.pingIfDue();
    socket.poll(1000);
    QCOMPARE(socket.times("WATCHDOG=1").size(), 1);
}

void TestSystemdNotifier::withoutManagerNothingIsSentOrLogged()
{
    QTemporaryDir dir;
    NotifySocket socket(dir.path());
    QVERIFY(socket.isValid());
    // The watchdog variables are set on purpose: without a socket even they must not lead to a
    // ping.
    setManagerEnvironment(QString(), "400000", QByteArray::number(qint64(::getpid())));
    qInstallMessageHandler(catchMessage);
    SystemdNotifier notifier;
    notifier.setStatus(QStringLiteral("status"));
    notifier.notifyReady();
    notifier.ping();
    notifier.notifyStopping();
    // Long enough for three periods of 100 ms, had a timer been started.
    QTest::qWait(300);
    qInstallMessageHandler(nullptr);
    socket.poll();
    QCOMPARE(socket.texts(), QList<QByteArray>());
    QCOMPARE(caught, QStringList());
}

void TestSystemdNotifier::unreachableManagerIsReportedOnce()
{
    QTemporaryDir dir;
    // The directory exists but nothing is bound at this path, so each of the three messages below
    // fails to go out, yet only one warning may follow.
    setManagerEnvironment(dir.path() + QStringLiteral("/gone"), QByteArray(), QByteArray());
    qInstallMessageHandler(catchMessage);
    SystemdNotifier notifier;
    notifier.notifyReady();
    notifier.setStatus(QStringLiteral("status"));
    notifier.notifyStopping();
    qInstallMessageHandler(nullptr);
    QCOMPARE(caught.size(), 1);
    QVERIFY2(caught.first().contains(QStringLiteral("service manager")), qPrintable(caught.first()));
}

// Supplies a QCoreApplication, which the event loop and qWait() need, without asking for a
// display.
QTEST_GUILESS_MAIN(TestSystemdNotifier)
#include "tst_systemdnotifier.moc"
