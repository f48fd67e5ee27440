// The metrics as the shipped alerting rules read them: one series per state
// that never vanishes, "unknown" kept apart from "down", and every series and
// label value the rules name is one the renderer writes.
#include "metricsreport.h"
#include "statusreport.h"
#include "versionlist.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

// "name{labels}" -> value, for every sample line; a line seen twice is
// reported, since the node exporter drops a file with a duplicate series.
struct Samples
{
    // Values stay as text, so the tests compare spelling: "1" and "1.0" would differ. A repeated
    // series keeps its last value here.
    QMap<QByteArray, QByteArray> values;
    // One entry per repeat, so a series written three times is listed twice. The tests that look
    // at it print the first entry as the failure message.
    QList<QByteArray> duplicates;

    bool has(const QByteArray& series) const { return values.contains(series); }
    // An absent series gives an empty array, which equals neither "0" nor "1". A comparison with
    // either therefore also fails when the series is missing.
    QByteArray value(const QByteArray& series) const { return values.value(series); }
    // The brace is part of the prefix, so a longer family name is not taken for this one:
    // tendwell_program_restart would not pick up tendwell_program_restart_failed{...}. The bare
    // name is matched as well, for families without labels.
    QSet<QByteArray> seriesOf(const QByteArray& name) const
    {
        QSet<QByteArray> out;
        for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
            if (it.key() == name || it.key().startsWith(name + '{'))
                out.insert(it.key());
        }
        return out;
    }
};

// Each sample is cut at its last space, because a label value may hold spaces itself: a{b="x y"} 1
// gives the key a{b="x y"} and the value 1. This relies on the value being the last field, with no
// timestamp after it.
Samples parse(const QByteArray& text)
{
    Samples samples;
    for (const QByteArray& line : text.split('\n')) {
        // Skips the # lines and the empty piece that split() leaves after the final newline.
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const int space = line.lastIndexOf(' ');
        const QByteArray series = line.left(space);
        // Must come before the insert below, after which every series would look like a repeat.
        if (samples.values.contains(series))
            samples.duplicates << series;
        samples.values.insert(series, line.mid(space + 1));
    }
    return samples;
}

// The order does not matter, but the length does: the tests derive the expected number of series
// from it. No ProgramStatus::State used here stands for "unknown"; that value is expected when the
// service is not known to be running.
const QByteArray programStates[] = {"never-checked", "passed", "failed", "probe-error", "invalid", "unknown"};
const QByteArray serviceStates[] = {"running", "not-running", "unknown"};

ProgramStatus program(const QString& name, ProgramStatus::Kind kind, ProgramStatus::State state, bool stale = false)
{
    ProgramStatus row;
    row.name = name;
    row.kind = kind;
    row.state = state;
    row.stale = stale;
    // Fixed UTC times keep the results independent of the clock and the time zone. The row reads
    // as restart at 09:58, process start at 09:59, check at 10:00.
    row.lastCheck = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);
    row.lastRestart = row.lastCheck.addSecs(-120);
    row.processStart = row.lastCheck.addSecs(-60);
    row.restartsKnown = true;
    row.restarts = 4;
    row.restartsLastHour = 2;
    return row;
}

// Beta is always row 0 and GUI row 1. Tests that set programs[0] or insert at index 1 depend on
// that order. Only beta varies; GUI is always passed and on time, so it serves as the unaffected
// neighbour.
StatusReport report(StatusReport::ServiceState service, ProgramStatus::State beta, bool betaStale = false)
{
    StatusReport r;
    r.now = QDateTime(QDate(2026, 3, 1), QTime(10, 1, 0), Qt::UTC);
    r.service = service;
    r.serviceStarted = r.now.addSecs(-3600);
    r.programs << program(QStringLiteral("beta"), ProgramStatus::Daemon, beta, betaStale)
               << program(QStringLiteral("GUI"), ProgramStatus::Gui, ProgramStatus::Passed);
    // As the collector sets it for an overdue row, whatever the service's state.
    if (betaStale)
        r.checksOverdueSince = r.programs.first().lastCheck.addSecs(120);
    return r;
}

// Series are looked up by their exact text, so the labels must stand in the order the renderer
// writes them: program, kind, state.
QByteArray betaState(const QByteArray& state)
{
    return "tendwell_program_state{program=\"beta\",kind=\"daemon\",state=\"" + state + "\"}";
}

} // namespace

// The class has no fields and each test builds its own report, so the tests can run in any order
// or alone. Qt Test pairs a slot with its table by name: the slot ending in _data runs first, then
// the test runs once per row.
class TestMetricsAlerting : public QObject
{
    Q_OBJECT
private slots:
    void oneSeriesPerState_data();
    void oneSeriesPerState();
    void sameSeriesInEveryState();
    void unknownIsNotDown();
    void checksOverdueOnlyWhileRunning();
    void rowsOfOneNameAreOneProgram_data();
    void rowsOfOneNameAreOneProgram();
    void restartOutcome_data();
    void restartOutcome();
    void rulesReadWhatIsWritten();
};

void TestMetricsAlerting::oneSeriesPerState_data()
{
    // Enums travel through the table as int, which QFETCH can read without a registered metatype.
    // The test casts them back.
    QTest::addColumn<int>("service");
    QTest::addColumn<int>("state");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("running, passed") << int(StatusReport::Running) << int(ProgramStatus::Passed) << QByteArray("passed");
    QTest::newRow("running, failed") << int(StatusReport::Running) << int(ProgramStatus::Failed) << QByteArray("failed");
    QTest::newRow("running, probe error")
            << int(StatusReport::Running) << int(ProgramStatus::ProbeError) << QByteArray("probe-error");
    QTest::newRow("running, invalid PID file")
            << int(StatusReport::Running) << int(ProgramStatus::Invalid) << QByteArray("invalid");
    QTest::newRow("running, not yet checked")
            << int(StatusReport::Running) << int(ProgramStatus::NeverChecked) << QByteArray("never-checked");
    // A service that is down vouches for nothing now, whatever it recorded.
    QTest::newRow("not running, recorded failed")
            << int(StatusReport::NotRunning) << int(ProgramStatus::Failed) << QByteArray("unknown");
    QTest::newRow("not running, recorded passed")
            << int(StatusReport::NotRunning) << int(ProgramStatus::Passed) << QByteArray("unknown");
    QTest::newRow("state not trusted") << int(StatusReport::Unknown) << int(ProgramStatus::Passed) << QByteArray("unknown");
}

void TestMetricsAlerting::oneSeriesPerState()
{
    QFETCH(int, service);
    QFETCH(int, state);
    QFETCH(QByteArray, expected);
    const Samples samples = parse(MetricsReport::render(
            report(StatusReport::ServiceState(service), ProgramStatus::State(state)), VersionList()));
    QVERIFY2(samples.duplicates.isEmpty(), samples.duplicates.value(0).constData());
    for (const QByteArray& key : programStates) {
        // Checked apart from the value so that a missing series is reported by its state name, not
        // just as an unequal value.
        QVERIFY2(samples.has(betaState(key)), key.constData());
        // Exactly one state may be 1 and the other five must be written as 0, not left out.
        QCOMPARE(samples.value(betaState(key)), QByteArray(key == expected ? "1" : "0"));
    }
    // Two programs times six states makes 12. The loop above looks only at beta and only at known
    // states, so this count is what catches a missing GUI series or an extra state.
    QCOMPARE(samples.seriesOf("tendwell_program_state").size(), 2 * int(std::size(programStates)));
}

void TestMetricsAlerting::sameSeriesInEveryState()
{
    // What an alert's expression matches must exist before and after every
    // change of state, or the alert would resolve by the series vanishing.
    QSet<QByteArray> first;
    // A flag rather than a test for an empty set: if the first combination wrote nothing, later
    // ones would still be compared with that empty set.
    bool haveFirst = false;
    for (const StatusReport::ServiceState service : {StatusReport::Running, StatusReport::NotRunning, StatusReport::Unknown}) {
        for (const ProgramStatus::State state : {ProgramStatus::NeverChecked, ProgramStatus::Passed, ProgramStatus::Failed,
                                                 ProgramStatus::ProbeError, ProgramStatus::Invalid}) {
            const Samples samples = parse(MetricsReport::render(report(service, state), VersionList()));
            // Only the keys are collected. Values are meant to change between states and play no
            // part in the comparison.
            const QSet<QByteArray> series = samples.seriesOf("tendwell_program_state")
                    + samples.seriesOf("tendwell_service_state") + samples.seriesOf("tendwell_service_checks_overdue");
            if (!haveFirst) {
                first = series;
                haveFirst = true;
            }
            QCOMPARE(series, first);
        }
    }
    // 2 * 6 program states + 3 service states + 1 overdue series = 16. Without this, sets that are
    // all empty or all lack the same series would pass as equal.
    QCOMPARE(first.size(), 2 * int(std::size(programStates)) + int(std::size(serviceStates)) + 1);
}

void TestMetricsAlerting::unknownIsNotDown()
{
    const Samples unknown = parse(MetricsReport::render(report(StatusReport::Unknown, ProgramStatus::Passed), VersionList()));
    // With an unknown service state the up series is left out, so an expression that tests it for
    // 0 finds nothing to match. The state series checked below still carries the "unknown".
    QVERIFY(!unknown.has("tendwell_service_up"));
    const Samples down = parse(MetricsReport::render(report(StatusReport::NotRunning, ProgramStatus::Passed), VersionList()));
    QCOMPARE(down.value("tendwell_service_up"), QByteArray("0"));
    const Samples up = parse(MetricsReport::render(report(StatusReport::Running, ProgramStatus::Passed), VersionList()));
    QCOMPARE(up.value("tendwell_service_up"), QByteArray("1"));
    for (const QByteArray& key : serviceStates) {
        const QByteArray series = "tendwell_service_state{state=\"" + key + "\"}";
        QCOMPARE(unknown.value(series), QByteArray(key == "unknown" ? "1" : "0"));
        QCOMPARE(down.value(series), QByteArray(key == "not-running" ? "1" : "0"));
        QCOMPARE(up.value(series), QByteArray(key == "running" ? "1" : "0"));
    }
}

void TestMetricsAlerting::checksOverdueOnlyWhileRunning()
{
    const QByteArray overdueRow = "tendwell_program_check_overdue{program=\"beta\",kind=\"daemon\"}";
    const Samples running = parse(
            MetricsReport::render(report(StatusReport::Running, ProgramStatus::Passed, true), VersionList()));
    QCOMPARE(running.value("tendwell_service_checks_overdue"), QByteArray("1"));
    QCOMPARE(running.value(overdueRow), QByteArray("1"));
    // GUI is on time, so one overdue row raises the service-wide series without marking its
    // neighbour.
    QCOMPARE(running.value("tendwell_program_check_overdue{program=\"GUI\",kind=\"gui\"}"), QByteArray("0"));
    // Beta's state is passed here, so lateness alone is enough to count as a problem.
    QCOMPARE(running.value("tendwell_program_problem{program=\"beta\",kind=\"daemon\"}"), QByteArray("1"));

    const Samples onTime = parse(MetricsReport::render(report(StatusReport::Running, ProgramStatus::Passed), VersionList()));
    QCOMPARE(onTime.value("tendwell_service_checks_overdue"), QByteArray("0"));
    // The rows of a stopped service are its record: old, not overdue.
    const Samples stopped = parse(
            MetricsReport::render(report(StatusReport::NotRunning, ProgramStatus::Passed, true), VersionList()));
    QCOMPARE(stopped.value("tendwell_service_checks_overdue"), QByteArray("0"));
    // The two series differ when the service is stopped: the service-wide one stays and reads 0,
    // while the one per program is not written at all.
    QVERIFY(!stopped.has(overdueRow));
}

void TestMetricsAlerting::rowsOfOneNameAreOneProgram_data()
{
    // Two PID files of one name (alpha.pid, alpha.x.pid): two rows.
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<QByteArray>("expected");
    // This row and the next hold the same pair in both orders, so neither "first row wins" nor
    // "last row wins" can pass.
    QTest::newRow("dead, then alive") << int(ProgramStatus::Failed) << int(ProgramStatus::Passed) << QByteArray("failed");
    QTest::newRow("alive, then dead") << int(ProgramStatus::Passed) << int(ProgramStatus::Failed) << QByteArray("failed");
    QTest::newRow("invalid beside alive")
            << int(ProgramStatus::Passed) << int(ProgramStatus::Invalid) << QByteArray("invalid");
    // Of two bad states one must win, since only one series may be 1: probe-error goes before
    // invalid.
    QTest::newRow("probe error beside invalid")
            << int(ProgramStatus::Invalid) << int(ProgramStatus::ProbeError) << QByteArray("probe-error");
    QTest::newRow("both alive") << int(ProgramStatus::Passed) << int(ProgramStatus::Passed) << QByteArray("passed");
}

void TestMetricsAlerting::rowsOfOneNameAreOneProgram()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(QByteArray, expected);
    StatusReport r = report(StatusReport::Running, ProgramStatus::State(first));
    ProgramStatus other = program(QStringLiteral("beta"), ProgramStatus::Daemon, ProgramStatus::State(second));
    // Set on the added row only, so the 1 expected below shows that a crash loop in either row
    // counts for the program.
    other.crashLoop = true;
    // The added row was checked at 10:01, the first at 10:00. The merged series must carry the
    // later time.
    other.lastCheck = other.lastCheck.addSecs(60);
    // Goes between beta and GUI, so the two rows of one name are neighbours.
    r.programs.insert(1, other);
    const Samples samples = parse(MetricsReport::render(r, VersionList()));
    // A repeated series would make the node exporter drop the whole file.
    QVERIFY2(samples.duplicates.isEmpty(), samples.duplicates.value(0).constData());
    for (const QByteArray& key : programStates)
        QCOMPARE(samples.value(betaState(key)), QByteArray(key == expected ? "1" : "0"));
    QCOMPARE(samples.value("tendwell_program_problem{program=\"beta\",kind=\"daemon\"}"),
             QByteArray(expected == "passed" ? "0" : "1"));
    QCOMPARE(samples.value("tendwell_program_crash_loop{program=\"beta\",kind=\"daemon\"}"), QByteArray("1"));
    // Milliseconds become seconds: 10:01 UTC on that day is 1772359260. The renderer's own
    // number() is used so that the comparison does not depend on how digits are formatted.
    QCOMPARE(samples.value("tendwell_program_last_check_timestamp_seconds{program=\"beta\",kind=\"daemon\"}"),
             MetricsReport::number(other.lastCheck.toMSecsSinceEpoch() / 1000.0));
}

void TestMetricsAlerting::restartOutcome_data()
{
    using P = RuntimeState::Program;
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("failed");
    QTest::addColumn<QByteArray>("exitStatus");    // empty: no such series
    QTest::newRow("never restarted") << int(P::NoRestart) << 0 << QByteArray("0") << QByteArray();
    // Status 0 is written here but not for "never restarted", though both rows hold 0. The result
    // decides whether the series exists, not the number.
    QTest::newRow("succeeded") << int(P::RestartSucceeded) << 0 << QByteArray("0") << QByteArray("0");
    QTest::newRow("exited 5") << int(P::RestartExited) << 5 << QByteArray("1") << QByteArray("5");
    // The 9 is a signal number, so it must not appear as an exit status.
    QTest::newRow("ended by signal 9") << int(P::RestartSignalled) << 9 << QByteArray("1") << QByteArray();
    QTest::newRow("could not be run") << int(P::RestartNotStarted) << 0 << QByteArray("1") << QByteArray();
}

void TestMetricsAlerting::restartOutcome()
{
    QFETCH(int, result);
    QFETCH(int, status);
    QFETCH(QByteArray, failed);
    QFETCH(QByteArray, exitStatus);
    const QByteArray labels = "{program=\"beta\",kind=\"daemon\"}";
    StatusReport r = report(StatusReport::Running, ProgramStatus::Failed);
    // The column was filled from RuntimeState::Program values, so the cast relies on the two sets
    // of names having the same numbers.
    r.programs[0].restartResult = ProgramStatus::RestartResult(result);
    r.programs[0].restartStatus = status;
    const Samples samples = parse(MetricsReport::render(r, VersionList()));
    QCOMPARE(samples.value("tendwell_program_restart_failed" + labels), failed);
    // Compares presence both ways: the series must exist when a status is expected and must be
    // absent when none is.
    QCOMPARE(samples.has("tendwell_program_restart_exit_status" + labels), !exitStatus.isEmpty());
    if (!exitStatus.isEmpty())
        QCOMPARE(samples.value("tendwell_program_restart_exit_status" + labels), exitStatus);
    // A service that is down vouches for no restart outcome now.
    r.service = StatusReport::NotRunning;
    // Same report with only the service state changed, so the missing series can only come from
    // that.
    const Samples down = parse(MetricsReport::render(r, VersionList()));
    QVERIFY(!down.has("tendwell_program_restart_failed" + labels));
    QVERIFY(!down.has("tendwell_program_restart_exit_status" + labels));
}

void TestMetricsAlerting::rulesReadWhatIsWritten()
{
    // RULES_FILE must be a string literal defined by the build, as QStringLiteral accepts nothing
    // else.
    QFile rules(QStringLiteral(RULES_FILE));
    QVERIFY2(rules.open(QIODevice::ReadOnly), qPrintable(rules.errorString()));
    QByteArray text;
    // Lines that are wholly comments are dropped, so a name mentioned only in prose is not
    // checked. A comment after code on the same line stays in the text.
    for (const QByteArray& line : rules.readAll().split('\n')) {
        if (!line.trimmed().startsWith('#'))
            text += line + '\n';
    }
    // Every state in every service state, so that every family is written.
    QSet<QByteArray> written;
    // Holds the state values of programs and services together, as both families use the same
    // label name.
    QSet<QByteArray> states;
    for (const StatusReport::ServiceState service : {StatusReport::Running, StatusReport::NotRunning, StatusReport::Unknown}) {
        for (const ProgramStatus::State state : {ProgramStatus::NeverChecked, ProgramStatus::Passed, ProgramStatus::Failed,
                                                 ProgramStatus::ProbeError, ProgramStatus::Invalid}) {
            // Beta is stale throughout, so the overdue series are at 1 while the service runs.
            const Samples samples = parse(MetricsReport::render(report(service, state, true), VersionList()));
            for (auto it = samples.values.constBegin(); it != samples.values.constEnd(); ++it) {
                const QByteArray& series = it.key();
                // Cuts the labels off: tendwell_service_state{state="running"} becomes
                // tendwell_service_state. A series without a brace is its own name.
                written.insert(series.left(series.indexOf('{') < 0 ? series.size() : series.indexOf('{')));
                const QRegularExpressionMatch state = QRegularExpression(QStringLiteral("state=\"([^\"]*)\""))
                                                              .match(QString::fromUtf8(series));
                if (state.hasMatch())
                    states.insert(state.captured(1).toUtf8());
            }
        }
    }
    // Recorded names hold colons; the node exporter's own start with node_.
    const QRegularExpression name(QStringLiteral("(?<![:\\w])(tendwell_[a-z_]+)\\b"));
    // The pattern above refuses a match after a colon or word character, so job:tendwell_x and
    // node_tendwell_x are both passed over.
    int names = 0;
    for (auto it = name.globalMatch(QString::fromUtf8(text)); it.hasNext();) {
        const QByteArray used = it.next().captured(1).toUtf8();
        QVERIFY2(written.contains(used), used.constData());
        ++names;
    }
    // A rules file in which the pattern finds nothing would otherwise pass, because the loop would
    // have checked nothing.
    QVERIFY(names > 0);
    // Reads plain equality only. In state=~"failed|invalid" the quote does not follow the equals
    // sign, so such a matcher is not looked at.
    const QRegularExpression stateMatcher(QStringLiteral("state=\"([^\"]*)\""));
    for (auto it = stateMatcher.globalMatch(QString::fromUtf8(text)); it.hasNext();) {
        const QByteArray used = it.next().captured(1).toUtf8();
        QVERIFY2(states.contains(used), used.constData());
    }
    const QRegularExpression kindMatcher(QStringLiteral("kind=\"([^\"]*)\""));
    for (auto it = kindMatcher.globalMatch(QString::fromUtf8(text)); it.hasNext();) {
        const QString used = it.next().captured(1);
        // Unlike names and states, the kinds are compared with a fixed pair. A new kind used in
        // the rules has to be added here.
        QVERIFY2(used == QLatin1String("daemon") || used == QLatin1String("gui"), qPrintable(used));
    }
}

QTEST_GUILESS_MAIN(TestMetricsAlerting)
#include "tst_metricsalerting.moc"
