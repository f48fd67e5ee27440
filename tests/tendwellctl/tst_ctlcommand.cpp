// tendwellctl as a person or a fleet agent runs it, against a device tree
// without a running service: the documented JSON schema, the exit status,
// the metrics as a real parser of the format reads them (also through a
// real node exporter), the version registry, and that it writes nothing.

#include "ctlrunner.h"
#include "devicetree.h"
#include "guardedprocess.h"
#include "runrecord.h"

#include <checkstatefile.h>
#include <runtimestate.h>
#include <versionmanager.h>

#include <QDirIterator>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <unistd.h>

#include <memory>

namespace {

// One row of the fixture. init() turns it into files, and the tests derive from the same row what
// the command has to report, so a row added to daemons() is set up and checked without further
// code.
struct Daemon {
    QString name;
    // Content of the PID file, newline included. The tests trim it before comparing: "5001\n" is
    // reported as "5001".
    QByteArray pidContent;
    // Whether init() enters the PID in the fake process table. It decides what --check finds and
    // has no influence on the recorded verdict.
    bool alive;
    QString verdict;    // what watcher.dat says
};

// The names carry what can break quoting, escaping or table layout: a space, quotes, a percent
// sign with a backslash, a newline, non-ASCII letters, and a section name that is special in an
// INI file. They become file names in init(), so a name must not contain a slash. Each call
// returns a fresh list, which a test may sort.
QList<Daemon> daemons()
{
    return {
        {QStringLiteral("alive"), "5001\n", true, QStringLiteral("passed")},
        {QStringLiteral("dead"), "5002\n", false, QStringLiteral("failed")},
        {QStringLiteral("bad"), "not a pid\n", false, QStringLiteral("invalid")},
        {QStringLiteral("with space"), "5004\n", true, QStringLiteral("passed")},
        {QStringLiteral("it's \"quoted\""), "5005\n", false, QStringLiteral("failed")},
        {QStringLiteral("50%\\off"), "5006\n", true, QStringLiteral("passed")},
        {QStringLiteral("new\nline"), "5007\n", true, QStringLiteral("passed")},
        {QStringLiteral("Grüße"), "5008\n", true, QStringLiteral("never-checked")},
        // The check record keeps this section as "%General".
        {QStringLiteral("general"), "5009\n", true, QStringLiteral("failed")},
    };
}

// Local time without a zone, in the form the check record stores. timesInTheSystemZone() checks
// which offset the command adds when it shows it.
const QString checkTime = QStringLiteral("2026-03-01T10:00:00");
// One second after checkTime. init() writes it as lastErrorDt for the "failed" rows, and it comes
// back as the time of the last restart in both the JSON and the metrics.
const QString errorTime = QStringLiteral("2026-03-01T10:00:01");

// The full label set of a program's metrics. sampleValue() compares whole objects, so a sample
// with one label more or fewer does not match.
QJsonObject labels(const QString& program, const QString& kind = QStringLiteral("daemon"))
{
    return QJsonObject{{QStringLiteral("program"), program}, {QStringLiteral("kind"), kind}};
}

// The schema of "status --json" as the README and the manual page give it.
bool isTimeOrNull(const QJsonValue& value)
{
    // The zone is mandatory: "2026-03-01T10:00:00Z" and "2026-03-01T10:00:00+01:00" match, the
    // bare "2026-03-01T10:00:00" does not. This tests the shape, not whether the date exists in
    // the calendar.
    static const QRegularExpression iso(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)$"));
    // The value of an absent key is Undefined, neither null nor a string, so a nullable time still
    // has to be present in the document.
    return value.isNull() || (value.isString() && iso.match(value.toString()).hasMatch());
}

// Returns an empty string for a conforming document, otherwise the first part that fails: "top
// level", "service" or the program's name. The sizes and the key checks work together: the checks
// find missing or mistyped keys, the sizes find additional ones. A new key in the output therefore
// needs both a new check and a higher count here.
QString schemaError(const QJsonObject& root)
{
    // A missing key has the type Undefined, which is neither the wanted type nor null, so it fails
    // even when nullable is true. QJsonValue knows one number type, which is why integers such as
    // pid are checked as Double.
    const auto is = [](const QJsonObject& o, const char* key, QJsonValue::Type type, bool nullable) {
        const QJsonValue v = o.value(QLatin1String(key));
        return v.type() == type || (nullable && v.isNull());
    };
    // toInt() gives 0 for a missing or non-numeric schema, which differs from 2, so this key needs
    // no separate type check. The time may not be null here, unlike the other times of the
    // document.
    if (root.size() != 7 || root.value(QStringLiteral("schema")).toInt() != 2
            || !is(root, "config", QJsonValue::Object, false)
            || !isTimeOrNull(root.value(QStringLiteral("time"))) || root.value(QStringLiteral("time")).isNull()
            || !is(root, "exitStatus", QJsonValue::Double, false) || !is(root, "service", QJsonValue::Object, false)
            || !is(root, "programs", QJsonValue::Array, false) || !is(root, "unknownNames", QJsonValue::Array, false))
        return QStringLiteral("top level");
    const QJsonObject s = root.value(QStringLiteral("service")).toObject();
    static const QStringList serviceStates{QStringLiteral("running"), QStringLiteral("not-running"), QStringLiteral("unknown")};
    // The state is looked up in a fixed list; a missing state converts to an empty string, which
    // is not in that list and fails as well.
    if (s.size() != 13 || !is(s, "running", QJsonValue::Bool, false) || !is(s, "pid", QJsonValue::Double, true)
            || !isTimeOrNull(s.value(QStringLiteral("checksOverdueSince")))
            || !isTimeOrNull(s.value(QStringLiteral("lastSeen")))
            || !serviceStates.contains(s.value(QStringLiteral("state")).toString())
            || !is(s, "reason", QJsonValue::String, true)
            || !isTimeOrNull(s.value(QStringLiteral("since"))) || !is(s, "version", QJsonValue::String, true)
            || !is(s, "build", QJsonValue::String, true) || !is(s, "logFile", QJsonValue::String, true)
            || !is(s, "restartsUnknownReason", QJsonValue::String, true)
            || !is(s, "stateError", QJsonValue::String, true) || !is(s, "omittedPrograms", QJsonValue::Double, false))
        return QStringLiteral("service");
    static const QStringList states{QStringLiteral("passed"), QStringLiteral("failed"), QStringLiteral("never-checked"),
                                    QStringLiteral("probe-error"), QStringLiteral("invalid")};
    static const QStringList probes{QStringLiteral("running"), QStringLiteral("not-running"), QStringLiteral("skipped")};
    // An array without rows conforms: how many rows there have to be is for the calling test to
    // check.
    for (const QJsonValue& value : root.value(QStringLiteral("programs")).toArray()) {
        const QJsonObject p = value.toObject();
        const QString name = p.value(QStringLiteral("name")).toString();
        // The texts pidProblemDetail and restartMessage are empty rather than null when there is
        // nothing to tell, whereas pidProblem and restartResult are null. A reader of the JSON
        // depends on that difference.
        if (p.size() != 24 || !is(p, "name", QJsonValue::String, false)
                || !is(p, "pidFile", QJsonValue::String, true) || !is(p, "pidProblem", QJsonValue::String, true)
                || !is(p, "pidProblemDetail", QJsonValue::String, false)
                || !is(p, "probeProblem", QJsonValue::String, true) || !is(p, "restartResult", QJsonValue::String, true)
                || !is(p, "restartStatus", QJsonValue::Double, true) || !is(p, "restartMessage", QJsonValue::String, false)
                || !isTimeOrNull(p.value(QStringLiteral("restartEnded")))
                || !is(p, "checkNowPid", QJsonValue::String, true)
                || !QStringList{QStringLiteral("daemon"), QStringLiteral("gui")}.contains(p.value(QStringLiteral("kind")).toString())
                || !is(p, "pidText", QJsonValue::String, true)
                || !is(p, "pid", QJsonValue::Double, true) || !is(p, "pidError", QJsonValue::String, true)
                || !states.contains(p.value(QStringLiteral("state")).toString())
                || !isTimeOrNull(p.value(QStringLiteral("lastCheck"))) || !isTimeOrNull(p.value(QStringLiteral("lastRestart")))
                || !isTimeOrNull(p.value(QStringLiteral("processStart")))
                || !is(p, "restarts", QJsonValue::Double, true) || !is(p, "restartsLastHour", QJsonValue::Double, true)
                || !is(p, "uptimeSeconds", QJsonValue::Double, true)
                || !is(p, "crashLoop", QJsonValue::Bool, false) || !is(p, "stale", QJsonValue::Bool, false)
                || !(p.value(QStringLiteral("checkNow")).isNull() || probes.contains(p.value(QStringLiteral("checkNow")).toString())))
            return QStringLiteral("program %1").arg(name);
    }
    return QString();
}

// The keys as the document writes them, in the order the manual page
// gives: the first of each after from.
bool inDocumentedOrder(const QByteArray& text, const char* from, const QList<QByteArray>& keys)
{
    // Searches the raw bytes because QJsonObject sorts its keys, so the parsed document no longer
    // shows the order written. The text in from moves the start into the wanted object, such as
    // "\"service\": {".
    int at = text.indexOf(from);
    for (const QByteArray& key : keys) {
        // The search begins at the previous key's position. A key that is absent from there on
        // gives -1, which is less than at and fails; so does a key that stands only before the
        // previous one.
        const int next = text.indexOf('"' + key + "\": ", at);
        if (at < 0 || next < at)
            return false;
        at = next;
    }
    // Matters for an empty key list, where the loop has not looked at whether from was found.
    return at >= 0;
}

QMap<QString, QByteArray> fingerprints(const QString& root)
{
    // Keyed by path, so comparing two maps shows created and deleted entries as well as changed
    // ones.
    QMap<QString, QByteArray> prints;
    // Hidden and System are included so that a dot file, a socket or a dangling link left behind
    // would show too.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The stand-ins' own records of their calls.
        if (!path.endsWith(QLatin1String(".calls")))
            prints.insert(path, RunRecord::fingerprint(path));
    }
    return prints;
}

} // namespace

// QtTest calls init() before and cleanup() after each test function, and for a data-driven one
// around each row, so a test may damage its tree without touching the next. The _data functions
// run before init() and have no tree to use.
class TestCtlCommand : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void statusJsonFollowsSchema();
    void statusNamesOneRow();
    void pidFilesOfOneNameSeenApart();
    void statusTextGerman();
    void timesInTheSystemZone();
    void helpAndColour();
    void statusSaysWhatItCannotTell_data();
    void statusSaysWhatItCannotTell();
    void usageErrors_data();
    void usageErrors();
    void metricsReadByRealParser();
    void textfileWrittenWhole();
    void nodeExporterServesTextfile();
    void versions();
    void writesNothingInDeviceTree();

private:
    // Null between tests. Its constructor and destructor also change this process's KELTO_CONFIG
    // and PATH, so its lifetime is that of the test's environment.
    std::unique_ptr<DeviceTree> m_tree;
};

// Fills a fresh tree with a device whose service is down: PID files, a process table, the check
// record and three version entries. The expected exit status 3 in the tests below follows from the
// service not running.
void TestCtlCommand::init()
{
    // The tree has to exist before anything is saved, because it sets KELTO_CONFIG for this
    // process and the version entries saved below land in its versions directory.
    m_tree.reset(new DeviceTree);
    QVERIFY(m_tree->isValid());
    const QString watcher = m_tree->runDir() + QStringLiteral("/watcher.dat");
    for (const Daemon& daemon : daemons()) {
        QVERIFY(DeviceTree::writeFile(m_tree->daemonsDir() + QLatin1Char('/') + daemon.name + QStringLiteral(".pid"),
                                      daemon.pidContent));
        // The process table is keyed by the bare number, so the newline of the PID file is
        // trimmed: "5001\n" becomes the entry 5001.
        if (daemon.alive)
            m_tree->addProcess(QString::fromLatin1(daemon.pidContent.trimmed()), QStringLiteral("/usr/sbin/") + daemon.name);
        // The verdict is expressed through the record's keys: "passed" has lastCheckDt alone,
        // "failed" has lastCheckDt and the later lastErrorDt, and "never-checked" and "invalid"
        // have no section. What separates those two is the content of the PID file.
        if (daemon.verdict != QLatin1String("never-checked") && daemon.verdict != QLatin1String("invalid"))
            QVERIFY(CheckStateFile::save(watcher, daemon.name, QStringLiteral("lastCheckDt"), checkTime));
        if (daemon.verdict == QLatin1String("failed"))
            QVERIFY(CheckStateFile::save(watcher, daemon.name, QStringLiteral("lastErrorDt"), errorTime));
    }
    // A section whose PID file is gone has no row.
    QVERIFY(CheckStateFile::save(watcher, QStringLiteral("removed"), QStringLiteral("lastCheckDt"), checkTime));
    // The GUI has its section and its PID file apart from the daemons: the file lies directly in
    // the run directory, not in daemonsDir(). The tests expect it as one more row of kind "gui".
    QVERIFY(CheckStateFile::save(watcher, QStringLiteral("GUI"), QStringLiteral("lastCheckDt"), checkTime));
    QVERIFY(DeviceTree::writeFile(m_tree->runDir() + QStringLiteral("/orvaneguiwrapper.pid"), "5100\n"));
    m_tree->addProcess(QStringLiteral("5100"), QStringLiteral("/usr/bin/zivudedav --fullscreen"));
    // The service's record names an executable that does not run.
    QVERIFY(VersionManager::saveAppVersion(QStringLiteral("tendwell"), QStringLiteral("4.2.5"), QStringLiteral("abc123"),
                                           m_tree->binDir() + QStringLiteral("/tendwell-never-started")));
    // The three entries serve several tests. The quote, newline and backslash in the last one have
    // to survive the JSON and the metrics labels, and 4.10.0 beside 4.2.5 shows whether versions
    // are compared by number or as text.
    QVERIFY(VersionManager::saveQtVersion());
    QVERIFY(VersionManager::saveAppVersion(QStringLiteral("other \"app\"\n"), QStringLiteral("4.10.0"),
                                           QStringLiteral("b\\1"), QStringLiteral("/usr/bin/other")));
}

void TestCtlCommand::cleanup()
{
    // Destroyed here rather than by the next reset(): that one builds the new tree first, so the
    // new tree would save the old one's environment, and the old destructor would then overwrite
    // the new settings.
    m_tree.reset();
}

// Compares each row of the JSON with the fixture row it comes from, after checking the schema and
// the order of the keys. The run uses --check, so a row holds both the recorded verdict in state
// and the present finding in checkNow, and the two may differ.
void TestCtlCommand::statusJsonFollowsSchema()
{
    const CtlRunner::Result result = CtlRunner::run(*m_tree, {QStringLiteral("status"), QStringLiteral("--json"),
                                                              QStringLiteral("--check")});
    // 3 reports a problem, here the service that is not running. The same number has to appear in
    // the document, checked further down.
    QCOMPARE(result.exitCode, 3);
    const QJsonObject root = CtlRunner::json(result);
    // The command's whole output is part of the message, since the name of the failing section
    // alone would not show which key is wrong.
    QVERIFY2(schemaError(root).isEmpty(), qPrintable(schemaError(root) + QLatin1Char('\n') + result.out));
    QVERIFY(inDocumentedOrder(result.out, "{", {"schema", "time", "exitStatus", "service", "config", "unknownNames", "programs"}));
    QVERIFY(inDocumentedOrder(result.out, "\"service\": {",
                              {"running", "state", "reason", "pid", "since", "checksOverdueSince", "lastSeen", "version",
                               "build", "logFile", "restartsUnknownReason", "stateError", "omittedPrograms"}));
    // These keys are searched from the start of the array on, so it is the first program's row
    // that shows their order.
    QVERIFY(inDocumentedOrder(result.out, "\"programs\": [",
                              {"name", "kind", "state", "pid", "uptimeSeconds", "lastCheck", "restarts", "restartsLastHour",
                               "lastRestart", "crashLoop", "stale", "processStart", "pidText", "pidError", "checkNow",
                               "checkNowPid", "pidFile", "pidProblem", "pidProblemDetail", "probeProblem",
                               "restartResult", "restartStatus", "restartMessage", "restartEnded"}));
    QCOMPARE(root.value(QStringLiteral("exitStatus")).toInt(), 3);
    const QJsonObject service = root.value(QStringLiteral("service")).toObject();
    QCOMPARE(service.value(QStringLiteral("running")).toBool(), false);
    QCOMPARE(service.value(QStringLiteral("version")).toString(), QStringLiteral("4.2.5"));
    QCOMPARE(service.value(QStringLiteral("restartsUnknownReason")).toString(), QStringLiteral("service-not-running"));

    const QJsonArray programs = root.value(QStringLiteral("programs")).toArray();
    // Sorted the way the command orders its daemons, by name without regard to case, so that row i
    // of the output can be compared with entry i.
    QList<Daemon> expected = daemons();
    std::sort(expected.begin(), expected.end(), [](const Daemon& a, const Daemon& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    // One row more than the fixture has, for the GUI: 9 daemons give 10 rows. The "removed"
    // section that init() wrote must not add an eleventh.
    QCOMPARE(programs.size(), expected.size() + 1);
    for (int i = 0; i < expected.size(); ++i) {
        const QJsonObject p = programs.at(i).toObject();
        const Daemon& d = expected.at(i);
        QCOMPARE(p.value(QStringLiteral("name")).toString(), d.name);
        QCOMPARE(p.value(QStringLiteral("state")).toString(), d.verdict);
        // Null stands for unknown. A 0 would claim that the service had counted and found no
        // restart.
        QCOMPARE(p.value(QStringLiteral("restarts")).isNull(), true);
        // The service is down: every verdict is its last known one.
        const bool checked = d.verdict != QLatin1String("never-checked") && d.verdict != QLatin1String("invalid");
        QCOMPARE(p.value(QStringLiteral("stale")).toBool(), checked);
        QCOMPARE(p.value(QStringLiteral("lastCheck")).isNull(), !checked);
        // The last restart comes from lastErrorDt, which init() writes for the "failed" rows
        // alone.
        QCOMPARE(p.value(QStringLiteral("lastRestart")).isNull(), d.verdict != QLatin1String("failed"));
        const bool valid = d.name != QLatin1String("bad");
        QCOMPARE(p.value(QStringLiteral("pid")).isNull(), !valid);
        QCOMPARE(p.value(QStringLiteral("pidError")).isNull(), valid);
        QCOMPARE(p.value(QStringLiteral("pidFile")).toString(), d.name + QStringLiteral(".pid"));
        // The down view words the file as the service publishes it.
        QCOMPARE(p.value(QStringLiteral("pidProblem")).toString(), valid ? QString() : QStringLiteral("invalid-pid-text"));
        // toString() turns null into an empty string, so these comparisons do not tell the two
        // apart; schemaError() has already checked the types.
        QCOMPARE(p.value(QStringLiteral("pidProblemDetail")).toString(), valid ? QString() : QStringLiteral("not a pid"));
        QCOMPARE(p.value(QStringLiteral("pidText")).toString(), QString::fromUtf8(d.pidContent.trimmed()));
        // For "bad" the check that pid is null has to do: toInt() would make 0 of both sides and
        // compare equal without proving anything.
        if (valid)
            QCOMPARE(p.value(QStringLiteral("pid")).toInt(), d.pidContent.trimmed().toInt());
        // Three outcomes: "bad" has no number to ask ps about and is skipped, "alive" has an entry
        // in the process table and is running, "dead" has a valid PID without an entry and is not
        // running.
        QCOMPARE(p.value(QStringLiteral("checkNow")).toString(),
                 !valid ? QStringLiteral("skipped") : d.alive ? QStringLiteral("running") : QStringLiteral("not-running"));
    }
    // The GUI follows the sorted daemons instead of being sorted among them; "general" and "Grüße"
    // would otherwise be its neighbours.
    const QJsonObject gui = programs.last().toObject();
    QCOMPARE(gui.value(QStringLiteral("name")).toString(), QStringLiteral("GUI"));
    QCOMPARE(gui.value(QStringLiteral("kind")).toString(), QStringLiteral("gui"));
    QCOMPARE(gui.value(QStringLiteral("state")).toString(), QStringLiteral("passed"));
    QCOMPARE(gui.value(QStringLiteral("checkNow")).toString(), QStringLiteral("running"));
    // --check asks ps exactly as the service does, and restarts nothing.
    QVERIFY(m_tree->calls(QStringLiteral("ps")).contains(QStringList{QStringLiteral("-fp"), QStringLiteral("5002")}));
    QVERIFY(m_tree->calls(QStringLiteral("sudo")).isEmpty());
}

void TestCtlCommand::pidFilesOfOneNameSeenApart()
{
    // twin.pid names a dead process, twin.x.pid a live one whose ps line
    // holds the name: each row stands for its own file, now as well.
    QVERIFY(DeviceTree::writeFile(m_tree->daemonsDir() + QStringLiteral("/twin.pid"), "5201\n"));
    // The name of a row ends at the first dot of its file name, so twin.pid and twin.x.pid both
    // show as "twin". Asking for "twin" has to return both.
    QVERIFY(DeviceTree::writeFile(m_tree->daemonsDir() + QStringLiteral("/twin.x.pid"), "5202\n"));
    m_tree->addProcess(QStringLiteral("5202"), QStringLiteral("/usr/sbin/twind"));
    const CtlRunner::Result result = CtlRunner::run(*m_tree, {QStringLiteral("status"), QStringLiteral("twin"),
                                                              QStringLiteral("--json"), QStringLiteral("--check")});
    const QJsonArray programs = CtlRunner::json(result).value(QStringLiteral("programs")).toArray();
    QCOMPARE(programs.size(), 2);
    // Keyed by the file, the one thing that tells the rows apart, so the test does not depend on
    // their order.
    QMap<QString, QString> now;
    for (const QJsonValue& value : programs) {
        const QJsonObject p = value.toObject();
        QCOMPARE(p.value(QStringLiteral("name")).toString(), QStringLiteral("twin"));
        now.insert(p.value(QStringLiteral("pidFile")).toString(), p.value(QStringLiteral("checkNow")).toString());
    }
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // commas of the initializer.
    QCOMPARE(now, (QMap<QString, QString>{{QStringLiteral("twin.pid"), QStringLiteral("not-running")},
                                          {QStringLiteral("twin.x.pid"), QStringLiteral("running")}}));
    const CtlRunner::Result text = CtlRunner::run(*m_tree, {QStringLiteral("status"), QStringLiteral("twin")});
    // The text view adds the file name in parentheses, since two rows named "twin" could not be
    // told apart otherwise.
    QVERIFY2(text.out.contains("\ntwin (twin.pid) ") && text.out.contains("\ntwin (twin.x.pid) "), text.out.constData());
}

void TestCtlCommand::statusNamesOneRow()
{
    // The name is passed with a real newline. No shell is involved, so it reaches the command as
    // one unchanged argument.
    const CtlRunner::Result result = CtlRunner::run(*m_tree, {QStringLiteral("status"), QStringLiteral("--json"),
                                                              QStringLiteral("new\nline")});
    const QJsonArray programs = CtlRunner::json(result).value(QStringLiteral("programs")).toArray();
    QCOMPARE(programs.size(), 1);
    QCOMPARE(programs.first().toObject().value(QStringLiteral("name")).toString(), QStringLiteral("new\nline"));
    // Without --check nothing is run.
    QVERIFY(m_tree->calls(QStringLiteral("ps")).isEmpty());

    const CtlRunner::Result text = CtlRunner::run(*m_tree, {QStringLiteral("status")});
    QCOMPARE(text.exitCode, 3);
    // The table writes the newline as a backslash and an "n", which keeps the row on one line.
    QVERIFY2(text.out.contains("new\\nline "), text.out.constData());
    QVERIFY(text.out.contains("Service: not running"));

    // A name with no row is no empty table: a message and status 4.
    const CtlRunner::Result unknown = CtlRunner::run(*m_tree, {QStringLiteral("status"), QStringLiteral("alive"),
                                                               QStringLiteral("nosuch")});
    // One unknown name is enough for 4, even though "alive" has a row, and 4 takes precedence over
    // the 3 for the service that is down.
    QCOMPARE(unknown.exitCode, 4);
    QVERIFY2(unknown.err.contains("no such program: nosuch"), unknown.err.constData());
    const QJsonObject unknownJson = CtlRunner::json(CtlRunner::run(*m_tree, {QStringLiteral("status"), QStringLiteral("--json"),
                                                                             QStringLiteral("nosuch")}));
    // In JSON the unknown names are data, so a program can read them without parsing the message
    // on standard error.
    QCOMPARE(unknownJson.value(QStringLiteral("unknownNames")).toArray(), QJsonArray{QStringLiteral("nosuch")});
    QCOMPARE(unknownJson.value(QStringLiteral("exitStatus")).toInt(), 4);
    // --quiet: the status alone.
    const CtlRunner::Result quiet = CtlRunner::run(*m_tree, {QStringLiteral("status"), QStringLiteral("--quiet"),
                                                             QStringLiteral("nosuch")});
    QCOMPARE(quiet.exitCode, 4);
    QVERIFY(quiet.out.isEmpty());
    // Even the message about the unknown name is left out; the caller has the exit status to go
    // by.
    QVERIFY(quiet.err.isEmpty());
}

// Runs the same query under several values of TZ and compares the times as strings, offset
// included. "dead" is used because it has both a check time and a restart time.
void TestCtlCommand::timesInTheSystemZone()
{
    // The caller's TZ moves nothing: the check record's local times are
    // the system's, and so are the times shown.
    const QByteArray plain = CtlRunner::run(*m_tree, {QStringLiteral("status"), QStringLiteral("--json"), QStringLiteral("dead")}).out;
    // One zone far ahead of UTC, one with an offset that is not a whole hour, and one POSIX rule
    // that needs no zone database.
    for (const char* zone : {"Pacific/Kiritimati", "America/St_Johns", "UTC0"}) {
        QStringList environment = m_tree->environment();
        // An inherited TZ entry is blanked first, so that the one appended below is the sole
        // setting of the variable.
        environment.replaceInStrings(QRegularExpression(QStringLiteral("^TZ=.*")), QString());
        environment << QStringLiteral("TZ=%1").arg(QLatin1String(zone));
        const QJsonObject other = CtlRunner::json(CtlRunner::run(environment, {QStringLiteral("status"), QStringLiteral("--json"),
                                                                               QStringLiteral("dead")}));
        const QJsonObject p = other.value(QStringLiteral("programs")).toArray().first().toObject();
        const QJsonObject q = QJsonDocument::fromJson(plain).object().value(QStringLiteral("programs")).toArray().first().toObject();
        QCOMPARE(p.value(QStringLiteral("lastCheck")), q.value(QStringLiteral("lastCheck")));
        QCOMPARE(p.value(QStringLiteral("lastRestart")), q.value(QStringLiteral("lastRestart")));
    }
    // The expected text is built from the record's local time and the offset valid on that date.
    // Qt writes an offset for times that carry a fixed one and none for plain local times, hence
    // the conversion: at one hour ahead of UTC the result is "2026-03-01T10:00:00+01:00".
    const QDateTime local = QDateTime::fromString(checkTime, Qt::ISODate);
    const QJsonObject q = QJsonDocument::fromJson(plain).object().value(QStringLiteral("programs")).toArray().first().toObject();
    QCOMPARE(q.value(QStringLiteral("lastCheck")).toString(),
             local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate));
}

// The ways in which a row of the test below spoils the tree before the command runs.
enum Untold { ForeignRunDirectory, ForeignStateFile, MissingConfiguration };
// Needed for using the enum as the type of a test data column and fetching it again.
Q_DECLARE_METATYPE(Untold)

void TestCtlCommand::statusSaysWhatItCannotTell_data()
{
    // The rows are built before init() has made a tree, so the expected text holds %1 and the test
    // fills in the root later.
    QTest::addColumn<Untold>("setup");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");   // in the text, with the tree's root for %1
    // Another user who owns the run directory has moved the service's
    // state aside: "not running" would be his word.
    QTest::newRow("run directory of another user, state moved aside") << ForeignRunDirectory << 4
            << QStringLiteral("Service: unknown (runtime state not trusted: %1/work/run/tendwell: %1/work/run belongs to");
    // ...or put a state of his own there, naming a process of his.
    QTest::newRow("state directory and file of another user") << ForeignStateFile << 4
            << QStringLiteral("%1/work/run/tendwell: %1/work/run/tendwell belongs to");
    // A missing configuration does not make the state of the service unknown: it stays "not
    // running" with status 3, and the text adds the remark about the built-in paths.
    QTest::newRow("configuration missing") << MissingConfiguration << 3
            << QStringLiteral("Configuration: %1/orvaneV4.conf is missing; the built-in paths are used.");
}

void TestCtlCommand::statusSaysWhatItCannotTell()
{
    QFETCH(Untold, setup);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    // chown takes plain numbers, so no account with this ID has to exist. It has to differ from
    // root and from the user running the test, whose state is believed.
    const uid_t stranger = 54321;
    const QByteArray runDir = QFile::encodeName(m_tree->runDir());
    if (setup == MissingConfiguration) {
        QVERIFY(QFile::remove(m_tree->configPath()));
    } else {
        // Giving a file away takes root, so the two ownership rows are skipped for other users,
        // while the configuration row, handled above, runs for anyone.
        if (::geteuid() != 0)
            QSKIP("needs to give files to another user");
        if (setup == ForeignRunDirectory) {
            QCOMPARE(::chown(runDir.constData(), stranger, stranger), 0);
        } else {
            // A state that reads well, of his writing: the service would
            // be "not running" by the word of the process it names.
            RuntimeState state;
            // A live process, but this test and not the service: neither the start time nor the
            // executable written here fits it. Judged by its content, the state would mean a
            // service that is gone, so the answer "unknown" can only come from the ownership.
            state.pid = ::getpid();
            state.startTicks = 1;
            state.executable = QStringLiteral("/usr/sbin/tendwell");
            state.runDirectory = RuntimeState::runDirectoryKey(m_tree->runDir());
            const QString stateDir = m_tree->runDir() + QStringLiteral("/tendwell");
            QVERIFY(QDir().mkdir(stateDir));
            QVERIFY(DeviceTree::writeFile(stateDir + QStringLiteral("/state.json"), state.serialize()));
            // Both the directory and the file change hands; the expected message names the
            // directory.
            for (const QString& path : {stateDir, stateDir + QStringLiteral("/state.json")})
                QCOMPARE(::chown(QFile::encodeName(path).constData(), stranger, stranger), 0);
        }
    }
    const CtlRunner::Result result = CtlRunner::run(*m_tree, {QStringLiteral("status")});
    QCOMPARE(result.exitCode, exitCode);
    // arg() replaces each occurrence of %1, which matters for the row that names the root twice.
    QVERIFY2(result.out.contains(said.arg(m_tree->root()).toUtf8()), result.out.constData());
    const QJsonObject json = CtlRunner::json(CtlRunner::run(*m_tree, {QStringLiteral("status"), QStringLiteral("--json")}));
    QCOMPARE(json.value(QStringLiteral("config")).toObject().value(QStringLiteral("missing")).toBool(),
             setup == MissingConfiguration);
    // Status 4 and the state "unknown" go together: the command says it cannot tell instead of
    // reporting the service as down.
    QCOMPARE(json.value(QStringLiteral("service")).toObject().value(QStringLiteral("state")).toString(),
             exitCode == 4 ? QStringLiteral("unknown") : QStringLiteral("not-running"));
}

void TestCtlCommand::helpAndColour()
{
    // Asking for help is a success with status 0, although the service in this tree is down.
    const CtlRunner::Result all = CtlRunner::run(*m_tree, {QStringLiteral("help")});
    QCOMPARE(all.exitCode, 0);
    for (const char* synopsis : {"tendwellctl status [", "tendwellctl versions [--json] [--quiet] [APPLICATION]",
                                 "tendwellctl metrics [", "tendwellctl help ["})
        QVERIFY2(all.out.contains(synopsis), synopsis);
    const CtlRunner::Result one = CtlRunner::run(*m_tree, {QStringLiteral("help"), QStringLiteral("metrics")});
    QVERIFY(one.out.startsWith("tendwellctl metrics ["));
    QVERIFY(!one.out.contains("tendwellctl status"));
    // Both ways of asking for a command's help have to give the same bytes.
    QCOMPARE(CtlRunner::run(*m_tree, {QStringLiteral("metrics"), QStringLiteral("--help")}).out, one.out);

    // Piped: no colour, no symbols.
    const CtlRunner::Result piped = CtlRunner::run(*m_tree, {QStringLiteral("status")});
    // Looks for the escape character that starts each colour sequence, and below for the UTF-8
    // bytes of the filled circle.
    QVERIFY(!piped.out.contains('\033'));
    QVERIFY(!piped.out.contains("\xe2\x97\x8f"));
    // On a terminal (script(1) gives one): colour and symbols, unless
    // NO_COLOR or --no-color.
    const QString script = QStringLiteral("/usr/bin/script");
    // The checks on piped output have run by now; the skip affects the terminal part alone.
    if (!QFileInfo(script).isExecutable())
        QSKIP("script(1) is not installed");
    // Runs the status under script(1), which gives the command a pseudo-terminal as its output.
    // The copy that script keeps goes to /dev/null, and what the command prints arrives on the
    // standard output read here.
    const auto onTerminal = [&](const QStringList& extraEnvironment, const QString& options) {
        GuardedProcess process;
        process.setEnvironment(m_tree->environment() + extraEnvironment);
        process.start(script, {QStringLiteral("-qec"), QStringLiteral("%1 status %2").arg(QStringLiteral(TENDWELLCTL_BINARY), options),
                               QStringLiteral("/dev/null")});
        process.waitForFinished(30000);
        return process.readAllStandardOutput();
    };
    // The service is down: its rows are last known, symbols without a
    // colour, none of them green.
    const QByteArray down = onTerminal({QStringLiteral("TERM=xterm")}, QString());
    // The bytes are a dotted circle, the symbol of a last known row; the sequences ending in 32m
    // and 31m switch to green and red.
    QVERIFY2(down.contains("\xe2\x97\x8c") && !down.contains("\033[32m") && !down.contains("\033[31m"), down.constData());
    QVERIFY2(down.contains("LAST KNOWN"), down.constData());
    // The dotted circle was just seen in the plain terminal run, so its absence in the next three
    // shows that the variable or the option took effect.
    QVERIFY(!onTerminal({QStringLiteral("NO_COLOR=1")}, QString()).contains("\xe2\x97\x8c"));
    QVERIFY(!onTerminal({QStringLiteral("TERM=dumb")}, QString()).contains("\xe2\x97\x8c"));
    QVERIFY(!onTerminal(QStringList(), QStringLiteral("--no-color")).contains("\xe2\x97\x8c"));
}

void TestCtlCommand::statusTextGerman()
{
    // Both settings are needed: the tree's own translations directory is empty, so the path has to
    // lead to the built translations. They are written before the command starts, which reads them
    // from the configuration file.
    m_tree->setConfig(QStringLiteral("locale"), QStringLiteral("de_DE"));
    m_tree->setConfig(QStringLiteral("translationsPath"), QStringLiteral(SERVICE_QM_DIR));
    const CtlRunner::Result result = CtlRunner::run(*m_tree, {QStringLiteral("status")});
    QCOMPARE(result.exitCode, 3);
    // The umlauts are given as UTF-8 bytes, so the comparison does not depend on the encoding the
    // compiler assumes for the source.
    QVERIFY2(result.out.contains("Dienst: l\xc3\xa4uft nicht"), result.out.constData());
    // The down view words a PID file's problem as the running view does.
    QVERIFY2(result.out.contains("\nbad: ung\xc3\xbcltiger PID-Text \"not a pid\"\n"), result.out.constData());
    // Errors in the arguments have to be translated as well, not just the output of a command that
    // ran.
    const CtlRunner::Result usage = CtlRunner::run(*m_tree, {QStringLiteral("nonsense")});
    QVERIFY2(usage.err.contains("Unbekannter Befehl"), usage.err.constData());
    // Qt's own texts are never mixed in: one language per output.
    const CtlRunner::Result option = CtlRunner::run(*m_tree, {QStringLiteral("status"), QStringLiteral("--force")});
    QVERIFY2(option.err.contains("Unbekannte Option") && !option.err.contains("Unknown option"), option.err.constData());
    const CtlRunner::Result help = CtlRunner::run(*m_tree, {QStringLiteral("--help")});
    QVERIFY2(help.out.contains("Aufruf:") && !help.out.contains("Usage:"), help.out.constData());
}

// Each row has to end with status 1, nothing on standard output and a message on standard error.
// The last row has valid arguments; its fault lies in the environment that usageErrors() sets up.
void TestCtlCommand::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no command") << QStringList();
    QTest::newRow("unknown command") << QStringList{QStringLiteral("restart")};
    QTest::newRow("unknown option") << QStringList{QStringLiteral("status"), QStringLiteral("--force")};
    QTest::newRow("--check outside status") << QStringList{QStringLiteral("versions"), QStringLiteral("--check")};
    QTest::newRow("--textfile outside metrics") << QStringList{QStringLiteral("status"), QStringLiteral("--textfile"),
                                                              QStringLiteral("/tmp")};
    QTest::newRow("metrics with an argument") << QStringList{QStringLiteral("metrics"), QStringLiteral("x")};
    QTest::newRow("two applications") << QStringList{QStringLiteral("versions"), QStringLiteral("a"), QStringLiteral("b")};
    QTest::newRow("configuration is a directory") << QStringList{QStringLiteral("status")};
}

void TestCtlCommand::usageErrors()
{
    QFETCH(QStringList, arguments);
    QStringList environment = m_tree->environment();
    // The row is recognized by the start of its tag. If that tag were renamed, the row would be a
    // plain valid status and end with 3 instead of 1.
    if (QString::fromLatin1(QTest::currentDataTag()).startsWith(QLatin1String("configuration"))) {
        // Points KELTO_CONFIG at an existing directory, which cannot be read as a configuration
        // file. This differs from a missing file, which statusSaysWhatItCannotTell() expects to be
        // reported while the command goes on.
        environment.replaceInStrings(QRegularExpression(QStringLiteral("^KELTO_CONFIG=.*")),
                                     QStringLiteral("KELTO_CONFIG=") + m_tree->workDir());
    }
    const CtlRunner::Result result = CtlRunner::run(environment, arguments);
    QCOMPARE(result.exitCode, 1);
    QVERIFY(result.out.isEmpty());
    QVERIFY(result.err.startsWith("tendwellctl: "));
}

// Reads the metrics through a Python parser instead of comparing text, so quoting and escaping are
// judged by an independent reader of the format.
void TestCtlCommand::metricsReadByRealParser()
{
    const CtlRunner::Result result = CtlRunner::run(*m_tree, {QStringLiteral("metrics")});
    // The service is down in this tree: that is in the metrics, not the status.
    QCOMPARE(result.exitCode, 0);
    QByteArray error;
    const QJsonArray families = CtlRunner::parseMetrics(result.out, &error);
    // An empty array means that the parser refused the text; its own error is then the failure
    // message.
    QVERIFY2(!families.isEmpty(), error.constData());
    bool found = false;
    QCOMPARE(CtlRunner::sampleValue(families, QStringLiteral("tendwell_service_up"), QJsonObject(), found), 0.0);
    // sampleValue() returns 0 for a missing sample too, so the comparison with 0.0 proves
    // something only together with found.
    QVERIFY(found);
    // The metrics carry times as seconds since the epoch, so the two fixture times are converted
    // before the loop compares them.
    const double check = RunRecord::isoSeconds(checkTime);
    const double error1 = RunRecord::isoSeconds(errorTime);
    for (const Daemon& d : daemons()) {
        const QJsonObject l = labels(d.name);
        const QByteArray what = d.name.toUtf8();
        // The service is down: nothing says the program is up now.
        CtlRunner::sampleValue(families, QStringLiteral("tendwell_program_up"), l, found);
        QVERIFY2(!found, what);
        const bool checked = d.verdict != QLatin1String("never-checked") && d.verdict != QLatin1String("invalid");
        const double last = CtlRunner::sampleValue(families, QStringLiteral("tendwell_program_last_check_timestamp_seconds"), l, found);
        // found is overwritten by each sampleValue() call and has to be read before the next one.
        // The sample is left out for a program that was not checked, instead of carrying 0, which
        // would read as a date in 1970.
        QVERIFY2(found == checked, what);
        if (found)
            QCOMPARE(last, check);
        const double restart = CtlRunner::sampleValue(families, QStringLiteral("tendwell_program_last_restart_timestamp_seconds"), l, found);
        QVERIFY2(found == (d.verdict == QLatin1String("failed")), what);
        if (found)
            QCOMPARE(restart, error1);
        // Unknown while the service does not run: no counter rather than 0.
        CtlRunner::sampleValue(families, QStringLiteral("tendwell_program_restarts_total"), l, found);
        QVERIFY(!found);
    }
    // The GUI has its own kind label; with the default "daemon" the lookup would miss it whether
    // or not the sample existed.
    CtlRunner::sampleValue(families, QStringLiteral("tendwell_program_up"), labels(QStringLiteral("GUI"), QStringLiteral("gui")), found);
    QVERIFY(!found);
    // The labels as they have to look after parsing: the quote, newline and backslash that init()
    // saved, with the escaping of the format undone.
    const QJsonObject other{{QStringLiteral("application"), QStringLiteral("other \"app\"\n")},
                            {QStringLiteral("version"), QStringLiteral("4.10.0")},
                            {QStringLiteral("build"), QStringLiteral("b\\1")}};
    // The information is in the labels and the sample's value is a constant 1.
    QCOMPARE(CtlRunner::sampleValue(families, QStringLiteral("tendwell_version_info"), other, found), 1.0);
    QVERIFY(found);
    // The Qt entry has no build. The label is still present with an empty value, and the lookup
    // needs it because label sets are compared whole.
    const QJsonObject qt{{QStringLiteral("application"), QStringLiteral("Qt")},
                         {QStringLiteral("version"), QString::fromLatin1(qVersion())},
                         {QStringLiteral("build"), QString()}};
    CtlRunner::sampleValue(families, QStringLiteral("tendwell_version_info"), qt, found);
    QVERIFY(found);
}

// Checks that --textfile leaves exactly one complete, readable file in the collector's directory,
// with the content that a plain "metrics" prints.
void TestCtlCommand::textfileWrittenWhole()
{
    QTemporaryDir collector;
    // The service of this tree does not run: a problem, which the metrics
    // hold and the status's exit says, while writing them succeeds.
    QCOMPARE(CtlRunner::run(*m_tree, {QStringLiteral("status")}).exitCode, 3);
    const CtlRunner::Result result = CtlRunner::run(*m_tree, {QStringLiteral("metrics"), QStringLiteral("--textfile"),
                                                              collector.path()});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.out.isEmpty());
    const CtlRunner::Result printed = CtlRunner::run(*m_tree, {QStringLiteral("metrics")});
    // The two outputs come from separate runs, so this also requires that the metrics of an
    // unchanged tree hold nothing that varies between runs, such as the current time.
    QCOMPARE(DeviceTree::readFile(collector.filePath(QStringLiteral("tendwell.prom"))), printed.out);
    QVERIFY2(printed.out.contains("\ntendwell_service_up 0\n"), printed.out.constData());
    // Hidden entries are listed as well, so a temporary file left over from writing would show.
    QCOMPARE(QDir(collector.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("tendwell.prom")});
    // The collector may run as another user than the one writing the file, so others need to be
    // able to read it.
    QCOMPARE(QFileInfo(collector.filePath(QStringLiteral("tendwell.prom"))).permissions() & QFile::ReadOther,
             QFile::ReadOther);

    // A directory that does not exist is an error: status 1, with the target file named in the
    // message.
    const CtlRunner::Result missing = CtlRunner::run(*m_tree, {QStringLiteral("metrics"), QStringLiteral("--textfile"),
                                                               collector.filePath(QStringLiteral("missing"))});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY(missing.err.contains("tendwell.prom"));
}

// Takes the file the whole way: written by the command, served by a real node exporter over HTTP,
// and parsed again. The test is skipped where the exporter is not installed.
void TestCtlCommand::nodeExporterServesTextfile()
{
    const QString exporter = QStringLiteral("/usr/bin/prometheus-node-exporter");
    if (!QFileInfo(exporter).isExecutable())
        QSKIP("prometheus-node-exporter is not installed");
    QTemporaryDir collector;
    QCOMPARE(CtlRunner::run(*m_tree, {QStringLiteral("metrics"), QStringLiteral("--textfile"), collector.path()}).exitCode, 0);

    QTcpServer probe;
    // Port 0 lets the system choose a free port. The server is closed again so that the exporter
    // can listen on that number.
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    GuardedProcess node;
    // Merged so that the exporter's own log is at hand as the failure message below.
    node.setProcessChannelMode(QProcess::MergedChannels);
    node.start(exporter, {QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port),
                          QStringLiteral("--collector.disable-defaults"), QStringLiteral("--collector.textfile"),
                          QStringLiteral("--collector.textfile.directory=%1").arg(collector.path())});
    QVERIFY(node.waitForStarted(10000));
    QByteArray body;
    QElapsedTimer waited;
    waited.start();
    // The exporter may need a moment before it listens, so the request is repeated for up to 20
    // seconds, and given up at once when the process has ended.
    while (body.isEmpty() && waited.elapsed() < 20000 && node.state() == QProcess::Running) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(1000)) {
            // With HTTP/1.0 the server closes the connection after its answer. That ends the
            // reading loop below, which would otherwise wait out its 5 seconds.
            socket.write("GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
            while (socket.waitForReadyRead(5000))
                body += socket.readAll();
            body += socket.readAll();
            const int headerEnd = body.indexOf("\r\n\r\n");
            // Keeps what follows the blank line, skipping the four bytes of "\r\n\r\n". Any status
            // but 200 empties the body, which leads to another attempt.
            body = body.startsWith("HTTP/1.0 200") || body.startsWith("HTTP/1.1 200") ? body.mid(headerEnd + 4) : QByteArray();
        }
        if (body.isEmpty())
            QTest::qWait(200);
    }
    // Stopped before the body is judged, so the log printed on a failure includes the exporter's
    // last words.
    node.terminate();
    QVERIFY(node.waitForFinished(10000));
    QVERIFY2(!body.isEmpty(), node.readAll().constData());

    QByteArray error;
    const QJsonArray families = CtlRunner::parseMetrics(body, &error);
    QVERIFY2(!families.isEmpty(), error.constData());
    bool found = false;
    // 0 is the exporter's own statement that it read the textfile without an error; found again
    // guards against a missing sample.
    QCOMPARE(CtlRunner::sampleValue(families, QStringLiteral("node_textfile_scrape_error"), QJsonObject(), found), 0.0);
    QVERIFY(found);
    CtlRunner::sampleValue(families, QStringLiteral("tendwell_service_up"), QJsonObject(), found);
    QVERIFY(found);
    for (const Daemon& d : daemons()) {
        CtlRunner::sampleValue(families, QStringLiteral("tendwell_program_last_check_timestamp_seconds"), labels(d.name), found);
        // The same rule as in metricsReadByRealParser(): a check time exists for the verdicts
        // "passed" and "failed". It has to hold for the difficult names after the exporter has
        // written them out again.
        QVERIFY2(found == (d.verdict == QLatin1String("passed") || d.verdict == QLatin1String("failed")),
                 d.name.toUtf8().constData());
    }
}

// Takes the registry through its states in one tree: complete, with a broken entry, empty, and
// without its directory. The steps build on each other, so their order matters.
void TestCtlCommand::versions()
{
    const CtlRunner::Result json = CtlRunner::run(*m_tree, {QStringLiteral("versions"), QStringLiteral("--json")});
    QCOMPARE(json.exitCode, 0);
    const QJsonObject root = CtlRunner::json(json);
    QCOMPARE(root.value(QStringLiteral("complete")).toBool(), true);
    // Compared by number, 4.10.0 is newer than 4.2.5; compared as text it would be older. The Qt
    // entry does not take part, since its higher version would win.
    QCOMPARE(root.value(QStringLiteral("newest")).toString(), QStringLiteral("4.10.0"));
    QStringList applications;
    for (const QJsonValue& entry : root.value(QStringLiteral("versions")).toArray())
        applications << entry.toObject().value(QStringLiteral("application")).toString();
    // The reader's order: by application name.
    QCOMPARE(applications, (QStringList{QStringLiteral("Qt"), QStringLiteral("other \"app\"\n"), QStringLiteral("tendwell")}));

    const CtlRunner::Result one = CtlRunner::run(*m_tree, {QStringLiteral("versions"), QStringLiteral("Qt")});
    // Two lines, so the other two entries are not listed.
    QCOMPARE(one.out.count('\n'), 2);
    QVERIFY(one.out.contains(qVersion()));

    // A broken entry is named; the entries after it are still read.
    const QString broken = m_tree->versionsDir() + QStringLiteral("/b.ver");
    // JSON that breaks off after a key, as an interrupted write would leave it.
    QVERIFY(DeviceTree::writeFile(broken, "{\"version\":"));
    const QJsonObject partial = CtlRunner::json(CtlRunner::run(*m_tree, {QStringLiteral("versions"), QStringLiteral("--json")}));
    QCOMPARE(partial.value(QStringLiteral("complete")).toBool(), false);
    // The three good entries are still delivered and the newest is still known; complete and
    // unreadable tell the reader that something is missing.
    QCOMPARE(partial.value(QStringLiteral("versions")).toArray().size(), 3);
    QCOMPARE(partial.value(QStringLiteral("newest")).toString(), QStringLiteral("4.10.0"));
    QCOMPARE(partial.value(QStringLiteral("unreadable")).toArray(), QJsonArray{broken});
    const CtlRunner::Result text = CtlRunner::run(*m_tree, {QStringLiteral("versions")});
    QVERIFY2(text.out.contains("Unreadable entry: " + broken.toUtf8()) && text.out.contains("tendwell"), text.out.constData());

    // A name that is not there is said so, whatever else is there.
    const CtlRunner::Result missing = CtlRunner::run(*m_tree, {QStringLiteral("versions"), QStringLiteral("nosuchapp")});
    // The status is 4 for a name without an entry, as it is for an unknown program in "status".
    QCOMPARE(missing.exitCode, 4);
    QVERIFY2(missing.err.contains("no entry for nosuchapp in the registry"), missing.err.constData());
    QVERIFY(!missing.out.contains("empty"));

    // An empty registry is complete, not unreadable; the registry's own
    // listing says false for it, the command tells it apart.
    for (const QString& file : QDir(m_tree->versionsDir()).entryList(QDir::Files))
        QVERIFY(QFile::remove(m_tree->versionsDir() + QLatin1Char('/') + file));
    // With the broken file gone as well, an empty registry counts as success: status 0 and
    // complete true.
    const CtlRunner::Result emptyJson = CtlRunner::run(*m_tree, {QStringLiteral("versions"), QStringLiteral("--json")});
    QCOMPARE(emptyJson.exitCode, 0);
    QVERIFY(inDocumentedOrder(emptyJson.out, "{", {"schema", "complete", "unreadable", "newest", "versions"}));
    const QJsonObject empty = CtlRunner::json(emptyJson);
    QCOMPARE(empty.value(QStringLiteral("complete")).toBool(), true);
    QCOMPARE(empty.value(QStringLiteral("versions")).toArray().size(), 0);
    QVERIFY(CtlRunner::run(*m_tree, {QStringLiteral("versions")}).out.contains("The registry is empty."));
    // Asked for by name, the one entry is what is missing, not the registry.
    const CtlRunner::Result missingFromEmpty = CtlRunner::run(*m_tree, {QStringLiteral("versions"), QStringLiteral("Qt")});
    QCOMPARE(missingFromEmpty.exitCode, 4);
    QVERIFY2(missingFromEmpty.err.contains("no entry for Qt in the registry"), missingFromEmpty.err.constData());
    QVERIFY2(!missingFromEmpty.out.contains("empty"), missingFromEmpty.out.constData());

    // A versions directory that is not there is no empty registry.
    QVERIFY(QDir(m_tree->versionsDir()).removeRecursively());
    const CtlRunner::Result gone = CtlRunner::run(*m_tree, {QStringLiteral("versions")});
    QCOMPARE(gone.exitCode, 4);
    // A missing directory is told apart from an empty one by the message, by status 4 and by
    // complete being false. In the JSON the directory itself then stands in the unreadable list.
    QVERIFY2(gone.out.contains("Cannot read the versions directory " + m_tree->versionsDir().toUtf8() + ": missing"),
             gone.out.constData());
    const QJsonObject goneJson = CtlRunner::json(CtlRunner::run(*m_tree, {QStringLiteral("versions"), QStringLiteral("--json")}));
    QCOMPARE(goneJson.value(QStringLiteral("complete")).toBool(), false);
    QCOMPARE(goneJson.value(QStringLiteral("unreadable")).toArray(), QJsonArray{m_tree->versionsDir()});
    // --quiet leaves the status as the one sign of the problem, so it must not change it.
    QCOMPARE(CtlRunner::run(*m_tree, {QStringLiteral("versions"), QStringLiteral("--quiet")}).exitCode, 4);
}

void TestCtlCommand::writesNothingInDeviceTree()
{
    // Taken after init() has filled the tree, so whatever differs afterwards comes from the
    // commands run below.
    const QMap<QString, QByteArray> before = fingerprints(m_tree->root());
    // Lies outside the tree, so the file that --textfile has to write does not count as a change.
    QTemporaryDir collector;
    // Covers the reading commands, with --check and --textfile among them, as these two do more
    // than read the record: one runs ps, the other writes a file.
    for (const QStringList& arguments : QList<QStringList>{
                 {QStringLiteral("status")}, {QStringLiteral("status"), QStringLiteral("--check"), QStringLiteral("--json")},
                 {QStringLiteral("metrics")}, {QStringLiteral("metrics"), QStringLiteral("--textfile"), collector.path()},
                 {QStringLiteral("versions")}})
        QVERIFY(CtlRunner::run(*m_tree, arguments).exitCode >= 0);
    // Compares paths and fingerprints in one step, so an added, removed or altered file fails the
    // test.
    QCOMPARE(fingerprints(m_tree->root()), before);
}

QTEST_GUILESS_MAIN(TestCtlCommand)
#include "tst_ctlcommand.moc"
