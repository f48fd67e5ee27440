// A ps that is missing, says nothing or never ends. The service cannot tell
// whether a daemon runs, so it restarts it, and goes on checking; a ps that
// hangs is given up and ended, also when SIGTERM comes meanwhile.

#include "devicetree.h"
#include "fakeclockservice.h"
#include "logs.h"
#include "runrecord.h"

#include <runtimestate.h>

#include <QRegularExpression>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Only livePid is registered as a running process in the trees. bravo is restarted all the same in
// these runs, because no ps here gives an answer that could clear it.
const QString deadPid = QStringLiteral("4001");
const QString livePid = QStringLiteral("4002");

enum class Ps { Missing, Silent, Hangs, HangsAfterHeader };

struct Case
{
    const char* tag;
    Ps ps;
    const char* blame;  // what the log says about ps itself; empty: nothing
    RuntimeState::Program::ProbeProblem published;
};

// A case's position is also its index in m_outcomes and the value handed to the data-driven test,
// so the three stay in step when a case is added or moved.
const Case cases[] = {
    {"missing from PATH", Ps::Missing, "ps not found in PATH", RuntimeState::Program::ProbeNotStarted},
    {"prints nothing", Ps::Silent, "", RuntimeState::Program::ProbeNoOutput},
    {"hangs", Ps::Hangs, "did not finish, stopped", RuntimeState::Program::ProbeTimedOut},
    // Half an answer is no answer: the row says so, not "failed".
    {"hangs after its header", Ps::HangsAfterHeader, "did not finish, stopped", RuntimeState::Program::ProbeTimedOut},
};
const int caseCount = int(sizeof cases / sizeof cases[0]);

// What one case's run left behind, filled in once by initTestCase() and only read by the tests.
// exit starts at -1 so that a run that was never ended cannot pass for a clean exit of 0.
struct Outcome
{
    int exit = -1;
    int passes = 0;
    QList<QStringList> ps;
    QList<QStringList> sudo;
    QString log;
    QList<qint64> hung;
    QList<qint64> hungAtSigterm;
    bool hungProcessLeft = false;
    // The published rows of alpha and bravo after a pass.
    QList<RuntimeState::Program> rows;
};

// The daemon's name gains a "d" to become the service's name: "alpha" gives the call "service
// alphad restart".
QStringList restart(const QString& name)
{
    return {QStringLiteral("service"), name + QLatin1Char('d'), QStringLiteral("restart")};
}

QList<qint64> hungPids(const DeviceTree& tree)
{
    QList<qint64> pids;
    for (const QByteArray& line : DeviceTree::readFile(tree.root() + QStringLiteral("/ps.hung")).split('\n')) {
        if (!line.isEmpty())
            pids << line.toLongLong();
    }
    return pids;
}

// The hung stand-in is still there, not even as a zombie.
bool exists(qint64 pid)
{
    // A process keeps its /proc entry as a zombie until its parent has reaped it, so false means
    // that it was both ended and waited for.
    return QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

} // namespace

// The runs are slow, so initTestCase() makes them all and the tests only judge the recorded
// outcomes. Nothing in a test may rely on a service still running.
class TestE2ePs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyDaemonRestartedAndChecksGoOn_data();
    void everyDaemonRestartedAndChecksGoOn();
    void hungPsEndedAlsoOnSigterm();

private:
    std::vector<std::unique_ptr<DeviceTree>> m_trees;
    Outcome m_outcomes[caseCount];
};

void TestE2ePs::initTestCase()
{
    // Local on purpose: the services are destroyed when this function returns, also on a failed
    // check, while the trees they use live on in m_trees.
    std::vector<std::unique_ptr<FakeClockService>> services;
    for (const Case& c : cases) {
        m_trees.emplace_back(new DeviceTree);
        DeviceTree& tree = *m_trees.back();
        QVERIFY(tree.isValid());
        QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/alpha.pid"), deadPid.toUtf8()));
        QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/bravo.pid"), livePid.toUtf8()));
        tree.addProcess(livePid, QStringLiteral("/usr/sbin/bravo"));
        services.emplace_back(new FakeClockService(tree));
        QStringList environment = tree.environment();
        switch (c.ps) {
        case Ps::Missing:
            QVERIFY(QFile::remove(tree.binDir() + QStringLiteral("/ps")));
            // Only the stand-ins: the stand-in sudo needs nothing else.
            environment = environment.filter(QRegularExpression(QStringLiteral("^(?!PATH=)")));
            environment << QStringLiteral("PATH=") + tree.binDir();
            break;
        case Ps::Silent:
            QVERIFY(tree.replaceStandIn(QStringLiteral("ps"), "exit 0\n"));
            break;
        case Ps::Hangs:
        case Ps::HangsAfterHeader:
            // The shell writes its pid before it hangs, and exec keeps that pid for sleep. Without
            // exec, sleep would be a child with a pid of its own, and the recorded pid would say
            // nothing about it.
            QVERIFY(tree.replaceStandIn(QStringLiteral("ps"), QByteArray(c.ps == Ps::HangsAfterHeader
                                                                                 ? "echo 'UID PID PPID C STIME TTY TIME CMD'\n"
                                                                                 : "")
                                        + "echo $$ >> '" + QFile::encodeName(tree.root())
                                        + "/ps.hung'\nexec sleep 1000000\n"));
            break;
        }
        // The state goes under the run directory, whatever runs the test.
        environment = environment.filter(QRegularExpression(QStringLiteral("^(?!RUNTIME_DIRECTORY=)")));
        services.back()->setEnvironment(environment);
    }
    // All services start before the first is waited for, so the cases run side by side.
    for (const auto& service : services)
        QVERIFY(service->start());

    for (int i = 0; i < caseCount; ++i) {
        DeviceTree& tree = *m_trees.at(size_t(i));
        Outcome& outcome = m_outcomes[i];
        // bravo comes last in a pass, so its second restart shows that one whole pass is over and
        // that the checks went on after it.
        QTRY_VERIFY_WITH_TIMEOUT(RunRecord::countOf(tree.calls(QStringLiteral("sudo")), restart(QStringLiteral("bravo"))) >= 2,
                                 30000);
        RuntimeState state;
        QVERIFY(RuntimeState::load(RuntimeState::directoryFor(QByteArray(), tree.runDir()), state, nullptr));
        for (const RuntimeState::Program& row : state.programs) {
            if (row.kind == RuntimeState::Program::Daemon)
                outcome.rows << row;
        }
        if (cases[i].ps == Ps::Hangs || cases[i].ps == Ps::HangsAfterHeader) {
            // The end is asked for while ps hangs in the next pass.
            const int before = hungPids(tree).size();
            // A new pid in the file means that a ps has just begun to hang. With four pids before,
            // mid(4) keeps only those added since.
            QTRY_VERIFY_WITH_TIMEOUT(hungPids(tree).size() > before, 30000);
            outcome.hungAtSigterm = hungPids(tree).mid(before);
        }
        // The records are read after the service has ended, so the counts below come from files it
        // no longer adds to.
        outcome.exit = services.at(size_t(i))->terminate(30000);
        outcome.sudo = tree.calls(QStringLiteral("sudo"));
        outcome.ps = tree.calls(QStringLiteral("ps"));
        outcome.passes = RunRecord::countOf(outcome.sudo, restart(QStringLiteral("bravo")));
        outcome.log = allLogText(tree.logDir());
        outcome.hung = hungPids(tree);
        for (qint64 pid : outcome.hung)
            outcome.hungProcessLeft = outcome.hungProcessLeft || exists(pid);
    }
}

// A vector promises no order in which it destroys its elements, hence the removal one by one from
// the back.
void TestE2ePs::cleanupTestCase()
{
    // Each tree restores the environment it found, so the last one goes first.
    while (!m_trees.empty())
        m_trees.pop_back();
}

void TestE2ePs::everyDaemonRestartedAndChecksGoOn_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < caseCount; ++i)
        QTest::newRow(cases[i].tag) << i;
}

void TestE2ePs::everyDaemonRestartedAndChecksGoOn()
{
    QFETCH(int, index);
    const Outcome& outcome = m_outcomes[index];
    QCOMPARE(outcome.exit, 0);
    QVERIFY(outcome.passes >= 2);
    // In a pass that SIGTERM cut short, alpha came first.
    const int alphaRestarts = RunRecord::countOf(outcome.sudo, restart(QStringLiteral("alpha")));
    // passes counts bravo's restarts. With three of them, alpha has three, or four if the end came
    // between the two daemons.
    QVERIFY2(alphaRestarts == outcome.passes || alphaRestarts == outcome.passes + 1, qPrintable(QString::number(alphaRestarts)));
    QCOMPARE(outcome.log.count(QStringLiteral("The bravo is not run with pid 4002")), outcome.passes);
    const QString blame = QString::fromLatin1(cases[index].blame);
    // A lower bound, because alpha's probes can put the same words in the log as bravo's.
    if (!blame.isEmpty())
        QVERIFY(outcome.log.count(blame) >= outcome.passes);
    if (cases[index].ps != Ps::Missing)
        QVERIFY(RunRecord::countOf(outcome.ps, {QStringLiteral("-fp"), livePid}) >= outcome.passes);
    else
        QVERIFY(outcome.ps.isEmpty());
    QCOMPARE(outcome.rows.size(), 2);
    for (const RuntimeState::Program& row : outcome.rows) {
        QCOMPARE(row.state, RuntimeState::Program::ProbeError);
        QCOMPARE(row.probeProblem, cases[index].published);
        QVERIFY(row.lastRestart.isValid());
    }
}

void TestE2ePs::hungPsEndedAlsoOnSigterm()
{
    // Found by its kind, not its position, so the cases can be reordered; if the case is gone, the
    // null pointer fails the check below.
    const Outcome* hangs = nullptr;
    for (int i = 0; i < caseCount; ++i) {
        if (cases[i].ps == Ps::Hangs)
            hangs = &m_outcomes[i];
    }
    QVERIFY(hangs);
    QVERIFY(!hangs->hungAtSigterm.isEmpty());
    // Each full pass probes both daemons and each probe hangs, so two passes leave at least four
    // pids.
    QVERIFY(hangs->hung.size() >= 2 * hangs->passes);
    QVERIFY2(!hangs->hungProcessLeft, "a hung ps outlived its check");
    QCOMPARE(hangs->exit, 0);
}

QTEST_GUILESS_MAIN(TestE2ePs)
#include "tst_e2e_ps.moc"
