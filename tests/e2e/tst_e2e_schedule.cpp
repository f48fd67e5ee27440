// One long run of the whole service on a clock 100 times faster than the
// real one, observed from outside: when the checks come, what they restart,
// what they record, and how the run begins and ends.

#include "devicetree.h"
#include "fakeclockservice.h"
#include "logs.h"
#include "runrecord.h"
#include "serviceprocess.h"

#include <QSettings>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// Coarse Qt timers may fire up to 5% early or late.
const double coarse = 0.05;
// How late a check may start because the one before still runs: under the
// fast clock every child process takes a hundred times longer.
const double busySlack = 25.0;
// How long the last child process of a check may take after it was called.
const double lastCallSlack = 15.0;

// Only livePid gets a process in the tree. The pids differ, so a ps call can be assigned to its
// check by the pid alone.
const QString deadPid = QStringLiteral("4001");
const QString livePid = QStringLiteral("4002");
const QString guiPid = QStringLiteral("4003");

} // namespace

// The service runs once, in initTestCase(), and the test functions read the members filled there.
// They do not change them, so their order is free; only the tree's files are read again.
class TestE2eSchedule : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void guiChecksFromFiveMinutesThenEveryHalfMinute();
    void daemonPassesFromSixMinutesThenEveryTwoMinutes();
    void deadDaemonRestartedEveryPassLiveOneNever();
    void invalidPidFileWarnedEveryPassNeverRestarted();
    void deadGuiRestartsDisplayManagerEveryCheck();
    void checkTimesRecordedInWatcherDat();
    void oldLogsArchivedAtStartOthersLeft();
    void secondStartRefusedWhileFirstKeepsChecking();
    void sigtermAfterChecksEndsWithZero();

private:
    void expectEvery(const QList<double>& checks, double interval, double firstCheckEnd);
    QString daemonPidFile(const QString& name) const
    {
        return m_tree->daemonsDir() + QLatin1Char('/') + name + QStringLiteral(".pid");
    }

    std::unique_ptr<DeviceTree> m_tree;
    // The times in the lists below are counted from this start, which is why the tests can compare
    // them directly with 300 or 360 seconds.
    double m_start = 0;
    QList<double> m_gui;
    // Also stands for the daemon passes: alpha is checked once in a pass, so the size of this list
    // is the number of passes.
    QList<double> m_dead;
    QList<double> m_live;
    QList<double> m_displayRestarts;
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

// Lays out the files, runs the service through three daemon passes with a second start in between,
// and copies the results to the members. The service is a local object, so whatever the tests need
// from it must be taken here.
void TestE2eSchedule::initTestCase()
{
    m_tree.reset(new DeviceTree);
    DeviceTree& tree = *m_tree;
    QVERIFY(tree.isValid());
    // Must come before the service starts, or the first calls would have no times and the lists
    // would begin too late.
    QVERIFY(tree.recordCallTimes());
    QVERIFY(DeviceTree::writeFile(daemonPidFile(QStringLiteral("alpha")), deadPid.toUtf8() + '\n'));
    QVERIFY(DeviceTree::writeFile(daemonPidFile(QStringLiteral("bravo")), livePid.toUtf8() + '\n'));
    tree.addProcess(livePid, QStringLiteral("/usr/sbin/bravo --foreground"));
    // By its name charlie comes after alpha and bravo, and so its warning can serve below as the
    // sign that a pass has reached its end.
    QVERIFY(DeviceTree::writeFile(daemonPidFile(QStringLiteral("charlie")), "not a pid\n"));
    QVERIFY(DeviceTree::writeFile(tree.runDir() + QStringLiteral("/orvaneguiwrapper.pid"), guiPid.toUtf8()));
    const QString log = tree.logDir() + QLatin1Char('/');
    // Two of these entries are to be archived, alpha.log and Zeta.log.1. The other three must
    // stay: one begins with a digit, one is no log by its name, and one is a directory.
    QVERIFY(DeviceTree::writeFile(log + QStringLiteral("alpha.log"), "alpha's last words\n"));
    QVERIFY(DeviceTree::writeFile(log + QStringLiteral("Zeta.log.1"), "rotated\n"));
    QVERIFY(DeviceTree::writeFile(log + QStringLiteral("9lives.log"), "digit first\n"));
    QVERIFY(DeviceTree::writeFile(log + QStringLiteral("notes.txt"), "not a log\n"));
    QVERIFY(QDir().mkpath(log + QStringLiteral("dir.log")));

    FakeClockService service(tree);
    QVERIFY(service.start());
    QVERIFY(service.waitUntilIdle());
    m_start = RunRecord::serviceStart(tree.logDir());
    // All later times are relative to this value, so without a start time the run would tell
    // nothing.
    QVERIFY(m_start > 0);

    const QStringList deadRestart{QStringLiteral("service"), QStringLiteral("alphad"), QStringLiteral("restart")};
    // The second start waits until the first service has done a daemon check, so that the count
    // taken next is not zero and the later checks can be told from it.
    QTRY_VERIFY_WITH_TIMEOUT(RunRecord::countOf(tree.calls(QStringLiteral("sudo")), deadRestart) >= 1, 20000);
    m_deadChecksBeforeSecond = RunRecord::psTimes(tree, deadPid, m_start).size();
    ServiceProcess second(tree);
    QVERIFY(second.start());
    // The second process gets the same tree and therefore meets the running service. Whether the
    // first one survived is asked right after the second has ended.
    m_secondExit = second.waitForExit();
    m_firstRanDuringSecond = service.isRunning();

    // The third restart of alpha belongs to the third pass; this gives two intervals between
    // passes to measure.
    QTRY_VERIFY_WITH_TIMEOUT(RunRecord::countOf(tree.calls(QStringLiteral("sudo")), deadRestart) >= 3, 30000);
    // SIGTERM stops a pass before its next PID file: let the third pass get
    // to its last one, charlie, first.
    const QString lastOfPass = QStringLiteral("Invalid PID file %1").arg(daemonPidFile(QStringLiteral("charlie")));
    QTRY_VERIFY_WITH_TIMEOUT(allLogText(tree.logDir()).count(lastOfPass) >= 3, 30000);
    // The lists are read after the service has ended, so they cannot grow between one reading and
    // the next and their sizes can be compared exactly.
    m_exit = service.terminate();
    // With 3 checks in all and 1 before the second start, 2 remain for the time after it.
    m_deadChecksAfterSecond = RunRecord::psTimes(tree, deadPid, m_start).size() - m_deadChecksBeforeSecond;

    m_gui = RunRecord::psTimes(tree, guiPid, m_start);
    m_dead = RunRecord::psTimes(tree, deadPid, m_start);
    m_live = RunRecord::psTimes(tree, livePid, m_start);
    m_displayRestarts = RunRecord::callTimes(tree, QStringLiteral("sudo"),
                                             {QStringLiteral("service"), QStringLiteral("lightdm"), QStringLiteral("restart")},
                                             m_start);
    m_sudo = tree.calls(QStringLiteral("sudo"));
    m_log = allLogText(tree.logDir());
    // Printed also when all goes well, so that the slack left in the limits can be seen from an
    // ordinary run.
    qInfo("GUI checks at %s", qPrintable(RunRecord::describe(m_gui)));
    qInfo("display manager restarts at %s", qPrintable(RunRecord::describe(m_displayRestarts)));
    qInfo("daemon passes at %s", qPrintable(RunRecord::describe(m_dead)));
    qInfo("live daemon checks at %s", qPrintable(RunRecord::describe(m_live)));
}

void TestE2eSchedule::guiChecksFromFiveMinutesThenEveryHalfMinute()
{
    const QString times = RunRecord::describe(m_gui);
    // The third daemon pass comes at about 600 seconds. From 300 on that leaves room for about ten
    // intervals of 30, so 8 checks are expected even when some run late.
    QVERIFY2(m_gui.size() >= 8, qPrintable(times));
    // The first check may come between 285 and 320 seconds: 5% either way, and 5 seconds more for
    // the call to be made.
    QVERIFY2(m_gui.first() >= 300 * (1 - coarse), qPrintable(times));
    QVERIFY2(m_gui.first() <= 300 * (1 + coarse) + 5, qPrintable(times));
    // The restart is the last child process of a GUI check, so its call time stands for the end of
    // the first one. value(0) gives 0 for an empty list, which then fails the upper limit instead
    // of reading past the end.
    expectEvery(m_gui, 30, m_displayRestarts.value(0));
}

void TestE2eSchedule::daemonPassesFromSixMinutesThenEveryTwoMinutes()
{
    const QString times = RunRecord::describe(m_dead);
    QVERIFY2(m_dead.size() >= 3, qPrintable(times));
    // The range is 342 to 403 seconds. The upper end includes busySlack because GUI checks are
    // already running by then and may hold up the first pass.
    QVERIFY2(m_dead.first() >= 360 * (1 - coarse), qPrintable(times));
    QVERIFY2(m_dead.first() <= 360 * (1 + coarse) + busySlack, qPrintable(times));
    // bravo is the last daemon checked in a pass.
    expectEvery(m_dead, 120, m_live.value(0));
}

// Needs a list that is not empty, as the smallest offset is dereferenced; both callers check the
// size first. A failed check in here leaves only this helper, so the callers make the call their
// last statement.
void TestE2eSchedule::expectEvery(const QList<double>& checks, double interval, double firstCheckEnd)
{
    // The repeating timer starts when the first check is over and keeps its
    // phase from then on: every later check falls into its own slot of the
    // grid, at most as late as the work before it kept the service busy.
    const QList<double> offsets = RunRecord::phaseOffsets(checks, interval);
    // The earliest offset is taken as the phase, because a busy service can make a check late but
    // not early. A single delayed check therefore does not shift the grid for the others.
    const double phase = *std::min_element(offsets.cbegin(), offsets.cend());
    const QString detail = QStringLiteral("checks at %1, first one over by %2")
            .arg(RunRecord::describe(checks)).arg(firstCheckEnd);
    // For the GUI the phase must lie 28.5 to 46.5 seconds after the end of the first check, for
    // the daemons 114 to 141. The extra 15 at the upper end cover the last child process, whose
    // end is not recorded, only its call.
    QVERIFY2(phase - firstCheckEnd >= interval * (1 - coarse), qPrintable(detail));
    QVERIFY2(phase - firstCheckEnd <= interval * (1 + coarse) + lastCallSlack, qPrintable(detail));
    for (double offset : offsets)
        QVERIFY2(offset - phase <= busySlack, qPrintable(detail));
}

// In three passes ps is asked three times about each daemon, alphad is restarted three times and
// bravod not at all. Exact counts are possible because initTestCase() let the third pass come to
// its end.
void TestE2eSchedule::deadDaemonRestartedEveryPassLiveOneNever()
{
    const int passes = m_dead.size();
    QCOMPARE(m_live.size(), passes);
    QCOMPARE(RunRecord::countOf(m_sudo, {QStringLiteral("service"), QStringLiteral("alphad"), QStringLiteral("restart")}),
             passes);
    QCOMPARE(RunRecord::countOf(m_sudo, {QStringLiteral("service"), QStringLiteral("bravod"), QStringLiteral("restart")}), 0);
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
    const QStringList restart{QStringLiteral("service"), QStringLiteral("lightdm"), QStringLiteral("restart")};
    // The GUI's pid has no process in the tree, so each of its checks must end in one restart of
    // the display manager.
    QCOMPARE(RunRecord::countOf(m_sudo, restart), m_gui.size());
    QCOMPARE(m_log.count(QStringLiteral("The orvanegui is not run")), m_gui.size());
    // Nothing else was restarted.
    QCOMPARE(m_sudo.size(), m_gui.size() + m_dead.size());
}

void TestE2eSchedule::checkTimesRecordedInWatcherDat()
{
    const QString path = m_tree->runDir() + QStringLiteral("/watcher.dat");
    QSettings dat(path, QSettings::IniFormat);
    QCOMPARE(dat.status(), QSettings::NoError);
    // childGroups() lists a section once it holds a value. charlie is missing from the expected
    // list because its file names no pid, so there is no check whose time could be recorded.
    QStringList groups = dat.childGroups();
    // Sorting compares character codes, which puts the capitals of GUI before alpha and bravo.
    groups.sort();
    QCOMPARE(groups, (QStringList{QStringLiteral("GUI"), QStringLiteral("alpha"), QStringLiteral("bravo")}));
    for (const QString& key : dat.allKeys())
        QVERIFY2(RunRecord::isIsoSecond(dat.value(key).toString()), qPrintable(key + QLatin1Char('=') + dat.value(key).toString()));
    // bravo passed all its checks, so it must have no error time at all, not even an empty one.
    QVERIFY(!dat.contains(QStringLiteral("bravo/lastErrorDt")));

    // Each value is the latest check's: the check time is written just
    // before the ps call, the error time once ps has answered.
    const double start = m_start;
    // The value has to lie after the last check but one and no later than the last one plus the
    // allowance. With checks at 360, 482 and 602, a check time must be above 482 and at most 602,
    // an error time at most 627. Whole seconds are stored, so equality cannot be asked for.
    auto expectLatest = [&dat, start](const QString& key, const QList<double>& checks, double after) {
        const double value = RunRecord::isoSeconds(dat.value(key).toString()) - start;
        const QString detail = QStringLiteral("%1 at %2, checks at %3").arg(key).arg(value).arg(RunRecord::describe(checks));
        // Needed before at(size - 2) below, which would be out of range with a single check.
        QVERIFY2(checks.size() >= 2, qPrintable(detail));
        QVERIFY2(value <= checks.last() + after, qPrintable(detail));
        QVERIFY2(value > checks.at(checks.size() - 2), qPrintable(detail));
    };
    // No allowance here: a check time later than the recorded ps call would mean that it was
    // written after the call.
    expectLatest(QStringLiteral("alpha/lastCheckDt"), m_dead, 0);
    expectLatest(QStringLiteral("alpha/lastErrorDt"), m_dead, busySlack);
    expectLatest(QStringLiteral("bravo/lastCheckDt"), m_live, 0);
    expectLatest(QStringLiteral("GUI/lastCheckDt"), m_gui, 0);
    expectLatest(QStringLiteral("GUI/lastErrorDt"), m_gui, busySlack);
}

void TestE2eSchedule::oldLogsArchivedAtStartOthersLeft()
{
    const QString log = m_tree->logDir() + QLatin1Char('/');
    // Comparing the content as well as the place shows that the files were moved whole, not
    // created anew.
    QCOMPARE(DeviceTree::readFile(log + QStringLiteral("old/alpha.log")), QByteArray("alpha's last words\n"));
    QCOMPARE(DeviceTree::readFile(log + QStringLiteral("old/Zeta.log.1")), QByteArray("rotated\n"));
    QVERIFY(!QFileInfo::exists(log + QStringLiteral("alpha.log")));
    QVERIFY(!QFileInfo::exists(log + QStringLiteral("Zeta.log.1")));
    QCOMPARE(DeviceTree::readFile(log + QStringLiteral("9lives.log")), QByteArray("digit first\n"));
    QCOMPARE(DeviceTree::readFile(log + QStringLiteral("notes.txt")), QByteArray("not a log\n"));
    QVERIFY(QFileInfo(log + QStringLiteral("dir.log")).isDir());
    // Together with the checks above this rules out a copy: what stays in the log directory must
    // not turn up in the archive too.
    QVERIFY(!QFileInfo::exists(log + QStringLiteral("old/9lives.log")));
    QVERIFY(!QFileInfo::exists(log + QStringLiteral("old/dir.log")));
}

void TestE2eSchedule::secondStartRefusedWhileFirstKeepsChecking()
{
    QCOMPARE(m_secondExit, 255);
    QVERIFY(m_firstRanDuringSecond);
    QVERIFY(m_log.contains(QStringLiteral("The service is already running!")));
    // Two further checks, not one, show that the timer kept repeating after the second start was
    // refused.
    QVERIFY2(m_deadChecksAfterSecond >= 2, qPrintable(QString::number(m_deadChecksAfterSecond)));
}

void TestE2eSchedule::sigtermAfterChecksEndsWithZero()
{
    QCOMPARE(m_exit, 0);
}

QTEST_GUILESS_MAIN(TestE2eSchedule)
#include "tst_e2e_schedule.moc"
