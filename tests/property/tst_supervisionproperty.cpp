// The supervision invariants, searched for by random sequences of steps
// against the real service (see SupervisionRun for the invariants and
// PropertyStep for the steps). Every shrunk counterexample the search
// found is a row of replay(), so it stays found.
//
// TENDWELL_PROPERTY_CASES (default 60) and TENDWELL_PROPERTY_STEPS
// (default 100) size the search; TENDWELL_PROPERTY_SECONDS keeps searching
// with fresh seeds until that many seconds have passed;
// TENDWELL_PROPERTY_SEED repeats one search; TENDWELL_PROPERTY_REPLAY
// replays the steps it holds (as in a row of replay()) in place of a search.

#include "devicemodel.h"
#include "propertystep.h"
#include "supervisionrun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtTest>

#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <iostream>

namespace {

const std::vector<QString> appNames{QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma")};
const std::vector<QString> pidSuffixes{QStringLiteral(".pid"), QStringLiteral(".x.pid"), QStringLiteral(".2.pid")};
const std::vector<int> pids{101, 102, 103, 104, 105};

// Step kinds the search leaves out for what they cost; none is left out
// for a fault of the service.
struct Exclusions
{
    // A hung ps holds a pass for its 30-second wait: too slow to search; a
    // row replays it.
    bool hangingPs = true;
};

QString fileName()
{
    return *rc::gen::elementOf(appNames) + *rc::gen::elementOf(pidSuffixes);
}

template <typename T>
T anyOf(const QList<T>& list)
{
    return *rc::gen::elementOf(std::vector<T>(list.cbegin(), list.cend()));
}

QString existingFile(const DeviceModel& model)
{
    return anyOf(model.files.keys());
}

PropertyStep generateStep(const DeviceModel& model)
{
    const Exclusions excluded;
    const auto pid = [] { return QString::number(*rc::gen::elementOf(pids)); };
    if (!model.serviceUp) {
        // Mostly back soon: a search of a stopped service finds little.
        if (*rc::gen::inRange(0, 3) == 0)
            return {{QStringLiteral("start")}};
    }
    PropertyStep step;
    switch (*rc::gen::weightedElement<int>({{6, 0}, {2, 1}, {2, 2}, {2, 3}, {4, 4}, {3, 5}, {2, 6}, {1, 7},
                                            {1, 8}, {1, 9}, {2, 10}, {8, 11}, {1, 12}, {1, 13}, {1, 14},
                                            {1, 15}})) {
    case 0: {
        const QStringList kinds{QStringLiteral("plain"), QStringLiteral("plain"), QStringLiteral("invalid"),
                                QStringLiteral("private"), QStringLiteral("link"), QStringLiteral("device"),
                                QStringLiteral("fifo")};
        step.words = QStringList{QStringLiteral("write"), fileName(), anyOf(kinds), pid()};
        break;
    }
    case 1:
    case 2:
    case 3:
        if (model.files.isEmpty())
            return {{QStringLiteral("pass")}};
        step.words = QStringList{QStringList{QStringLiteral("remove"), QStringLiteral("rename"),
                                             QStringLiteral("copy")}.at(*rc::gen::inRange(0, 3)),
                                 existingFile(model)};
        if (step.verb() != QLatin1String("remove"))
            step.words << fileName();
        break;
    case 4:
        step.words = QStringList{QStringLiteral("spawn"), pid(), *rc::gen::elementOf(appNames)};
        break;
    case 5:
    case 6:
    case 7:
        if (model.processes.isEmpty())
            return {{QStringLiteral("spawn"), pid(), *rc::gen::elementOf(appNames)}};
        step.words = QStringList{QStringList{QStringLiteral("exit"), QStringLiteral("zombie"),
                                             QStringLiteral("reuse")}.at(*rc::gen::inRange(0, 3)),
                                 QString::number(anyOf(model.processes.keys()))};
        break;
    case 8: {
        QStringList modes{QStringLiteral("normal"), QStringLiteral("normal"), QStringLiteral("failing")};
        if (!excluded.hangingPs)
            modes << QStringLiteral("hanging");
        step.words = QStringList{QStringLiteral("ps"), anyOf(modes)};
        break;
    }
    case 9:
        step.words = QStringList{QStringLiteral("sudo"), *rc::gen::element(QStringLiteral("ok"), QStringLiteral("failing"))};
        break;
    case 10:
        step.words = QStringList{QStringLiteral("churn"), QString::number(*rc::gen::inRange(1, 41))};
        break;
    case 11:
        step.words = QStringList{QStringLiteral("pass")};
        break;
    case 12:
        step.words = QStringList{QStringLiteral("stop")};
        break;
    case 13:
        step.words = QStringList{QStringLiteral("kill")};
        break;
    case 14:
        step.words = QStringList{QStringLiteral("start")};
        break;
    default:
        // Mostly early in the pass; now and then deep in a pass of churned names.
        step.words = QStringList{QStringLiteral("cut"),
                                 *rc::gen::element(QStringLiteral("ps"), QStringLiteral("sudo"), QStringLiteral("write")),
                                 QString::number(*rc::gen::inRange(1, 9) == 1 ? *rc::gen::inRange(9, 121)
                                                                              : *rc::gen::inRange(1, 9))};
        break;
    }
    if (!model.serviceUp && !model.allows(step))
        return {{QStringLiteral("start")}};
    return step;
}

struct StepCommand : rc::state::Command<DeviceModel, SupervisionRun>
{
    PropertyStep step;

    explicit StepCommand(const DeviceModel& model) : step(generateStep(model)) {}

    void checkPreconditions(const DeviceModel& model) const override { RC_PRE(model.allows(step)); }
    void apply(DeviceModel& model) const override { model.apply(step); }
    void run(const DeviceModel& before, SupervisionRun& run) const override
    {
        DeviceModel after = before;
        after.apply(step);
        const QString failure = run.apply(step, after);
        if (!failure.isEmpty()) {
            // Also said here: the shrunk case's own message is all the report
            // keeps, and a failure that does not come again is worth knowing.
            std::cerr << "failed after \"" << step.toText().toStdString() << "\": " << failure.toStdString()
                      << std::endl;
            RC_FAIL(failure.toStdString());
        }
    }
    void show(std::ostream& os) const override { os << step.toText().toStdString(); }
};

int environmentNumber(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

} // namespace

class TestSupervisionProperty : public QObject
{
    Q_OBJECT

private slots:
    void replay_data();
    void replay();
    void search();
};

void TestSupervisionProperty::replay_data()
{
    QTest::addColumn<QString>("steps");

    QTest::newRow("dead daemon restarted and shown failed")
            << "write alpha.pid plain 101; pass; spawn 101 alpha; pass; exit 101; pass";
    QTest::newRow("two PID files of one name: the dead one is shown failed")
            << "spawn 101 alpha; write alpha.pid plain 102; write alpha.x.pid plain 101; pass";
    QTest::newRow("zombie and reused PID count as dead")
            << "spawn 101 alpha; spawn 102 beta; write alpha.pid plain 101; write beta.pid plain 102; pass;"
               " zombie 101; reuse 102; pass";
    QTest::newRow("invalid, device and FIFO PID files are never restarted")
            << "write alpha.pid invalid 101; write beta.pid device 101; write gamma.pid fifo 101; pass; pass";
    QTest::newRow("PID file others cannot read is probed")
            << "write alpha.pid private 101; pass; spawn 101 alpha; pass";
    QTest::newRow("own link to a PID file is followed")
            << "write alpha.pid link 101; pass; spawn 101 alpha; pass";
    QTest::newRow("renamed link keeps its own target")
            << "write alpha.x.pid link 103; rename alpha.x.pid beta.x.pid; spawn 103 beta; write alpha.x.pid link 105; pass";
    QTest::newRow("ps failing restarts every probed daemon")
            << "spawn 101 alpha; write alpha.pid plain 101; pass; ps failing; pass; ps normal; pass";
    QTest::newRow("a hung ps restarts and is not shown passing")
            << "spawn 101 alpha; write alpha.pid plain 101; pass; ps hanging; pass";
    QTest::newRow("failing restarts change nothing else")
            << "write alpha.pid plain 101; sudo failing; pass; pass; sudo ok; spawn 101 alpha; pass";
    QTest::newRow("error time survives stop, kill and start")
            << "write alpha.pid plain 101; pass; stop; start; pass; kill; start; spawn 101 alpha; pass";
    QTest::newRow("error time survives a cut at the restart")
            << "write alpha.pid plain 101; write beta.pid plain 102; cut sudo 2; start; pass";
    QTest::newRow("error time survives a cut at ps")
            << "write alpha.pid plain 101; pass; cut ps 1; start; spawn 101 alpha; pass";
    // Killed right before the first, second... change (write, sync, rename)
    // that passes make to the check-state file: a file rewritten in place by
    // several calls, or an error time written after its restart, shows here.
    QTest::newRow("error time survives a cut at any write of the check-state file")
            << "write alpha.pid plain 101; spawn 102 beta; write beta.pid plain 102; pass; cut write 1; start; pass;"
               " cut write 2; start; pass; cut write 3; start; pass; cut write 4; start; spawn 101 alpha; write gamma.pid plain 103;"
               " cut write 5; start; pass; cut write 7; start; pass";
    QTest::newRow("second start refused beside the running service")
            << "write alpha.pid plain 101; pass; start; pass";
    QTest::newRow("name churn keeps the file within bounds")
            << "churn 40; pass; churn 40; pass; churn 40; pass; churn 40; pass; churn 40; pass;"
               " churn 40; pass; write alpha.pid plain 101; pass";
}

void TestSupervisionProperty::replay()
{
    QFETCH(QString, steps);
    QList<PropertyStep> parsed;
    QString error;
    QVERIFY2(PropertyStep::parse(steps, &parsed, &error), qPrintable(error));
    const QString failure = SupervisionRun::replay(parsed);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestSupervisionProperty::search()
{
    if (qEnvironmentVariableIsSet("TENDWELL_PROPERTY_REPLAY")) {
        QList<PropertyStep> given;
        QString error;
        QVERIFY2(PropertyStep::parse(qEnvironmentVariable("TENDWELL_PROPERTY_REPLAY"), &given, &error),
                 qPrintable(error));
        const QString failure = SupervisionRun::replay(given);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        return;
    }
    const int cases = environmentNumber("TENDWELL_PROPERTY_CASES", 60);
    const int steps = environmentNumber("TENDWELL_PROPERTY_STEPS", 100);
    const int seconds = environmentNumber("TENDWELL_PROPERTY_SECONDS", 0);
    const bool fixedSeed = qEnvironmentVariableIsSet("TENDWELL_PROPERTY_SEED");
    QElapsedTimer budget;
    budget.start();
    do {
        rc::detail::TestParams params;
        params.maxSuccess = cases;
        params.maxSize = steps;
        params.seed = fixedSeed ? qgetenv("TENDWELL_PROPERTY_SEED").toULongLong()
                                : QRandomGenerator::global()->generate64();
        std::cerr << "Supervision property search: TENDWELL_PROPERTY_SEED=" << params.seed
                  << " TENDWELL_PROPERTY_CASES=" << cases << " TENDWELL_PROPERTY_STEPS=" << steps << std::endl;
        const auto property = [] {
            SupervisionRun run;
            QString error;
            if (!run.isValid(&error)) {
                std::cerr << "no device to step: " << error.toStdString() << std::endl;
                RC_FAIL(error.toStdString());
            }
            rc::state::check(DeviceModel(), run, rc::state::gen::execOneOfWithArgs<StepCommand>());
        };
        rc::detail::TestMetadata metadata;
        metadata.id = "supervision";
        metadata.description = "supervision invariants";
        const rc::detail::TestResult result = rc::detail::checkTestable(property, metadata, params);
        rc::detail::printResultMessage(result, std::cerr);
        std::cerr << std::endl;
        QVERIFY2(result.template is<rc::detail::SuccessResult>(),
                 "a counterexample (above, with its seed): add it to replay_data() once it is fixed");
    } while (!fixedSeed && seconds > 0 && budget.elapsed() < qint64(seconds) * 1000);
}

int main(int argc, char** argv)
{
    // Qt Test ends a test function after five minutes; a longer search, or
    // the shrinking of a long counterexample, needs more, and CTest's own
    // timeout still ends one that hangs.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT")) {
        const qint64 seconds = environmentNumber("TENDWELL_PROPERTY_SECONDS", 0) + 1800;
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(seconds * 1000));
    }
    QCoreApplication app(argc, argv);
    TestSupervisionProperty test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_supervisionproperty.moc"
