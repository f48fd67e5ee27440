// The tests' QProcess signals one process or none: a PID <= 0 reaches
// kill(2) as a process group or as everyone, never as one child.

#include "guardedprocess.h"

#include <QtTest>

#include <csignal>
#include <unistd.h>

class TestGuardedProcess : public QObject
{
    Q_OBJECT

private slots:
    void signalsOnlyOneProcess_data();
    void signalsOnlyOneProcess();
    void killEndsARunningChild();
};

void TestGuardedProcess::signalsOnlyOneProcess_data()
{
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<bool>("sent");

    // Signal 0 only checks: kill(-1, 0) succeeds for root, kill(0, 0) for
    // anyone, so a missing guard shows as "sent".
    QTest::newRow("every process") << qint64(-1) << false;
    QTest::newRow("own process group") << qint64(0) << false;
    QTest::newRow("another process group") << -qint64(::getpgrp()) << false;
    QTest::newRow("this process") << qint64(::getpid()) << true;
}

void TestGuardedProcess::signalsOnlyOneProcess()
{
    QFETCH(qint64, pid);
    QFETCH(bool, sent);
    QCOMPARE(GuardedProcess::signalProcess(pid, 0), sent);
}

void TestGuardedProcess::killEndsARunningChild()
{
    GuardedProcess child;
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    QVERIFY(child.waitForStarted(10000));
    QVERIFY(child.processId() > 0);
    child.kill();
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
}

QTEST_GUILESS_MAIN(TestGuardedProcess)
#include "tst_guardedprocess.moc"
