// One long run of the whole service on a clock the test moves, observed from
// outside: when the checks come, what they restart, what they record, and
// how the run begins and ends. The clock stands still while the service
// works and moves to the end of each wait the service asked for, so every
// time below is what the service's timers decided, never how fast the
// machine was; one restart is held up on purpose while the clock moves on.

#include "devicetree.h"
#include "logs.h"
#include "runrecord.h"
#include "serviceprocess.h"
#include "steppedclockservice.h"

#include <QSettings>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Qt wakes a coarse timer of these lengths on a whole second of its clock,
// up to a second before or after the time asked for.
const double rounding = 1.0;
// Two things the service did at one time of its clock: a poll's timeout is
// whole milliseconds.
const double sameTime = 0.01;
// How long the test holds up the restart in the second daemon pass: longer
// than a GUI interval, shorter than the time to the next pass.
const double hold = 50;
// The run ends once the clock is past the third daemon pass.
const double runEnd = 610;

// Only livePid gets a process in the tree. The pids differ, so a ps call can be assigned to its
// check by the pid alone.
const QString deadPid = QStringLiteral("4001");
const QString livePid = QStringLiteral("4002");
const QString guiPid = QStringLiteral("4003");

QStringList restart(const QString& service)
{
    return {QStringLiteral("service"), service, QStringLiteral("restart")};
}

bool near(double time, double due)
{
    return std::abs(time - due) <= rounding;
}

bool at(double time, double other)
{
    return std::abs(time - other) <= sameTime;
}

} // namespace

class TestE2eSchedule : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void guiChecksFromFiveMinutesThenEveryHalfMinute();
    void daemonPassesFromSixMinutesThenEveryTwoMinutesThroughAHeldPass();
    void guiChecksDueDuringHeldPassComeAtItsEndOnTheirGrid();
    void deadDaemonRestartedEveryPassLiveOneNever();
    void invalidPidFileWarnedEveryPassNeverRestarted();
    void deadGuiRestartsDisplayManagerEveryCheck();
    void checkTimesRecordedInWatcherDat();
    void oldLogsArchivedAtStartOthersLeft();
    void secondStartRefusedWhileFirstKeepsChecking();
    void sigtermAfterChecksEndsWithZero();

private:
    QString daemonPidFile(const QString& name) const
    {
        return m_tree->daemonsDir() + QLatin1Char('/') + name + QStringLiteral(".pid");
    }
    int restartsOfAlpha() const
    {
        return RunRecord::countOf(m_tree->calls(QStringLiteral("sudo")), restart(QStringLiteral("alphad")));
    }
    QString report() const
    {
        return QStringLiteral("GUI checks at %1; daemon passes at %2; held from %3 to %4")
                .arg(RunRecord::describe(m_gui), RunRecord::describe(m_dead))
                .arg(m_holdStart).arg(m_holdEnd);
    }

    std::unique_ptr<DeviceTree> m_tree;
    double m_start = 0;
    double m_logStart = 0;
    double m_holdStart = 0;
    double m_holdEnd = 0;
    QList<double> m_gui;
    QList<double> m_dead;
    QList<double> m_live;
    QList<QStringList> m_sudo;
    QString m_log;
    int m_deadChecksBeforeSecond = 0;
    int m_deadChecksAfterSecond = 0;
    bool m_firstRanDuringSecond = false;
    // The expected exit code is 255, so the initial 0 cannot pass by accident; m_exit starts at -1
    // for the same reason, as 0 is expected there.
    int m_secondExit = 0;
    int m_exit = -1;
};

void TestE2eSchedule::initTestCase()
{
    m_tree.reset(new DeviceTree);
    DeviceTree& tree = *m_tree;
    QVERIFY(tree.isValid());
    QVERIFY(DeviceTree::writeFile(daemonPidFile(QStringLiteral("alpha")), deadPid.toUtf8() + '\n'));
    QVERIFY(DeviceTree::writeFile(daemonPidFile(QStringLiteral("bravo")), livePid.toUtf8() + '\n'));
    tree.addProcess(livePid, QStringLiteral("/usr/sbin/bravo --foreground"));
    QVERIFY(DeviceTree::writeFile(daemonPidFile(QStringLiteral("charlie")), "not a pid\n"));
    QVERIFY(DeviceTree::writeFile(tree.runDir() + QStringLiteral("/orvaneguiwrapper.pid"), guiPid.toUtf8()));
    const QString log = tree.logDir() + QLatin1Char('/');
    QVERIFY(DeviceTree::writeFile(log + QStringLiteral("alpha.log"), "alpha's last words\n"));
    QVERIFY(DeviceTree::writeFile(log + QStringLiteral("Zeta.log.1"), "rotated\n"));
    QVERIFY(DeviceTree::writeFile(log + QStringLiteral("9lives.log"), "digit first\n"));
    QVERIFY(DeviceTree::writeFile(log + QStringLiteral("notes.txt"), "not a log\n"));
    QVERIFY(QDir().mkpath(log + QStringLiteral("dir.log")));
    // The restart of alpha waits while the hold file is there.
    const QByteArray holdFile = QFile::encodeName(tree.root() + QStringLiteral("/hold-restart"));
    QVERIFY(tree.replaceStandIn(QStringLiteral("sudo"),
                                "if [ \"$*\" = 'service alphad restart' ]; then\n"
                                "    while [ -e '" + holdFile + "' ]; do sleep 0.01; done\n"
                                "fi\n"));
    QVERIFY(tree.recordCallTimes());

    SteppedClockService service(tree);
    QVERIFY(service.start());
    m_start = service.startEpoch();
    m_logStart = RunRecord::serviceStart(tree.logDir());

    // The first GUI checks and the first daemon pass.
    QVERIFY(service.advanceTo(370));
    QCOMPARE(restartsOfAlpha(), 1);
    m_deadChecksBeforeSecond = RunRecord::psTimes(tree, deadPid, m_start).size();
    ServiceProcess second(tree);
    QVERIFY(second.start());
    m_secondExit = second.waitForExit();
    m_firstRanDuringSecond = service.isRunning();

    // The second pass: its restart of alpha is held while the clock moves on.
    QVERIFY(DeviceTree::writeFile(QFile::decodeName(holdFile), QByteArray()));
    while (restartsOfAlpha() < 2) {
        QVERIFY(service.waitUntilIdle());
        QVERIFY2(service.now() < 500, qPrintable(QString::number(service.now())));
        m_holdStart = service.wakeUp();
        service.setClock(m_holdStart);
        QTRY_VERIFY_WITH_TIMEOUT(service.isIdle() || restartsOfAlpha() >= 2, 60000);
    }
    m_holdEnd = m_holdStart + hold;
    service.setClock(m_holdEnd);
    QVERIFY(QFile::remove(QFile::decodeName(holdFile)));
    QVERIFY(service.waitUntilIdle());

    QVERIFY(service.advanceTo(runEnd));
    m_exit = service.terminate();
    m_deadChecksAfterSecond = RunRecord::psTimes(tree, deadPid, m_start).size() - m_deadChecksBeforeSecond;

    m_gui = RunRecord::psTimes(tree, guiPid, m_start);
    m_dead = RunRecord::psTimes(tree, deadPid, m_start);
    m_live = RunRecord::psTimes(tree, livePid, m_start);
    m_sudo = tree.calls(QStringLiteral("sudo"));
    m_log = allLogText(tree.logDir());
    qInfo("%s", qPrintable(report()));
}

void TestE2eSchedule::guiChecksFromFiveMinutesThenEveryHalfMinute()
{
    // Up to the held pass, every check on its slot of the half-minute grid
    // that the first check started; none missing, none doubled.
    QVERIFY2(m_gui.size() >= 7, qPrintable(report()));
    QVERIFY2(near(m_gui.first(), 300), qPrintable(report()));
    const double first = m_gui.first();
    int slot = 0;
    for (double time : m_gui) {
        if (time >= m_holdStart - sameTime)
            break;
        QVERIFY2(near(time, first + 30 * slot), qPrintable(report()));
        ++slot;
    }
    // 300, 330 ... 450: six checks before the held pass.
    QCOMPARE(slot, 6);
    QVERIFY2(near(m_holdStart, first + 180), qPrintable(report()));
}

void TestE2eSchedule::daemonPassesFromSixMinutesThenEveryTwoMinutesThroughAHeldPass()
{
    // alpha is checked first in each pass, so its ps call is the pass's start.
    QCOMPARE(m_dead.size(), 3);
    QVERIFY2(near(m_dead.at(0), 360), qPrintable(report()));
    QVERIFY2(at(m_dead.at(1), m_holdStart), qPrintable(report()));
    // The timer kept its phase while a pass ran 50 s over: the next pass
    // comes two minutes after the held one began, not after it ended.
    QVERIFY2(at(m_dead.at(1) - m_dead.at(0), 120), qPrintable(report()));
    QVERIFY2(at(m_dead.at(2) - m_dead.at(1), 120), qPrintable(report()));
    // bravo, the live one, comes after alpha's restart: at the hold's end.
    QCOMPARE(m_live.size(), 3);
    QVERIFY2(at(m_live.at(1), m_holdEnd), qPrintable(RunRecord::describe(m_live)));
}

void TestE2eSchedule::guiChecksDueDuringHeldPassComeAtItsEndOnTheirGrid()
{
    // The GUI timer came due while the pass held the service (at 510 s, and
    // at 480 s too when the pass went first): none while the pass ran, the
    // missed ones once it has returned, at most one for each, and then the
    // half-minute grid of the first check again.
    const double first = m_gui.first();
    QList<double> during;
    QList<double> atEnd;
    QList<double> after;
    for (double time : m_gui) {
        if (at(time, m_holdEnd))
            atEnd << time;
        else if (time > m_holdStart + sameTime && time < m_holdEnd)
            during << time;
        else if (time > m_holdEnd)
            after << time;
    }
    const bool guiWentFirst = std::any_of(m_gui.cbegin(), m_gui.cend(), [this](double t) { return at(t, m_holdStart); });
    QVERIFY2(during.isEmpty(), qPrintable(report()));
    QVERIFY2(!atEnd.isEmpty() && atEnd.size() <= (guiWentFirst ? 1 : 2), qPrintable(report()));
    QVERIFY2(after.size() >= 3, qPrintable(report()));
    QVERIFY2(near(after.first(), first + 240), qPrintable(report()));
    for (double gap : RunRecord::gaps(after))
        QVERIFY2(at(gap, 30), qPrintable(report()));
}

void TestE2eSchedule::deadDaemonRestartedEveryPassLiveOneNever()
{
    const int passes = m_dead.size();
    QCOMPARE(m_live.size(), passes);
    QCOMPARE(RunRecord::countOf(m_sudo, restart(QStringLiteral("alphad"))), passes);
    QCOMPARE(RunRecord::countOf(m_sudo, restart(QStringLiteral("bravod"))), 0);
    QCOMPARE(m_log.count(QStringLiteral("The alpha is not run with pid 4001")), passes);
    QCOMPARE(m_log.count(QStringLiteral("RESTART SERVICE: alpha")), passes);
    QVERIFY(!m_log.contains(QStringLiteral("RESTART SERVICE: bravo")));
}

void TestE2eSchedule::invalidPidFileWarnedEveryPassNeverRestarted()
{
    // The warning quotes the content without its newline. The path is part of the text, so a
    // warning about another PID file would not be counted.
    const QString warning = QStringLiteral("Invalid PID file %1 (not a pid)").arg(daemonPidFile(QStringLiteral("charlie")));
    QCOMPARE(m_log.count(warning), m_dead.size());
    // Looks for the name anywhere in the arguments, which also catches a restart in an unexpected
    // form.
    for (const QStringList& call : m_sudo)
        QVERIFY2(!call.join(QLatin1Char(' ')).contains(QStringLiteral("charlie")), qPrintable(call.join(QLatin1Char(' '))));
    // Exactly two arguments with a known pid as the second: the text of the broken file must not
    // get through to ps in any shape.
    for (const QStringList& call : m_tree->calls(QStringLiteral("ps")))
        QVERIFY2(call.size() == 2 && (call.at(1) == deadPid || call.at(1) == livePid || call.at(1) == guiPid),
                 qPrintable(call.join(QLatin1Char(' '))));
    QCOMPARE(DeviceTree::readFile(daemonPidFile(QStringLiteral("charlie"))), QByteArray("not a pid\n"));
}

void TestE2eSchedule::deadGuiRestartsDisplayManagerEveryCheck()
{
    QCOMPARE(RunRecord::countOf(m_sudo, restart(QStringLiteral("lightdm"))), m_gui.size());
    QCOMPARE(m_log.count(QStringLiteral("The orvanegui is not run")), m_gui.size());
    // Each restart right at its check: the clock stands still while the
    // service works.
    const QList<double> restarts = RunRecord::callTimes(*m_tree, QStringLiteral("sudo"), restart(QStringLiteral("lightdm")),
                                                        m_start);
    QCOMPARE(restarts.size(), m_gui.size());
    for (int i = 0; i < restarts.size(); ++i)
        QVERIFY2(at(restarts.at(i), m_gui.at(i)), qPrintable(RunRecord::describe(restarts)));
    // Nothing else was restarted.
    QCOMPARE(m_sudo.size(), m_gui.size() + m_dead.size());
}

void TestE2eSchedule::checkTimesRecordedInWatcherDat()
{
    const QString path = m_tree->runDir() + QStringLiteral("/watcher.dat");
    QSettings dat(path, QSettings::IniFormat);
    QCOMPARE(dat.status(), QSettings::NoError);
    QStringList groups = dat.childGroups();
    groups.sort();
    QCOMPARE(groups, (QStringList{QStringLiteral("GUI"), QStringLiteral("alpha"), QStringLiteral("bravo")}));
    for (const QString& key : dat.allKeys())
        QVERIFY2(RunRecord::isIsoSecond(dat.value(key).toString()), qPrintable(key + QLatin1Char('=') + dat.value(key).toString()));
    QVERIFY(!dat.contains(QStringLiteral("bravo/lastErrorDt")));

    // Each value is the second of the latest check: on this clock a check
    // and its restart take no time, except bravo's wait behind the hold.
    const double start = m_start;
    auto expectAt = [&dat, start](const QString& key, double time) {
        const double value = RunRecord::isoSeconds(dat.value(key).toString()) - start;
        const QString detail = QStringLiteral("%1 at %2, latest check at %3").arg(key).arg(value).arg(time);
        QVERIFY2(value == std::floor(time), qPrintable(detail));
    };
    expectAt(QStringLiteral("alpha/lastCheckDt"), m_dead.last());
    expectAt(QStringLiteral("alpha/lastErrorDt"), m_dead.last());
    expectAt(QStringLiteral("bravo/lastCheckDt"), m_live.last());
    expectAt(QStringLiteral("GUI/lastCheckDt"), m_gui.last());
    expectAt(QStringLiteral("GUI/lastErrorDt"), m_gui.last());
}

void TestE2eSchedule::oldLogsArchivedAtStartOthersLeft()
{
    // The log is named after the start on the service's own clock.
    QCOMPARE(m_logStart, m_start);
    const QString log = m_tree->logDir() + QLatin1Char('/');
    QCOMPARE(DeviceTree::readFile(log + QStringLiteral("old/alpha.log")), QByteArray("alpha's last words\n"));
    QCOMPARE(DeviceTree::readFile(log + QStringLiteral("old/Zeta.log.1")), QByteArray("rotated\n"));
    QVERIFY(!QFileInfo::exists(log + QStringLiteral("alpha.log")));
    QVERIFY(!QFileInfo::exists(log + QStringLiteral("Zeta.log.1")));
    QCOMPARE(DeviceTree::readFile(log + QStringLiteral("9lives.log")), QByteArray("digit first\n"));
    QCOMPARE(DeviceTree::readFile(log + QStringLiteral("notes.txt")), QByteArray("not a log\n"));
    QVERIFY(QFileInfo(log + QStringLiteral("dir.log")).isDir());
    QVERIFY(!QFileInfo::exists(log + QStringLiteral("old/9lives.log")));
    QVERIFY(!QFileInfo::exists(log + QStringLiteral("old/dir.log")));
}

void TestE2eSchedule::secondStartRefusedWhileFirstKeepsChecking()
{
    QCOMPARE(m_secondExit, 255);
    QVERIFY(m_firstRanDuringSecond);
    QVERIFY(m_log.contains(QStringLiteral("The service is already running!")));
    QCOMPARE(m_deadChecksBeforeSecond, 1);
    QCOMPARE(m_deadChecksAfterSecond, 2);
}

void TestE2eSchedule::sigtermAfterChecksEndsWithZero()
{
    QCOMPARE(m_exit, 0);
}

QTEST_GUILESS_MAIN(TestE2eSchedule)
#include "tst_e2e_schedule.moc"
