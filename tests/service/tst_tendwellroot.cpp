// The root object's checks, run in-process against a temporary device tree
// with stand-in ps and sudo.

#include "devicetree.h"
#include "warningcapture.h"

#include <tendwellroot.h>

#include <QDateTime>
#include <QSettings>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QVariant stateValue(const DeviceTree& tree, const QString& key)
{
    QSettings state(tree.runDir() + QStringLiteral("/watcher.dat"), QSettings::IniFormat);
    return state.value(key);
}

QStringList restart(const QString& service)
{
    return {QStringLiteral("service"), service, QStringLiteral("restart")};
}

} // namespace

class TestTendwellRoot : public QObject
{
    Q_OBJECT
public:
    explicit TestTendwellRoot(TendwellRoot& root) : m_root(root) {}

private slots:
    void init();
    void cleanup();

    void timersCreatedIdleWithIntervals();
    void firstRunStartsTimerAndLaterRunKeepsPhase_data();
    void firstRunStartsTimerAndLaterRunKeepsPhase();

    void deadDaemonRestartedOnceLiveOneNot();
    void daemonPassListingAndNames();
    void invalidPidFileNeitherRecordedNorRestarted();
    void invalidPidWarningShowsOnlyHeadOfFile();
    void invalidPidFileContentHiddenUnlessPublic_data();
    void invalidPidFileContentHiddenUnlessPublic();
    void unreadablePidFileWarnsWithPath();
    void appNameReachesSudoAsOneArgument_data();
    void appNameReachesSudoAsOneArgument();
    void emptyPassStillStartsTimer();

    void guiCheck_data();
    void guiCheck();

    void checkDirsCreatesRunAndDaemonsInOneCall();
    void checkDirsCreatesNothingUnderMissingWorkDir();
    void checkDirsCountsAnyEntryAsPresent();
    void oldLogsArchivedAtStart();

private:
    // The checks run as the service runs them: a timer of the root object
    // times out and its connection calls the check.
    QTimer* timer(int intervalMs) const;
    void fire(int intervalMs);
    QTimer* daemonTimer() const { return timer(TendwellRoot::DAEMON_INTERVAL_MS); }
    QTimer* guiTimer() const { return timer(TendwellRoot::GUI_INTERVAL_MS); }
    void daemonPass() { fire(TendwellRoot::DAEMON_INTERVAL_MS); }
    void guiRun() { fire(TendwellRoot::GUI_INTERVAL_MS); }

    TendwellRoot& m_root;
};

void TestTendwellRoot::init()
{
    WarningCapture::start();
}

void TestTendwellRoot::cleanup()
{
    WarningCapture::stop();
    // The next test starts with both timers idle, as a fresh service has them.
    for (QTimer* timer : m_root.findChildren<QTimer*>())
        timer->stop();
}

QTimer* TestTendwellRoot::timer(int intervalMs) const
{
    for (QTimer* child : m_root.findChildren<QTimer*>()) {
        if (child->interval() == intervalMs && !child->isSingleShot())
            return child;
    }
    return nullptr;
}

void TestTendwellRoot::fire(int intervalMs)
{
    QTimer* const repeating = timer(intervalMs);
    QVERIFY(repeating);
    // Emitting leaves an idle timer idle: whether the check starts it is
    // what some tests look at.
    QVERIFY(QMetaObject::invokeMethod(repeating, "timeout", Qt::DirectConnection));
}

void TestTendwellRoot::timersCreatedIdleWithIntervals()
{
    QVERIFY(daemonTimer());
    QVERIFY(guiTimer());
    QVERIFY(!daemonTimer()->isActive());
    QVERIFY(!guiTimer()->isActive());
    QCOMPARE(daemonTimer()->interval(), 120000);
    QCOMPARE(guiTimer()->interval(), 30000);
    QVERIFY(!daemonTimer()->isSingleShot());
    QVERIFY(!guiTimer()->isSingleShot());
}

void TestTendwellRoot::firstRunStartsTimerAndLaterRunKeepsPhase_data()
{
    QTest::addColumn<bool>("daemon");
    QTest::newRow("daemon pass") << true;
    QTest::newRow("gui check") << false;
}

void TestTendwellRoot::firstRunStartsTimerAndLaterRunKeepsPhase()
{
    QFETCH(bool, daemon);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    const QTimer* timer = daemon ? daemonTimer() : guiTimer();
    QVERIFY(!timer->isActive());
    fire(daemon ? TendwellRoot::DAEMON_INTERVAL_MS : TendwellRoot::GUI_INTERVAL_MS);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), daemon ? 120000 : 30000);
    const int id = timer->timerId();
    QTest::qWait(30);
    fire(daemon ? TendwellRoot::DAEMON_INTERVAL_MS : TendwellRoot::GUI_INTERVAL_MS);
    // Restarting would give the timer a new id and shift its phase.
    QCOMPARE(timer->timerId(), id);
}

void TestTendwellRoot::deadDaemonRestartedOnceLiveOneNot()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/alive.pid"), "100\n");
    DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/gone.pid"), "200\n");
    tree.addProcess(QStringLiteral("100"), QStringLiteral("/usr/sbin/alive --foreground"));
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);

    daemonPass();

    QCOMPARE(tree.calls(QStringLiteral("sudo")), QList<QStringList>{restart(QStringLiteral("goned"))});
    QCOMPARE(tree.calls(QStringLiteral("ps")),
             (QList<QStringList>{{QStringLiteral("-fp"), QStringLiteral("100")},
                                 {QStringLiteral("-fp"), QStringLiteral("200")}}));
    const QDateTime check = QDateTime::fromString(stateValue(tree, QStringLiteral("gone/lastCheckDt")).toString(), Qt::ISODate);
    const QDateTime error = QDateTime::fromString(stateValue(tree, QStringLiteral("gone/lastErrorDt")).toString(), Qt::ISODate);
    QVERIFY(check.isValid() && check >= before.addSecs(-1));
    QVERIFY(error >= check);
    QVERIFY(stateValue(tree, QStringLiteral("alive/lastCheckDt")).isValid());
    QVERIFY(!stateValue(tree, QStringLiteral("alive/lastErrorDt")).isValid());
    const QStringList restarts = WarningCapture::warnings().filter(QStringLiteral("RESTART SERVICE"));
    QCOMPARE(restarts.size(), 1);
    QVERIFY(restarts.first().contains(QStringLiteral("The gone is not run with pid 200")));
    QVERIFY(restarts.first().contains(QStringLiteral("RESTART SERVICE: gone")));

    // Still dead at the next pass: restarted again, nothing remembered.
    tree.clearCalls();
    daemonPass();
    QCOMPARE(tree.calls(QStringLiteral("sudo")), QList<QStringList>{restart(QStringLiteral("goned"))});
}

void TestTendwellRoot::daemonPassListingAndNames()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    // All dead, so each listed file shows up as one restart, in pass order.
    DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/b.pid"), "2\n");
    DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/A.pid"), "1\n");
    DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/net.core.v2.pid"), "3\n");
    DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/Upper.PID"), "4\n");
    DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/.hidden.pid"), "5\n");
    QVERIFY(QDir().mkpath(tree.daemonsDir() + QStringLiteral("/dir.pid")));
    DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/notes.txt"), "6\n");

    daemonPass();

    QCOMPARE(tree.calls(QStringLiteral("sudo")),
             (QList<QStringList>{restart(QStringLiteral("Ad")), restart(QStringLiteral("bd")),
                                 restart(QStringLiteral("netd")), restart(QStringLiteral("Upperd"))}));
}

void TestTendwellRoot::invalidPidFileNeitherRecordedNorRestarted()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/bad.pid"), "12 34\n");
    DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/good.pid"), "77\n");
    tree.addProcess(QStringLiteral("77"), QStringLiteral("good"));

    daemonPass();
    daemonPass();

    QVERIFY(tree.calls(QStringLiteral("sudo")).isEmpty());
    QVERIFY(!stateValue(tree, QStringLiteral("bad/lastCheckDt")).isValid());
    QVERIFY(stateValue(tree, QStringLiteral("good/lastCheckDt")).isValid());
    const QStringList invalid = WarningCapture::warnings().filter(QStringLiteral("Invalid PID file"));
    QCOMPARE(invalid.size(), 2);
    QVERIFY(invalid.first().contains(tree.daemonsDir() + QStringLiteral("/bad.pid (12 34)")));
}

void TestTendwellRoot::invalidPidWarningShowsOnlyHeadOfFile()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    QByteArray content("not a pid\n");
    content += QByteArray(10000, 'x');
    const QString path = tree.runDir() + QStringLiteral("/big.pid");
    DeviceTree::writeFile(path, content);
    QString pid;
    QVERIFY(!m_root.loadPidFile(path, pid));
    QCOMPARE(pid, QStringLiteral("not a pid"));
    QCOMPARE(WarningCapture::warnings().size(), 1);
    const QString warning = WarningCapture::warnings().first();
    QVERIFY(warning.size() < path.size() + 200);
    QVERIFY(warning.contains(QStringLiteral("%1 more bytes not shown").arg(content.size() - 10)));
    QVERIFY(!warning.contains(QStringLiteral("xxx")));
    QVERIFY(!warning.contains(QLatin1Char('\n')));
}

void TestTendwellRoot::invalidPidFileContentHiddenUnlessPublic_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("said");

    const QByteArray shadow = "root:$6$SECRET:19000:0:99999:7:::\n";
    const QString publicShadow = QStringLiteral("Invalid PID file %1 (root:$6$SECRET:19000:0:99999:7::)\" \troot:$6$SECRET:19000:0:99999:7:::");
    const QString foreignLink = QStringLiteral("PID file %1 not used: reached through a symbolic link of another user;"
                                               " its content is not shown");
    const QString secret = QStringLiteral("PID file %1 holds no valid PID; it is not readable by others,"
                                          " so its content is not shown");
    QTest::newRow("public file") << "none" << 0644 << shadow << publicShadow;
    QTest::newRow("own link to a public file") << "own" << 0644 << shadow << publicShadow;
    QTest::newRow("own link to a secret") << "own" << 0600 << shadow << secret;
    QTest::newRow("secret") << "none" << 0640 << shadow << secret;
    // A valid number is used, as the plain number ps is asked about in
    // view of everyone, and nothing is said.
    QTest::newRow("secret number") << "none" << 0640 << QByteArray(" +31337 \n") << QString();
    QTest::newRow("own link to a secret number") << "own" << 0600 << QByteArray("31337\n") << QString();
    QTest::newRow("foreign link to a public file") << "foreign" << 0644 << shadow << foreignLink;
    QTest::newRow("foreign link to a public number") << "foreign" << 0644 << QByteArray("31337\n") << foreignLink;
}

// What a PID file that is no public file of its own holds shows nowhere
// but as the number that ps is asked about.
void TestTendwellRoot::invalidPidFileContentHiddenUnlessPublic()
{
    QFETCH(QString, link);
    QFETCH(int, mode);
    QFETCH(QByteArray, content);
    QFETCH(QString, said);
    if (link == QLatin1String("foreign") && ::geteuid() != 0)
        QSKIP("a link of another user needs root to make");
    DeviceTree tree;
    QVERIFY(tree.isValid());
    const QString secret = tree.root() + QStringLiteral("/shadow");
    QVERIFY(DeviceTree::writeFile(secret, content));
    QCOMPARE(::chmod(QFile::encodeName(secret).constData(), mode_t(mode)), 0);
    QString path = secret;
    if (link != QLatin1String("none")) {
        path = tree.daemonsDir() + QStringLiteral("/x.pid");
        QCOMPARE(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(path).constData()), 0);
        if (link == QLatin1String("foreign"))
            QCOMPARE(::lchown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    }

    QString pid;
    if (said.isEmpty()) {
        QVERIFY(m_root.loadPidFile(path, pid));
        QCOMPARE(pid, QStringLiteral("31337"));
        QVERIFY(WarningCapture::warnings().isEmpty());
        return;
    }
    QVERIFY(!m_root.loadPidFile(path, pid));
    QCOMPARE(WarningCapture::warnings().size(), 1);
    const QString warning = WarningCapture::warnings().first();
    QVERIFY2(warning.contains(said.arg(path)), qPrintable(warning));
    if (said.contains(QLatin1String("not shown"))) {
        QVERIFY2(!warning.contains(QStringLiteral("SECRET")) && !warning.contains(QStringLiteral("31337")),
                 qPrintable(warning));
        QVERIFY(pid.isEmpty());
    }
}

void TestTendwellRoot::unreadablePidFileWarnsWithPath()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    const QString path = tree.runDir() + QStringLiteral("/vanished.pid");
    QString pid = QStringLiteral("untouched");
    QVERIFY(!m_root.loadPidFile(path, pid));
    QCOMPARE(pid, QStringLiteral("untouched"));
    QCOMPARE(WarningCapture::warnings().size(), 1);
    QVERIFY(WarningCapture::warnings().first().contains(QStringLiteral("PID file %1 opening errror: ").arg(path)));
}

void TestTendwellRoot::appNameReachesSudoAsOneArgument_data()
{
    QTest::addColumn<QString>("appName");
    QTest::newRow("spaces") << QStringLiteral("my daemon");
    QTest::newRow("quotes") << QStringLiteral("it's \"x\"");
    QTest::newRow("semicolon") << QStringLiteral("a;touch injected");
    QTest::newRow("substitution") << QStringLiteral("$(touch injected)");
    QTest::newRow("leading dash") << QStringLiteral("-rf");
    QTest::newRow("backticks") << QStringLiteral("`touch injected`");
}

void TestTendwellRoot::appNameReachesSudoAsOneArgument()
{
    QFETCH(QString, appName);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    DeviceTree::writeFile(tree.daemonsDir() + QLatin1Char('/') + appName + QStringLiteral(".pid"), "31\n");
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(tree.root());
    daemonPass();
    QDir::setCurrent(cwd);
    QCOMPARE(tree.calls(QStringLiteral("sudo")), QList<QStringList>{restart(appName + QLatin1Char('d'))});
    QVERIFY(!QFile::exists(tree.root() + QStringLiteral("/injected")));
}

void TestTendwellRoot::emptyPassStillStartsTimer()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(QDir(tree.daemonsDir()).removeRecursively());
    daemonPass();
    QVERIFY(daemonTimer()->isActive());
    QVERIFY(!QFile::exists(tree.runDir() + QStringLiteral("/watcher.dat")));
    QVERIFY(tree.calls(QStringLiteral("ps")).isEmpty());
    // The pass recreated the directory it could not list.
    QVERIFY(QFileInfo(tree.daemonsDir()).isDir());
}

void TestTendwellRoot::guiCheck_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("asDirectory");
    QTest::addColumn<QString>("process");
    QTest::addColumn<bool>("restarted");
    QTest::addColumn<bool>("psRun");
    QTest::newRow("no pid file") << QString() << false << QString() << false << false;
    QTest::newRow("wrong case") << QStringLiteral("OrvaneGuiWrapper.pid") << false << QString() << false << false;
    QTest::newRow("directory") << QStringLiteral("orvaneguiwrapper.pid") << true << QString() << false << false;
    QTest::newRow("alive") << QStringLiteral("orvaneguiwrapper.pid") << false
                           << QStringLiteral("/opt/gui/zivudedav --fullscreen") << false << true;
    QTest::newRow("dead") << QStringLiteral("orvaneguiwrapper.pid") << false << QString() << true << true;
    QTest::newRow("other program on pid") << QStringLiteral("orvaneguiwrapper.pid") << false
                                          << QStringLiteral("/usr/bin/editor") << true << true;
}

void TestTendwellRoot::guiCheck()
{
    QFETCH(QString, fileName);
    QFETCH(bool, asDirectory);
    QFETCH(QString, process);
    QFETCH(bool, restarted);
    QFETCH(bool, psRun);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    if (asDirectory)
        QVERIFY(QDir().mkpath(tree.runDir() + QLatin1Char('/') + fileName));
    else if (!fileName.isEmpty())
        DeviceTree::writeFile(tree.runDir() + QLatin1Char('/') + fileName, "4242\n");
    if (!process.isEmpty())
        tree.addProcess(QStringLiteral("4242"), process);

    guiRun();

    QCOMPARE(tree.calls(QStringLiteral("ps")).size(), psRun ? 1 : 0);
    QCOMPARE(tree.calls(QStringLiteral("sudo")),
             restarted ? QList<QStringList>{restart(QStringLiteral("lightdm"))} : QList<QStringList>());
    QVERIFY(stateValue(tree, QStringLiteral("GUI/lastCheckDt")).isValid());
    QCOMPARE(stateValue(tree, QStringLiteral("GUI/lastErrorDt")).isValid(), restarted);
    QCOMPARE(WarningCapture::warnings().filter(QStringLiteral("RESTART GUI")).size(), restarted ? 1 : 0);
    QVERIFY(guiTimer()->isActive());
}

void TestTendwellRoot::checkDirsCreatesRunAndDaemonsInOneCall()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(QDir(tree.runDir()).removeRecursively());
    m_root.checkDirs();
    QVERIFY(QFileInfo(tree.runDir()).isDir());
    QVERIFY(QFileInfo(tree.daemonsDir()).isDir());
    QVERIFY(QFileInfo(tree.logDir() + QStringLiteral("/old")).isDir());
}

void TestTendwellRoot::checkDirsCreatesNothingUnderMissingWorkDir()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(QDir(tree.workDir()).removeRecursively());
    m_root.checkDirs();
    QVERIFY(!QFileInfo::exists(tree.workDir()));
    QVERIFY(WarningCapture::warnings().isEmpty());
}

void TestTendwellRoot::checkDirsCountsAnyEntryAsPresent()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    DeviceTree::writeFile(tree.logDir() + QStringLiteral("/old"), "a plain file");
    m_root.checkDirs();
    QVERIFY(QFileInfo(tree.logDir() + QStringLiteral("/old")).isFile());
}

void TestTendwellRoot::oldLogsArchivedAtStart()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    DeviceTree::writeFile(tree.logDir() + QStringLiteral("/app.log"), "one\n");
    DeviceTree::writeFile(tree.logDir() + QStringLiteral("/log.txt"), "two\n");
    m_root.checkOldLogs();
    QCOMPARE(DeviceTree::readFile(tree.logDir() + QStringLiteral("/old/app.log")), QByteArray("one\n"));
    QVERIFY(!QFile::exists(tree.logDir() + QStringLiteral("/app.log")));
    QVERIFY(QFile::exists(tree.logDir() + QStringLiteral("/log.txt")));
}

int main(int argc, char** argv)
{
    // The root creates the application object, as in the service.
    TendwellRoot root(argc, argv);
    TestTendwellRoot test(root);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tendwellroot.moc"
