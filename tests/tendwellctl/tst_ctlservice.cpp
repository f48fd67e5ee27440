// tendwellctl beside the real service. On the fast clock the service checks
// live, dead and invalid PID files; frozen at a quiet moment, what
// tendwellctl reports must agree with what the stand-in sudo recorded. And
// however often it is called while the service starts, the start never
// refuses itself.

#include "ctlrunner.h"
#include "devicetree.h"
#include "fakeclockservice.h"
#include "runrecord.h"
#include "serviceprocess.h"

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

} // namespace

class TestCtlService : public QObject
{
    Q_OBJECT
private slots:
    void statusAndMetricsAgreeWithRestarts();
    void silencedLogFileGivesUnknownRestarts();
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
            const QString verdict = r.value(QStringLiteral("verdict")).toString();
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
                || (guiRecorded == 0 && gui.value(QStringLiteral("verdict")).toString() != QLatin1String("passed")))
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
    QCOMPARE(invalid.value(QStringLiteral("verdict")).toString(), QStringLiteral("never-checked"));
    QVERIFY(!invalid.value(QStringLiteral("pidError")).isNull());
    bool found = false;
    QCOMPARE(CtlRunner::sampleValue(metrics, QStringLiteral("tendwell_service_up"), QJsonObject(), found), 1.0);
    QVERIFY(found);

    // Every dead daemon comes back; after the next pass all have passed.
    for (const Daemon& d : daemons())
        tree.addProcess(d.pid, QStringLiteral("/usr/sbin/") + d.name);
    QTRY_COMPARE_WITH_TIMEOUT(CtlRunner::run(tree, {QStringLiteral("status")}).exitCode, 0, 30000);
    const QJsonObject after = CtlRunner::json(CtlRunner::run(tree, {QStringLiteral("status"), QStringLiteral("--json")}));
    for (const Daemon& d : daemons())
        QCOMPARE(row(after, d.name).value(QStringLiteral("verdict")).toString(), QStringLiteral("passed"));
    QCOMPARE(service.terminate(), 0);

    // Gone: 3, and no restart count that belongs to no run.
    const CtlRunner::Result stopped = CtlRunner::run(tree, {QStringLiteral("status"), QStringLiteral("--json")});
    QCOMPARE(stopped.exitCode, 3);
    QCOMPARE(CtlRunner::json(stopped).value(QStringLiteral("service")).toObject().value(QStringLiteral("running")).toBool(), false);
    QVERIFY(row(CtlRunner::json(stopped), QStringLiteral("dead")).value(QStringLiteral("restarts")).isNull());
}

void TestCtlService::silencedLogFileGivesUnknownRestarts()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    tree.setConfig(QStringLiteral("IgnoredLogs/tendwell"), QStringLiteral("file"));
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/dead.pid"), "4002\n"));
    ServiceProcess service(tree);
    QVERIFY(service.start());
    QVERIFY(service.waitUntilRunning());
    const QJsonObject status = CtlRunner::json(CtlRunner::run(tree, {QStringLiteral("status"), QStringLiteral("--json")}));
    QVERIFY(service.signal(SIGTERM));
    QCOMPARE(service.waitForExit(), 0);
    QCOMPARE(status.value(QStringLiteral("service")).toObject().value(QStringLiteral("running")).toBool(), true);
    QCOMPARE(status.value(QStringLiteral("service")).toObject().value(QStringLiteral("restartsUnknownReason")).toString(),
             QStringLiteral("log-file-silenced"));
    QVERIFY(row(status, QStringLiteral("dead")).value(QStringLiteral("restarts")).isNull());
}

void TestCtlService::statusDuringStartNeverRefusesIt()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    for (int round = 0; round < 15; ++round) {
        // A burst of status calls already under way while the service starts.
        std::vector<std::unique_ptr<QProcess>> calls;
        for (int i = 0; i < 4; ++i) {
            calls.emplace_back(new QProcess);
            calls.back()->setEnvironment(tree.environment());
            calls.back()->start(QStringLiteral(TENDWELLCTL_BINARY), {QStringLiteral("status"), QStringLiteral("--json")});
        }
        ServiceProcess service(tree);
        QVERIFY(service.start());
        for (int i = 0; i < 4; ++i) {
            calls.emplace_back(new QProcess);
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
