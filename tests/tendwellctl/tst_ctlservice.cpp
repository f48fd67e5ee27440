// tendwellctl beside the real service. On the fast clock the service checks
// live, dead and invalid PID files; frozen at a quiet moment, what
// tendwellctl reports must agree with what the stand-in sudo recorded, also
// after what was tried to make it tell otherwise: refused starts under other
// spellings of the path, planted logs, another configuration, a process
// dressed as the service, another TZ, and clock steps either way. However
// often it is called while the service starts, the start never refuses
// itself.

#include "ctlrunner.h"
#include "devicetree.h"
#include "fakeclockservice.h"
#include "guardedprocess.h"
#include "runrecord.h"
#include "serviceprocess.h"

#include <QStandardPaths>
#include <QtTest>

#include <memory>

#include <csignal>

namespace {

struct Daemon {
    QString name;
    QString pid;
    bool alive;
};

QList<Daemon> daemons()
{
    return {{QStringLiteral("alive"), QStringLiteral("4001"), true},
            {QStringLiteral("dead"), QStringLiteral("4002"), false},
            {QStringLiteral("it's \"q\\\""), QStringLiteral("4003"), false},
            {QStringLiteral("Grüße x"), QStringLiteral("4004"), false}};
}

QStringList restart(const QString& name)
{
    return {QStringLiteral("service"), name + QLatin1Char('d'), QStringLiteral("restart")};
}

QJsonObject row(const QJsonObject& status, const QString& name)
{
    for (const QJsonValue& value : status.value(QStringLiteral("programs")).toArray()) {
        if (value.toObject().value(QStringLiteral("name")).toString() == name)
            return value.toObject();
    }
    return QJsonObject();
}

QJsonObject statusJson(const DeviceTree& tree, int* exitCode = nullptr, const QStringList& extraEnvironment = QStringList())
{
    const CtlRunner::Result result = CtlRunner::run(tree.environment() + extraEnvironment,
                                                    {QStringLiteral("status"), QStringLiteral("--json")});
    if (exitCode)
        *exitCode = result.exitCode;
    return CtlRunner::json(result);
}

QJsonObject serviceOf(const QJsonObject& status)
{
    return status.value(QStringLiteral("service")).toObject();
}

// Freezes the service until the status agrees with the restarts of name
// that the stand-in sudo recorded: a freeze inside a pass (restart run, state
// not yet published) is let go and tried again. The status of the agreeing
// freeze, or an empty object.
template<typename Service>
QJsonObject frozenAgreeing(Service& service, const DeviceTree& tree, const QString& name, int* exitCode = nullptr,
                           QByteArray* metrics = nullptr)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (!service.signal(SIGSTOP))
            return QJsonObject();
        const int recorded = RunRecord::countOf(tree.calls(QStringLiteral("sudo")), restart(name));
        const QJsonObject status = statusJson(tree, exitCode);
        if (metrics)
            *metrics = CtlRunner::run(tree, {QStringLiteral("metrics")}).out;
        service.signal(SIGCONT);
        if (row(status, name).value(QStringLiteral("restarts")).toInt(-1) == recorded)
            return status;
        QTest::qWait(100);
    }
    return QJsonObject();
}

// A start the single-instance guard refuses; 255 when it was refused.
int refusedStart(const DeviceTree& tree, const QString& program, const QString& workingDirectory = QString())
{
    GuardedProcess process;
    process.setEnvironment(tree.environment());
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, QStringList());
    if (!process.waitForFinished(20000))
        return -1;
    return process.exitCode();
}

// The service under libfaketime with its offset in a file, so that a test
// steps the clock while the service runs.
class SteppedClockService
{
public:
    explicit SteppedClockService(const DeviceTree& tree)
        : m_service(tree)
        , m_spec(tree.root() + QStringLiteral("/clockspec"))
    {
        setOffset(QStringLiteral("+0"));
        const QString timeout = QStandardPaths::findExecutable(QStringLiteral("timeout"));
        m_service.setWrapper({timeout, QStringLiteral("-s"), QStringLiteral("KILL"), QStringLiteral("60"),
                              QStringLiteral("/usr/bin/env"),
                              QStringLiteral("LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"),
                              QStringLiteral("FAKETIME_TIMESTAMP_FILE=") + m_spec,
                              QStringLiteral("FAKETIME_NO_CACHE=1")});
    }
    static bool available()
    {
        return QFileInfo::exists(QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"));
    }
    // The offset from the real clock, e.g. "-300" (seconds); the speed stays.
    bool setOffset(const QString& offset)
    {
        return DeviceTree::writeFile(m_spec, offset.toLatin1() + " x100\n");
    }
    ServiceProcess& process() { return m_service; }

private:
    ServiceProcess m_service;
    QString m_spec;
};

} // namespace

class TestCtlService : public QObject
{
    Q_OBJECT
private slots:
    void statusAndMetricsAgreeWithRestarts();
    void restartsCountedByTheServiceItself();
    void refusedStartsAndPlantedLogsChangeNothing();
    void anotherConfigurationIsNotThisService();
    void processDressedAsTheServiceIsNotIt();
    void callersZoneChangesNothing();
    void clockStepsKeepVerdictsAndCounts();
    void statusDuringStartNeverRefusesIt();
};

void TestCtlService::statusAndMetricsAgreeWithRestarts()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    for (const Daemon& d : daemons()) {
        QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QLatin1Char('/') + d.name + QStringLiteral(".pid"), d.pid.toUtf8() + '\n'));
        if (d.alive)
            tree.addProcess(d.pid, QStringLiteral("/usr/sbin/") + d.name);
    }
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/invalid.pid"), "garbage\n"));
    QVERIFY(DeviceTree::writeFile(tree.runDir() + QStringLiteral("/orvaneguiwrapper.pid"), "4100\n"));
    tree.addProcess(QStringLiteral("4100"), QStringLiteral("/usr/bin/zivudedav"));

    FakeClockService service(tree);
    QVERIFY(service.start());
    QTRY_VERIFY_WITH_TIMEOUT(RunRecord::countOf(tree.calls(QStringLiteral("sudo")), restart(QStringLiteral("dead"))) >= 2, 30000);

    // Frozen, the service cannot add a restart between the record and the
    // report; a freeze inside a pass (marker logged, sudo not yet run) is
    // let go and tried again.
    QJsonObject status;
    QJsonArray metrics;
    int exitStatus = -1;
    QString mismatch = QStringLiteral("never frozen");
    for (int attempt = 0; attempt < 20 && !mismatch.isEmpty(); ++attempt) {
        QVERIFY(service.signal(SIGSTOP));
        const QList<QStringList> sudo = tree.calls(QStringLiteral("sudo"));
        const CtlRunner::Result json = CtlRunner::run(tree, {QStringLiteral("status"), QStringLiteral("--json")});
        const CtlRunner::Result text = CtlRunner::run(tree, {QStringLiteral("metrics")});
        QVERIFY(service.signal(SIGCONT));
        exitStatus = json.exitCode;
        status = CtlRunner::json(json);
        metrics = CtlRunner::parseMetrics(text.out);
        mismatch.clear();
        for (const Daemon& d : daemons()) {
            const int recorded = RunRecord::countOf(sudo, restart(d.name));
            const QJsonObject r = row(status, d.name);
            bool found = false;
            const double counted = CtlRunner::sampleValue(metrics, QStringLiteral("tendwell_program_restarts_total"),
                                                          QJsonObject{{QStringLiteral("program"), d.name},
                                                                      {QStringLiteral("kind"), QStringLiteral("daemon")}}, found);
            // On the fast clock a slow ps on a busy machine can make a live
            // program fail a check: never restarted, it must have passed.
            const QString verdict = r.value(QStringLiteral("state")).toString();
            const bool verdictOk = d.alive ? (recorded > 0 || verdict == QLatin1String("passed"))
                                           : verdict == QLatin1String("failed");
            if (r.value(QStringLiteral("restarts")).toInt(-1) != recorded || !found || counted != recorded || !verdictOk)
                mismatch += QStringLiteral("%1: %2 recorded, %3 / %4 reported, %5; ").arg(d.name).arg(recorded)
                        .arg(r.value(QStringLiteral("restarts")).toInt(-1)).arg(counted).arg(verdict);
        }
        const int guiRecorded = RunRecord::countOf(sudo, {QStringLiteral("service"), QStringLiteral("lightdm"),
                                                          QStringLiteral("restart")});
        const QJsonObject gui = row(status, QStringLiteral("GUI"));
        if (gui.value(QStringLiteral("restarts")).toInt(-1) != guiRecorded
                || (guiRecorded == 0 && gui.value(QStringLiteral("state")).toString() != QLatin1String("passed")))
            mismatch += QStringLiteral("GUI: %1 recorded, %2 reported; ").arg(guiRecorded)
                    .arg(gui.value(QStringLiteral("restarts")).toInt(-1));
        if (!mismatch.isEmpty())
            QTest::qWait(100);
    }
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QCOMPARE(exitStatus, 3);
    const QJsonObject serviceInfo = status.value(QStringLiteral("service")).toObject();
    QCOMPARE(serviceInfo.value(QStringLiteral("running")).toBool(), true);
    QCOMPARE(qint64(serviceInfo.value(QStringLiteral("pid")).toDouble()), service.servicePid());
    QCOMPARE(serviceInfo.value(QStringLiteral("version")).toString(), QStringLiteral(TENDWELL_VERSION));
    const QDateTime since = QDateTime::fromString(serviceInfo.value(QStringLiteral("since")).toString(), Qt::ISODate);
    QVERIFY2(qAbs(since.secsTo(QDateTime::currentDateTime()) - service.elapsed() / FakeClockService::SPEED) < 5,
             qPrintable(since.toString(Qt::ISODate)));
    const QJsonObject invalid = row(status, QStringLiteral("invalid"));
    QCOMPARE(invalid.value(QStringLiteral("state")).toString(), QStringLiteral("invalid"));
    QCOMPARE(invalid.value(QStringLiteral("pidText")).toString(), QStringLiteral("garbage"));
    QVERIFY(!invalid.value(QStringLiteral("pidError")).isNull());
    bool invalidFound = false;
    QCOMPARE(CtlRunner::sampleValue(metrics, QStringLiteral("tendwell_program_problem"),
                                    QJsonObject{{QStringLiteral("program"), QStringLiteral("invalid")},
                                                {QStringLiteral("kind"), QStringLiteral("daemon")}}, invalidFound), 1.0);
    QVERIFY(invalidFound);
    bool found = false;
    QCOMPARE(CtlRunner::sampleValue(metrics, QStringLiteral("tendwell_service_up"), QJsonObject(), found), 1.0);
    QVERIFY(found);

    // The running view words the published problem in the caller's
    // language, as the down view does; the service keeps the language it
    // started with.
    tree.setConfig(QStringLiteral("locale"), QStringLiteral("de_DE"));
    tree.setConfig(QStringLiteral("translationsPath"), QStringLiteral(SERVICE_QM_DIR));
    const QByteArray german = CtlRunner::run(tree, {QStringLiteral("status")}).out;
    tree.setConfig(QStringLiteral("locale"), QStringLiteral("en_US"));
    tree.setConfig(QStringLiteral("translationsPath"), tree.translationsDir());
    QVERIFY2(german.contains("\ninvalid: ung\xc3\xbcltiger PID-Text \"garbage\"\n"), german.constData());

    // --check reads the PID file as the next pass will: "alive" restarted
    // under a new PID since the last check runs, although its old PID is
    // gone.
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/alive.pid"), "4901\n"));
    tree.addProcess(QStringLiteral("4901"), QStringLiteral("/usr/sbin/alive"));
    tree.removeProcess(QStringLiteral("4001"));
    const QJsonObject checked = CtlRunner::json(CtlRunner::run(tree, {QStringLiteral("status"), QStringLiteral("--json"),
                                                                      QStringLiteral("--check")}));
    QCOMPARE(row(checked, QStringLiteral("alive")).value(QStringLiteral("checkNow")).toString(), QStringLiteral("running"));
    QCOMPARE(row(checked, QStringLiteral("alive")).value(QStringLiteral("checkNowPid")).toString(), QStringLiteral("4901"));
    QCOMPARE(row(checked, QStringLiteral("dead")).value(QStringLiteral("checkNow")).toString(), QStringLiteral("not-running"));

    // Every dead daemon comes back and the invalid file is put right;
    // after the next pass all have passed.
    for (const Daemon& d : daemons())
        tree.addProcess(d.pid, QStringLiteral("/usr/sbin/") + d.name);
    QVERIFY(QFile::remove(tree.daemonsDir() + QStringLiteral("/invalid.pid")));
    QTRY_COMPARE_WITH_TIMEOUT(CtlRunner::run(tree, {QStringLiteral("status")}).exitCode, 0, 30000);
    const QJsonObject after = CtlRunner::json(CtlRunner::run(tree, {QStringLiteral("status"), QStringLiteral("--json")}));
    for (const Daemon& d : daemons())
        QCOMPARE(row(after, d.name).value(QStringLiteral("state")).toString(), QStringLiteral("passed"));
    QCOMPARE(service.terminate(), 0);

    // Gone: 3, no restart count that belongs to no run, the last verdicts
    // marked stale and no program said to be up now.
    const CtlRunner::Result stopped = CtlRunner::run(tree, {QStringLiteral("status"), QStringLiteral("--json")});
    QCOMPARE(stopped.exitCode, 3);
    QCOMPARE(CtlRunner::json(stopped).value(QStringLiteral("service")).toObject().value(QStringLiteral("running")).toBool(), false);
    QVERIFY(row(CtlRunner::json(stopped), QStringLiteral("dead")).value(QStringLiteral("restarts")).isNull());
    QCOMPARE(row(CtlRunner::json(stopped), QStringLiteral("dead")).value(QStringLiteral("state")).toString(), QStringLiteral("passed"));
    QCOMPARE(row(CtlRunner::json(stopped), QStringLiteral("dead")).value(QStringLiteral("stale")).toBool(), true);
    const QByteArray stoppedMetrics = CtlRunner::run(tree, {QStringLiteral("metrics")}).out;
    QVERIFY2(!stoppedMetrics.contains("tendwell_program_up{"), stoppedMetrics.constData());
    QVERIFY(stoppedMetrics.contains("tendwell_service_up 0"));
    // Down since no earlier than its last recorded check.
    const QDateTime lastSeen = QDateTime::fromString(
            serviceOf(CtlRunner::json(stopped)).value(QStringLiteral("lastSeen")).toString(), Qt::ISODate);
    const QDateTime deadChecked = QDateTime::fromString(
            row(CtlRunner::json(stopped), QStringLiteral("dead")).value(QStringLiteral("lastCheck")).toString(), Qt::ISODate);
    QVERIFY(lastSeen.isValid() && deadChecked.isValid());
    QVERIFY2(lastSeen >= deadChecked, qPrintable(lastSeen.toString(Qt::ISODate)));
    const QByteArray downText = CtlRunner::run(tree, {QStringLiteral("status")}).out;
    QVERIFY2(downText.contains("down since its last sign of life at ") && downText.contains("LAST KNOWN"),
             downText.constData());
}

void TestCtlService::restartsCountedByTheServiceItself()
{
    // With no log file at all, the counts are still the service's word.
    DeviceTree tree;
    QVERIFY(tree.isValid());
    tree.setConfig(QStringLiteral("IgnoredLogs/tendwell"), QStringLiteral("file"));
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/dead.pid"), "4002\n"));
    // A daemon that is a real process: this test.
    const QString self = QString::number(QCoreApplication::applicationPid());
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/self.pid"), self.toLatin1() + '\n'));
    tree.addProcess(self, QStringLiteral("/usr/sbin/self"));
    FakeClockService service(tree);
    QVERIFY(service.start());
    QTRY_VERIFY_WITH_TIMEOUT(RunRecord::countOf(tree.calls(QStringLiteral("sudo")), restart(QStringLiteral("dead"))) >= 3, 30000);
    const QJsonObject status = frozenAgreeing(service, tree, QStringLiteral("dead"));
    QCOMPARE(service.terminate(), 0);
    QVERIFY2(!status.isEmpty(), "restarts never agreed with the record");
    QCOMPARE(serviceOf(status).value(QStringLiteral("running")).toBool(), true);
    QVERIFY(row(status, QStringLiteral("dead")).value(QStringLiteral("restartsLastHour")).toInt() > 0);
    // Restarted at each of its latest checks.
    QCOMPARE(row(status, QStringLiteral("dead")).value(QStringLiteral("crashLoop")).toBool(), true);
    // Uptime from the start of the process the PID names.
    const QJsonObject selfRow = row(status, QStringLiteral("self"));
    QCOMPARE(selfRow.value(QStringLiteral("state")).toString(), QStringLiteral("passed"));
    const QDateTime started = QDateTime::fromString(selfRow.value(QStringLiteral("processStart")).toString(), Qt::ISODate);
    QVERIFY2(started.isValid() && qAbs(started.secsTo(QDateTime::currentDateTime())) < 600,
             qPrintable(selfRow.value(QStringLiteral("processStart")).toString()));
    QVERIFY(selfRow.value(QStringLiteral("uptimeSeconds")).toDouble() >= 0);
}

void TestCtlService::refusedStartsAndPlantedLogsChangeNothing()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/beta.pid"), "4002\n"));
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/alive.pid"), "4001\n"));
    tree.addProcess(QStringLiteral("4001"), QStringLiteral("/usr/sbin/alive"));
    FakeClockService service(tree);
    QVERIFY(service.start());
    QTRY_VERIFY_WITH_TIMEOUT(RunRecord::countOf(tree.calls(QStringLiteral("sudo")), restart(QStringLiteral("beta"))) >= 2, 30000);
    // The GUI has no PID file yet: a wrapper that starts late.
    QTRY_VERIFY_WITH_TIMEOUT(!row(statusJson(tree), QStringLiteral("GUI")).value(QStringLiteral("lastCheck")).isNull(), 30000);

    // Refused starts under other spellings of the path, each writing its
    // own log and its own executable path into the registry.
    const QString sbin = tree.root() + QStringLiteral("/sbin");
    QVERIFY(QDir().mkpath(tree.root() + QStringLiteral("/usr")));
    QVERIFY(QFile::link(sbin, tree.root() + QStringLiteral("/usr/sbin")));
    QCOMPARE(refusedStart(tree, tree.root() + QStringLiteral("/usr/sbin/tendwell")), 255);
    QCOMPARE(refusedStart(tree, QStringLiteral("./tendwell"), sbin), 255);
    // Another user plants a log named far in the future, full of markers.
    QByteArray planted;
    for (int i = 0; i < 500; ++i)
        planted += "2099-01-01 00:00:00.000 W \"The beta is not run with pid 7\"\t\"RESTART SERVICE: beta\"\n";
    QVERIFY(DeviceTree::writeFile(tree.logDir() + QStringLiteral("/tendwell_20990101-000000.log"), planted));

    int exitCode = -1;
    QByteArray metrics;
    const QJsonObject status = frozenAgreeing(service, tree, QStringLiteral("beta"), &exitCode, &metrics);
    QVERIFY2(!status.isEmpty(), "restarts never agreed with the record");
    const int recorded = row(status, QStringLiteral("beta")).value(QStringLiteral("restarts")).toInt();
    QCOMPARE(serviceOf(status).value(QStringLiteral("running")).toBool(), true);
    QCOMPARE(qint64(serviceOf(status).value(QStringLiteral("pid")).toDouble()), service.servicePid());
    QCOMPARE(row(status, QStringLiteral("beta")).value(QStringLiteral("state")).toString(), QStringLiteral("failed"));
    QCOMPARE(exitCode, 3);
    bool found = false;
    const QJsonArray families = CtlRunner::parseMetrics(metrics);
    QCOMPARE(CtlRunner::sampleValue(families, QStringLiteral("tendwell_service_up"), QJsonObject(), found), 1.0);
    QVERIFY(found);
    QCOMPARE(CtlRunner::sampleValue(families, QStringLiteral("tendwell_program_restarts_total"),
                                    QJsonObject{{QStringLiteral("program"), QStringLiteral("beta")},
                                                {QStringLiteral("kind"), QStringLiteral("daemon")}}, found),
             double(recorded));
    QVERIFY(found);
    // The STATUS= line tells the same: beta not running.
    QCOMPARE(service.terminate(), 0);
}

void TestCtlService::anotherConfigurationIsNotThisService()
{
    DeviceTree running;
    QVERIFY(running.isValid());
    ServiceProcess service(running);
    QVERIFY(service.start());
    QVERIFY(service.waitUntilRunning());
    QTRY_COMPARE_WITH_TIMEOUT(serviceOf(statusJson(running)).value(QStringLiteral("running")).toBool(), true, 10000);

    // A fresh tree before its first start, and a configuration that is
    // wrong, empty or missing: none of them is the running tree's service.
    DeviceTree fresh;
    QVERIFY(fresh.isValid());
    QList<QStringList> environments{fresh.environment()};
    for (const QString& config : {running.root() + QStringLiteral("/missing.conf"), QString(), running.workDir()}) {
        QStringList environment = running.environment();
        environment.replaceInStrings(QRegularExpression(QStringLiteral("^KELTO_CONFIG=.*")), QStringLiteral("KELTO_CONFIG=") + config);
        environments << environment;
    }
    for (const QStringList& environment : environments) {
        const CtlRunner::Result result = CtlRunner::run(environment, {QStringLiteral("status"), QStringLiteral("--json")});
        const QJsonObject status = CtlRunner::json(result);
        QVERIFY2(result.exitCode != 0, result.out.constData());
        QVERIFY2(!serviceOf(status).value(QStringLiteral("running")).toBool(), result.out.constData());
        QVERIFY(!serviceOf(status).value(QStringLiteral("pid")).isDouble());
    }
    QVERIFY(service.signal(SIGTERM));
    QCOMPARE(service.waitForExit(), 0);
}

void TestCtlService::processDressedAsTheServiceIsNotIt()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    ServiceProcess service(tree);
    QVERIFY(service.start());
    QVERIFY(service.waitUntilRunning());
    QTRY_COMPARE_WITH_TIMEOUT(serviceOf(statusJson(tree)).value(QStringLiteral("running")).toBool(), true, 10000);
    // Killed outright, it leaves its runtime state behind.
    QVERIFY(service.signal(SIGKILL));
    service.waitForExit();
    const QString recorded = service.binaryPath();

    // Anyone may start a program under the service's recorded path.
    GuardedProcess dressed;
    dressed.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("exec -a '%1' sleep 30").arg(recorded)});
    QVERIFY(dressed.waitForStarted());
    GuardedProcess nobody;
    nobody.start(QStringLiteral("/usr/sbin/runuser"), {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
                                                       QStringLiteral("/bin/bash"), QStringLiteral("-c"),
                                                       QStringLiteral("exec -a '%1' sleep 30").arg(recorded)});
    nobody.waitForStarted();
    QTest::qWait(300);

    int exitCode = -1;
    const QJsonObject status = statusJson(tree, &exitCode);
    dressed.kill();
    nobody.kill();
    dressed.waitForFinished();
    nobody.waitForFinished();
    QCOMPARE(exitCode, 3);
    QCOMPARE(serviceOf(status).value(QStringLiteral("state")).toString(), QStringLiteral("not-running"));
    QVERIFY(!serviceOf(status).value(QStringLiteral("reason")).toString().isEmpty());
}

void TestCtlService::callersZoneChangesNothing()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/dead.pid"), "4002\n"));
    FakeClockService service(tree);
    QVERIFY(service.start());
    QTRY_VERIFY_WITH_TIMEOUT(RunRecord::countOf(tree.calls(QStringLiteral("sudo")), restart(QStringLiteral("dead"))) >= 1, 30000);
    QVERIFY(service.signal(SIGSTOP));
    const QJsonObject plain = statusJson(tree);
    const QJsonObject east = statusJson(tree, nullptr, {QStringLiteral("TZ=Pacific/Kiritimati")});
    const QJsonObject west = statusJson(tree, nullptr, {QStringLiteral("TZ=America/St_Johns")});
    QVERIFY(service.signal(SIGCONT));
    QCOMPARE(service.terminate(), 0);
    for (const QJsonObject& other : {east, west}) {
        QCOMPARE(serviceOf(other).value(QStringLiteral("since")), serviceOf(plain).value(QStringLiteral("since")));
        QCOMPARE(row(other, QStringLiteral("dead")).value(QStringLiteral("lastCheck")),
                 row(plain, QStringLiteral("dead")).value(QStringLiteral("lastCheck")));
        QVERIFY(!row(other, QStringLiteral("dead")).value(QStringLiteral("restarts")).isNull());
        QCOMPARE(row(other, QStringLiteral("dead")).value(QStringLiteral("restarts")),
                 row(plain, QStringLiteral("dead")).value(QStringLiteral("restarts")));
    }
}

void TestCtlService::clockStepsKeepVerdictsAndCounts()
{
    if (!SteppedClockService::available())
        QSKIP("libfaketime is not installed");
    DeviceTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/beta.pid"), "4002\n"));
    SteppedClockService clock(tree);
    QVERIFY(clock.process().start());
    QVERIFY(clock.process().waitUntilRunning());
    QTRY_VERIFY_WITH_TIMEOUT(RunRecord::countOf(tree.calls(QStringLiteral("sudo")), restart(QStringLiteral("beta"))) >= 1, 30000);

    // Forward ten minutes: the counts stay known. (faketime steps the
    // monotonic clock too, so a larger step back would hold the timers.)
    QVERIFY(clock.setOffset(QStringLiteral("+600")));
    const int before = RunRecord::countOf(tree.calls(QStringLiteral("sudo")), restart(QStringLiteral("beta")));
    QTRY_VERIFY_WITH_TIMEOUT(RunRecord::countOf(tree.calls(QStringLiteral("sudo")), restart(QStringLiteral("beta"))) > before, 30000);
    const QJsonObject forward = frozenAgreeing(clock.process(), tree, QStringLiteral("beta"));
    QVERIFY2(!forward.isEmpty(), "restarts never agreed with the record");

    // Back again after the error, and beta runs: the next check passes, and
    // that is what is shown, at once.
    tree.addProcess(QStringLiteral("4002"), QStringLiteral("/usr/sbin/beta"));
    QVERIFY(clock.setOffset(QStringLiteral("+0")));
    const int psBefore = tree.calls(QStringLiteral("ps")).size();
    QTRY_VERIFY_WITH_TIMEOUT(tree.calls(QStringLiteral("ps")).size() > psBefore + 1, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(row(statusJson(tree), QStringLiteral("beta")).value(QStringLiteral("state")).toString(),
                              QStringLiteral("passed"), 30000);
    int exitCode = -1;
    const QJsonObject back = statusJson(tree, &exitCode);
    const QByteArray metrics = CtlRunner::run(tree, {QStringLiteral("metrics")}).out;
    QVERIFY(clock.process().signal(SIGTERM));
    QCOMPARE(clock.process().waitForExit(), 0);
    QCOMPARE(exitCode, 0);
    bool found = false;
    QCOMPARE(CtlRunner::sampleValue(CtlRunner::parseMetrics(metrics), QStringLiteral("tendwell_program_up"),
                                    QJsonObject{{QStringLiteral("program"), QStringLiteral("beta")},
                                                {QStringLiteral("kind"), QStringLiteral("daemon")}}, found), 1.0);
    QVERIFY(found);
    QVERIFY(!row(back, QStringLiteral("beta")).value(QStringLiteral("restarts")).isNull());
    // Down now: the check record's last verdict, whose error time lies
    // ahead of its check time, still reads as passed.
    const QJsonObject stopped = statusJson(tree);
    QCOMPARE(row(stopped, QStringLiteral("beta")).value(QStringLiteral("state")).toString(), QStringLiteral("passed"));
}

void TestCtlService::statusDuringStartNeverRefusesIt()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    for (int round = 0; round < 15; ++round) {
        // A burst of status calls already under way while the service starts.
        std::vector<std::unique_ptr<GuardedProcess>> calls;
        for (int i = 0; i < 4; ++i) {
            calls.emplace_back(new GuardedProcess);
            calls.back()->setEnvironment(tree.environment());
            calls.back()->start(QStringLiteral(TENDWELLCTL_BINARY), {QStringLiteral("status"), QStringLiteral("--json")});
        }
        ServiceProcess service(tree);
        QVERIFY(service.start());
        for (int i = 0; i < 4; ++i) {
            calls.emplace_back(new GuardedProcess);
            calls.back()->setEnvironment(tree.environment());
            calls.back()->start(QStringLiteral(TENDWELLCTL_BINARY), {QStringLiteral("status")});
        }
        const bool running = service.waitUntilRunning();
        for (const auto& call : calls)
            QVERIFY(call->waitForFinished(30000));
        QVERIFY2(running, service.standardError().constData());
        QVERIFY(service.isRunning());
        QVERIFY(service.signal(SIGTERM));
        QCOMPARE(service.waitForExit(), 0);
        QVERIFY(!service.standardError().contains("already running"));
    }
}

QTEST_GUILESS_MAIN(TestCtlService)
#include "tst_ctlservice.moc"
