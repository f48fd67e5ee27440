// Missing, empty and broken configurations: the service starts, checks what
// it can, ends with 0 on SIGTERM and changes nothing it should not.
//
// A missing key means a default under /var. So that no test ever writes
// there, every service here runs in a mount namespace of its own where /var
// is a directory of its tree; what the defaults led to can be read back
// from there. Where no such namespace can be made, the cases are skipped.

#include "devicetree.h"
#include "fakeclockservice.h"
#include "guardedprocess.h"
#include "runrecord.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace {

// The tests tell by the restart which work directory the service read: alphad for the tree's own,
// echod for the default one under /var. Both numbers therefore have to be found dead.
const QString treeDaemonPid = QStringLiteral("4001");
const QString defaultDaemonPid = QStringLiteral("4201");
// Long enough for the first daemon pass (360 s) on the fast clock.
const double passOver = 450;

// The tree's /var inside the service's mount namespace.
QString varOf(const DeviceTree& tree)
{
    return tree.root() + QStringLiteral("/var");
}

QStringList sandboxWrapper(const DeviceTree& tree)
{
    // sh takes the tree's var directory as $0 and the service's command line as "$@". The && keeps
    // the service from starting at all when the bind mount fails, so it cannot reach the real
    // /var. exec lets the service take over the shell's PID, so signals sent to that PID reach the
    // service and not a shell. Private propagation keeps the mount out of the surrounding
    // namespace.
    return {QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
            QStringLiteral("private"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            QStringLiteral("mount --bind \"$0\" /var && exec \"$@\""), varOf(tree)};
}

// Runs the same wrapper the services get around a harmless command, so a missing unshare, a lack
// of privilege or a refused mount all show up here. On failure, why receives what the command
// wrote to standard error; it stays untouched when the tree itself could not be made.
bool sandboxWorks(QString& why)
{
    DeviceTree tree;
    if (!tree.isValid() || !QDir().mkpath(varOf(tree)))
        return false;
    // The program name is passed to start() separately, so only the arguments after "unshare" are
    // kept.
    QStringList arguments = sandboxWrapper(tree).mid(1);
    arguments << QStringLiteral("/bin/sh") << QStringLiteral("-c") << QStringLiteral("test -d /var/probe");
    // Created in the tree only, so that finding /var/probe inside the namespace shows that the
    // bind mount took effect.
    QDir().mkpath(varOf(tree) + QStringLiteral("/probe"));
    GuardedProcess probe;
    probe.start(QStringLiteral("unshare"), arguments);
    const bool ok = probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    why = QString::fromLocal8Bit(probe.readAllStandardError()).trimmed();
    return ok;
}

bool writeText(const QString& path, const QByteArray& text)
{
    return DeviceTree::writeFile(path, text);
}

// One configuration and what the service must do with it. The rows are filled by position, so the
// order of the fields matters. daemonInDefault and versionsInDefault are more than expectations:
// initTestCase also creates the echo PID file or the versions directory for them.
struct ConfigCase
{
    const char* tag;
    // Prepares the tree; sets the configuration file the service reads.
    std::function<bool(DeviceTree&, QString& configPath)> prepare;
    bool logInDefault;       // its log in /var/log/kelto
    bool daemonInDefault;    // checks the daemons of /var/lib/kelto
    bool daemonInTree;       // checks the daemons of the tree's work directory
    bool versionsInDefault;  // records its version in /var/lib/kelto/versions
    QString keptFile;        // a file of the tree that must stay as it was
};

bool useTreeConfig(DeviceTree& tree, QString& configPath)
{
    configPath = tree.configPath();
    return true;
}

// The key is captured by value, because the returned function runs long after this call has ended.
std::function<bool(DeviceTree&, QString&)> withoutKey(const QString& key)
{
    return [key](DeviceTree& tree, QString& configPath) {
        tree.removeConfig(key);
        return useTreeConfig(tree, configPath);
    };
}

std::function<bool(DeviceTree&, QString&)> withKeys(const QMap<QString, QString>& values)
{
    return [values](DeviceTree& tree, QString& configPath) {
        // The table is built before any tree exists, so values carry <root> and get the real path
        // only here: <root>/absent/log becomes the absent/log below this tree's root. replace()
        // changes its string in place, hence the copy of the const value.
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            tree.setConfig(it.key(), QString(it.value()).replace(QStringLiteral("<root>"), tree.root()));
        return useTreeConfig(tree, configPath);
    };
}

QByteArray binaryGarbage()
{
    QByteArray bytes;
    // 37 is odd, so i * 37 modulo 256 runs through all byte values, and 512 steps give each of
    // them twice, NUL and newline included. The two '=' (61, at i = 57 and i = 313) become 0x01,
    // so no line can pass for a key with a value. The bytes are the same on each run.
    for (int i = 0; i < 512; ++i) {
        const char c = char((i * 37) & 0xff);
        bytes += c == '=' ? '\x01' : c;
    }
    return bytes;
}

// Built anew on every call. initTestCase, the data function and the test match rows by index
// alone, so the order must not depend on anything that changes between calls.
std::vector<ConfigCase> configCases()
{
    return {
        {"missing file",
         [](DeviceTree& tree, QString& configPath) {
             // With no file every path falls back to its default, so the log and the echo daemon
             // are expected under /var and alpha is not. versionsInDefault is false although that
             // path defaults too: initTestCase makes the versions directory only for cases that
             // set the flag.
             configPath = tree.root() + QStringLiteral("/no-such.conf");
             return true;
         },
         true, true, false, false, QString()},
        {"empty file",
         [](DeviceTree& tree, QString& configPath) {
             configPath = tree.root() + QStringLiteral("/empty.conf");
             return writeText(configPath, QByteArray());
         },
         true, true, false, false, QString()},
        {"binary garbage file",
         [](DeviceTree& tree, QString& configPath) {
             configPath = tree.root() + QStringLiteral("/garbage.conf");
             return writeText(configPath, binaryGarbage());
         },
         true, true, false, false, QString()},
        {"configuration is a FIFO",
         [](DeviceTree& tree, QString& configPath) {
             // Opening it would wait for a writer for ever.
             configPath = tree.root() + QStringLiteral("/fifo.conf");
             return ::mkfifo(QFile::encodeName(configPath).constData(), 0644) == 0;
         },
         true, true, false, false, QString()},
        {"workDir missing", withoutKey(QStringLiteral("workDir")), false, true, false, false, QString()},
        {"loggerPath missing", withoutKey(QStringLiteral("loggerPath")), true, false, true, false, QString()},
        {"versionsPath missing", withoutKey(QStringLiteral("versionsPath")), false, false, true, true, QString()},
        {"paths that do not exist",
         withKeys({{QStringLiteral("workDir"), QStringLiteral("<root>/absent/work")},
                   {QStringLiteral("loggerPath"), QStringLiteral("<root>/absent/log")},
                   {QStringLiteral("versionsPath"), QStringLiteral("<root>/absent/versions")},
                   {QStringLiteral("translationsPath"), QStringLiteral("<root>/absent/translations")}}),
         false, false, false, false, QString()},
        {"work directory is a file",
         [](DeviceTree& tree, QString& configPath) {
             // The key is present, only unusable, so no fallback is expected: neither alpha nor
             // echo may be restarted, and /var must stay empty.
             tree.setConfig(QStringLiteral("workDir"), tree.root() + QStringLiteral("/workfile"));
             configPath = tree.configPath();
             return writeText(tree.root() + QStringLiteral("/workfile"), "not a directory\n");
         },
         false, false, false, false, QStringLiteral("workfile")},
        {"log directory is a file",
         [](DeviceTree& tree, QString& configPath) {
             // A log that cannot be written must not stop the checks: alpha is still expected to
             // be restarted.
             tree.setConfig(QStringLiteral("loggerPath"), tree.root() + QStringLiteral("/logfile"));
             configPath = tree.configPath();
             return writeText(tree.root() + QStringLiteral("/logfile"), "not a directory\n");
         },
         false, false, true, false, QStringLiteral("logfile")},
        {"nonsense values",
         withKeys({{QStringLiteral("keepLogs"), QStringLiteral("many")},
                   {QStringLiteral("locale"), QStringLiteral("xx_YY.bogus@nothing")},
                   {QStringLiteral("translationsPath"), QStringLiteral("/dev/null")},
                   {QStringLiteral("IgnoredLogs/tendwell"), QStringLiteral("everything, ,,")}}),
         false, false, true, false, QString()},
    };
}

QStringList allEntries(const QString& dir)
{
    QStringList found;
    // System lists FIFOs, sockets and dangling links too, so nothing left under /var goes
    // unnoticed. The prefix is cut off below, leaving paths such as /log/kelto with their leading
    // slash.
    QDirIterator it(dir, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next().mid(dir.size());
    return found;
}

// Never opens what is not a regular file: a FIFO would block the test.
QByteArray contentOf(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() || !info.exists() ? DeviceTree::readFile(path) : RunRecord::fingerprint(path);
}

bool isSpecialFile(const QString& path)
{
    // lstat only looks at the entry and never opens it, so a FIFO cannot block here. A missing
    // path, a regular file and a symbolic link all give false.
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
}

// What one case left behind, at the same index as its row in configCases() and its tree in
// m_trees. The "before" fields and configIsSpecial are taken before the service starts, the rest
// after it has ended. exit starts at -1, so a case that was never ended cannot pass for a clean
// exit.
struct Outcome
{
    bool configIsSpecial = false;
    int exit = -1;
    QList<QStringList> sudo;
    QStringList varEntries;
    QByteArray configBefore;
    QByteArray configAfter;
    QByteArray keptBefore;
    QByteArray keptAfter;
    QByteArray standardError;
};

} // namespace

// All services run side by side in initTestCase, since each has to live through a daemon pass. The
// test functions start nothing; they only judge the recorded outcomes.
class TestE2eConfig : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void startsChecksAndEndsCleanly_data();
    void startsChecksAndEndsCleanly();
    void realVarLeftAlone();

private:
    // Held by pointer so that a tree keeps its address while the vector grows.
    std::vector<std::unique_ptr<DeviceTree>> m_trees;
    std::vector<Outcome> m_outcomes;
    // Empty when the namespace works; otherwise the reason the cases are skipped, and m_outcomes
    // is empty.
    QString m_skip;
    bool m_hadVarLib = false;
    bool m_hadVarLog = false;
};

void TestE2eConfig::initTestCase()
{
    // Must be looked up before anything runs, so that realVarLeftAlone can tell what was there
    // already.
    m_hadVarLib = QFileInfo::exists(QStringLiteral("/var/lib/kelto"));
    m_hadVarLog = QFileInfo::exists(QStringLiteral("/var/log/kelto"));
    QString why;
    if (!sandboxWorks(why)) {
        m_skip = QStringLiteral("no private mount namespace here, and defaults would write to the real /var: ") + why;
        return;
    }
    const std::vector<ConfigCase> cases = configCases();
    // Local, so the services are gone when this function returns, also through a failed QVERIFY,
    // while their trees live on until cleanupTestCase.
    std::vector<std::unique_ptr<FakeClockService>> services;
    std::vector<QString> configs;
    for (const ConfigCase& c : cases) {
        m_trees.emplace_back(new DeviceTree);
        DeviceTree& tree = *m_trees.back();
        QVERIFY(tree.isValid());
        QVERIFY(QDir().mkpath(varOf(tree)));
        // Present in every tree, so that a restart of alphad is possible wherever the tree's work
        // directory is used, and its absence means something.
        QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/alpha.pid"), treeDaemonPid.toUtf8()));
        if (c.daemonInDefault) {
            QVERIFY(DeviceTree::writeFile(varOf(tree) + QStringLiteral("/lib/kelto/run/daemons/echo.pid"),
                                          defaultDaemonPid.toUtf8()));
        }
        if (c.versionsInDefault)
            QVERIFY(QDir().mkpath(varOf(tree) + QStringLiteral("/lib/kelto/versions")));
        QString configPath;
        QVERIFY2(c.prepare(tree, configPath), c.tag);
        configs.push_back(configPath);
        Outcome outcome;
        // Has to come after prepare(), which creates the file, and before the service starts.
        outcome.configBefore = contentOf(configPath);
        outcome.configIsSpecial = isSpecialFile(configPath);
        if (!c.keptFile.isEmpty())
            outcome.keptBefore = DeviceTree::readFile(tree.root() + QLatin1Char('/') + c.keptFile);
        m_outcomes.push_back(outcome);

        services.emplace_back(new FakeClockService(tree, sandboxWrapper(tree)));
        // Drops the tree's own KELTO_CONFIG entry first, so that the variable is not in the list
        // twice with two values.
        QStringList environment = tree.environment().filter(QRegularExpression(QStringLiteral("^(?!KELTO_CONFIG=)")));
        environment << QStringLiteral("KELTO_CONFIG=") + configPath;
        services.back()->setEnvironment(environment);
    }
    // All are started before any is waited for, so their waits overlap instead of adding up.
    for (size_t i = 0; i < services.size(); ++i)
        QVERIFY2(services.at(i)->start(), cases.at(i).tag);

    for (size_t i = 0; i < services.size(); ++i) {
        const DeviceTree& tree = *m_trees.at(i);
        const ConfigCase& c = cases.at(i);
        auto restarted = [&tree](const QString& name) {
            return RunRecord::countOf(tree.calls(QStringLiteral("sudo")),
                                      {QStringLiteral("service"), name + QLatin1Char('d'), QStringLiteral("restart")}) > 0;
        };
        if (c.daemonInTree)
            QTRY_VERIFY_WITH_TIMEOUT(restarted(QStringLiteral("alpha")), 30000);
        if (c.daemonInDefault)
            QTRY_VERIFY_WITH_TIMEOUT(restarted(QStringLiteral("echo")), 30000);
        // An expected restart can be waited for, but an unwanted one shows only by staying away,
        // so each service also runs past the first pass.
        services.at(i)->sleepUntil(passOver);
    }
    for (size_t i = 0; i < services.size(); ++i) {
        const DeviceTree& tree = *m_trees.at(i);
        Outcome& outcome = m_outcomes.at(i);
        // The service is ended before its traces are read, so that nothing is still being written
        // while they are collected.
        outcome.exit = services.at(i)->terminate();
        outcome.standardError = services.at(i)->standardError();
        outcome.sudo = tree.calls(QStringLiteral("sudo"));
        outcome.varEntries = allEntries(varOf(tree));
        outcome.configAfter = contentOf(configs.at(i));
        if (!cases.at(i).keptFile.isEmpty())
            outcome.keptAfter = DeviceTree::readFile(tree.root() + QLatin1Char('/') + cases.at(i).keptFile);
    }
}

void TestE2eConfig::cleanupTestCase()
{
    // The last tree made goes first, as each restores the environment it found. Clearing the
    // vector would not promise that order.
    while (!m_trees.empty())
        m_trees.pop_back();
}

void TestE2eConfig::startsChecksAndEndsCleanly_data()
{
    // Only the index travels through the data table; the row itself is looked up again in
    // configCases().
    QTest::addColumn<int>("index");
    const std::vector<ConfigCase> cases = configCases();
    for (size_t i = 0; i < cases.size(); ++i)
        QTest::newRow(cases.at(i).tag) << int(i);
}

void TestE2eConfig::startsChecksAndEndsCleanly()
{
    // Must come before the outcome is fetched: with no namespace m_outcomes is empty and at()
    // would throw.
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
    QFETCH(int, index);
    const ConfigCase c = configCases().at(size_t(index));
    const Outcome& outcome = m_outcomes.at(size_t(index));
    const QString var = QStringLiteral("/var: ") + outcome.varEntries.join(QLatin1Char(' '));
    QVERIFY2(outcome.exit == 0, qPrintable(QStringLiteral("exit %1; %2").arg(outcome.exit)
                                           .arg(QString::fromLocal8Bit(outcome.standardError.right(2000)))));

    const QStringList alphaRestart{QStringLiteral("service"), QStringLiteral("alphad"), QStringLiteral("restart")};
    const QStringList echoRestart{QStringLiteral("service"), QStringLiteral("echod"), QStringLiteral("restart")};
    // Compared with the flag both ways: a restart that is missing and one that should not have
    // happened both fail.
    QCOMPARE(RunRecord::countOf(outcome.sudo, alphaRestart) > 0, c.daemonInTree);
    QCOMPARE(RunRecord::countOf(outcome.sudo, echoRestart) > 0, c.daemonInDefault);

    // Matches a current log as well as one moved to old/, such as /log/kelto/old/tendwell_1.log.
    const bool logInVar = outcome.varEntries.filter(QRegularExpression(QStringLiteral("^/log/kelto/(old/)?tendwell_.*\\.log$"))).size() > 0;
    QVERIFY2(logInVar == c.logInDefault, qPrintable(var));
    const bool versionInVar = outcome.varEntries.contains(QStringLiteral("/lib/kelto/versions/tendwell.ver"));
    QVERIFY2(versionInVar == c.versionsInDefault, qPrintable(var));
    // Without these flags initTestCase puts nothing into the tree's /var, so any entry, even an
    // empty directory, was made by the service.
    if (!c.logInDefault && !c.daemonInDefault && !c.versionsInDefault)
        QVERIFY2(outcome.varEntries.isEmpty(), qPrintable(var));

    // The service only reads its configuration, and says so when it does
    // not even do that.
    QCOMPARE(outcome.configAfter, outcome.configBefore);
    QCOMPARE(outcome.standardError.contains("is not a regular file and is not read; the defaults apply"),
             outcome.configIsSpecial);
    // Named by the service's name from the first read on, as documented.
    QVERIFY2(!outcome.standardError.contains("configuration: configuration"),
             outcome.standardError.left(2000).constData());
    QCOMPARE(outcome.standardError.contains("tendwell: configuration \""), outcome.configIsSpecial);
    // Both are empty for cases that name no kept file, so this then holds by itself.
    QCOMPARE(outcome.keptAfter, outcome.keptBefore);
}

// Judges only directories that were absent before the run. It does not skip with the others, so it
// also covers a machine where the namespace could not be made.
void TestE2eConfig::realVarLeftAlone()
{
    if (!m_hadVarLib)
        QVERIFY(!QFileInfo::exists(QStringLiteral("/var/lib/kelto")));
    if (!m_hadVarLog)
        QVERIFY(!QFileInfo::exists(QStringLiteral("/var/log/kelto")));
}

QTEST_GUILESS_MAIN(TestE2eConfig)
#include "tst_e2e_config.moc"
