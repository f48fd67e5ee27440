// The daemon frame in-process: identity, locale hook, SIGTERM hand-over and
// the single-instance guard's lock.

#include "devicetree.h"

#include "guardedprocess.h"
#include "ownlockfile.h"

#include <basedaemonroot.h>
#include <qtsinglecoreapplication.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Records each locale the hook receives. main() makes one instance for the whole run, so the list
// carries over from test to test, and a test that counts calls has to clear it first.
class ProbeRoot : public BaseDaemonRoot
{
    Q_OBJECT
public:
    using BaseDaemonRoot::BaseDaemonRoot;
    void doSetupLocale(const QLocale& locale) override { hookCalls << locale; }
    QList<QLocale> hookCalls;
};

// Works on a root it does not own. QtTest runs the slots in the order they are declared, all in
// one process, so what one test leaves in the root or the environment is seen by the next.
class TestBaseDaemonRoot : public QObject
{
    Q_OBJECT
public:
    explicit TestBaseDaemonRoot(ProbeRoot& root) : m_root(root) {}

private slots:
    void identityAndFirstRootRecorded();
    void setUpLocaleCallsHook_data();
    void setUpLocaleCallsHook();
    void sigtermBeforeLoopEndsItWithZero();
    void initSetsUpLoggingAndAcceptsFirstInstance();
    void lockIsPrivatePerUserAndPerExecutable();
    void fallbackPlaceIgnoresEnvironment();
    void plantedLockDirectoryNeverLetsTwoRun_data();
    void plantedLockDirectoryNeverLetsTwoRun();

private:
    ProbeRoot& m_root;
};

void TestBaseDaemonRoot::identityAndFirstRootRecorded()
{
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("tendwell"));
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Kelto"));
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral(TENDWELL_PROJECT_VERSION));
    QVERIFY(!QCoreApplication::organizationDomain().isEmpty());
    QVERIFY(qobject_cast<QtSingleCoreApplication*>(QCoreApplication::instance()));
    QCOMPARE(BaseDaemonRoot::_instance, static_cast<BaseDaemonRoot*>(&m_root));
}

void TestBaseDaemonRoot::setUpLocaleCallsHook_data()
{
    QTest::addColumn<bool>("fromConfig");
    QTest::addColumn<QString>("name");
    QTest::newRow("given") << false << QStringLiteral("fr_FR");
    QTest::newRow("configured") << true << QStringLiteral("de_DE");
}

// The row "given" puts en_US in the configuration and passes fr_FR, so it succeeds only if the
// argument wins over the configured value. The row "configured" passes nothing, and de_DE can only
// come from the tree's configuration.
void TestBaseDaemonRoot::setUpLocaleCallsHook()
{
    QFETCH(bool, fromConfig);
    QFETCH(QString, name);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    tree.setConfig(QStringLiteral("locale"), fromConfig ? name : QStringLiteral("en_US"));
    m_root.hookCalls.clear();
    if (fromConfig)
        m_root.setUpLocale();
    else
        m_root.setUpLocale(QLocale(name));
    QCOMPARE(m_root.hookCalls.size(), 1);
    QCOMPARE(m_root.hookCalls.first().name(), name);
}

void TestBaseDaemonRoot::sigtermBeforeLoopEndsItWithZero()
{
    // Raised while no event loop runs, so the request has to be remembered until exec() is
    // entered.
    QVERIFY(::raise(SIGTERM) == 0);
    QElapsedTimer timer;
    timer.start();
    // A hang here would mean the request was lost.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(42); });
    // The exit code tells the two endings apart: 0 comes from the signal, 42 from the timer above.
    QCOMPARE(m_root.exec(), 0);
    QVERIFY(timer.elapsed() < 5000);
}

void TestBaseDaemonRoot::initSetsUpLoggingAndAcceptsFirstInstance()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    // The locale rows leave an entry behind; without this the count after init() would be 2
    // instead of 1.
    m_root.hookCalls.clear();
    QVERIFY(m_root.init());
    QCOMPARE(m_root.hookCalls.size(), 1);
    qWarning("a line for the log");
    m_root.stop();
    const QStringList logs = QDir(tree.logDir()).entryList({QStringLiteral("tendwell_*.log")}, QDir::Files);
    QCOMPARE(logs.size(), 1);
    QVERIFY(DeviceTree::readFile(tree.logDir() + QLatin1Char('/') + logs.first()).contains("a line for the log"));
    QCOMPARE(QTextCodec::codecForLocale()->name(), QByteArray("UTF-8"));
}

void TestBaseDaemonRoot::lockIsPrivatePerUserAndPerExecutable()
{
    auto* app = qobject_cast<QtSingleCoreApplication*>(QCoreApplication::instance());
    QVERIFY(app);
    QVERIFY(!app->isRunning());
    struct stat st;
    // lstat() does not follow links, so a symbolic link in the directory's place fails the S_ISDIR
    // check even if it points to a proper directory.
    QCOMPARE(::lstat(QFile::encodeName(QtSingleCoreApplication::lockDirectory()).constData(), &st), 0);
    QVERIFY(S_ISDIR(st.st_mode));
    // The mask 077 picks the group and other bits: mode 0700 gives 0, while 0750 would give 050
    // and fail.
    QCOMPARE(st.st_mode & 077, 0u);
    QCOMPARE(st.st_uid, ::getuid());
    QVERIFY(QFile::exists(app->lockFilePath()));
    // The name depends on the executable's path, so two installations do not block each other,
    // while the same path has to give the same name on each call or two starts would never meet.
    QVERIFY(QtSingleCoreApplication::lockFileName(QStringLiteral("/usr/sbin/tendwell"))
            != QtSingleCoreApplication::lockFileName(QStringLiteral("/opt/sbin/tendwell")));
    QCOMPARE(QtSingleCoreApplication::lockFileName(QStringLiteral("/usr/sbin/tendwell")),
             QtSingleCoreApplication::lockFileName(QStringLiteral("/usr/sbin/tendwell")));
}

// Two starts must meet at the same lock whatever their environment: a
// service and a login shell set HOME differently, or not at all.
void TestBaseDaemonRoot::fallbackPlaceIgnoresEnvironment()
{
    const struct passwd* entry = ::getpwuid(::getuid());
    if (!entry || !entry->pw_dir)
        QSKIP("the user has no password database entry");
    // Copied out before the calls below, since getpwuid() may return static storage that a later
    // lookup overwrites.
    const QString expected = QFile::decodeName(entry->pw_dir) + QStringLiteral("/.qtsingleapp");
    const QByteArray home = qgetenv("HOME");
    // qgetenv() gives an empty array both for an unset and for an empty variable, so whether HOME
    // existed is kept separately.
    const bool hadHome = qEnvironmentVariableIsSet("HOME");
    qputenv("HOME", "/somewhere/else");
    const QString withOtherHome = QtSingleCoreApplication::fallbackLockDirectory();
    qunsetenv("HOME");
    const QString withoutHome = QtSingleCoreApplication::fallbackLockDirectory();
    // Restored before the comparisons, because a failing QCOMPARE returns at once and would leave
    // HOME changed for the tests that follow. If it was unset before, the unsetting above already
    // matches that.
    if (hadHome)
        qputenv("HOME", home);
    QCOMPARE(withOtherHome, expected);
    QCOMPARE(withoutHome, expected);
}

// What the probe finds in its /run: no directory of its own, one named after the executable, one
// known only through RUNTIME_DIRECTORY, or one named after the executable that everybody may write
// to.
enum RuntimePlace { NoRuntimeDir, UnitRuntimeDir, NamedBySystemd, RuntimeDirOpenToAll };
Q_DECLARE_METATYPE(RuntimePlace)

void TestBaseDaemonRoot::plantedLockDirectoryNeverLetsTwoRun_data()
{
    QTest::addColumn<RuntimePlace>("runtime");
    QTest::addColumn<bool>("oneRuns");

    // The packaged user's home does not exist: nowhere safe is left.
    QTest::newRow("no runtime directory, no home: every start refused") << NoRuntimeDir << false;
    QTest::newRow("runtime directory /run/<executable>") << UnitRuntimeDir << true;
    QTest::newRow("runtime directory named by systemd") << NamedBySystemd << true;
    QTest::newRow("runtime directory others may change: refused") << RuntimeDirOpenToAll << false;
}

// Another user made /tmp/qtsingleapp-<uid> first, and the user's home is no
// place either. Each start runs in a private mount namespace that shows it
// the planted directory, an unusable home and a /run of the test's making.
void TestBaseDaemonRoot::plantedLockDirectoryNeverLetsTwoRun()
{
    QFETCH(RuntimePlace, runtime);
    QFETCH(bool, oneRuns);

    if (::geteuid() != 0)
        QSKIP("planting a directory of another user, and the mounts that keep it private, need root");
    const struct passwd* nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    const struct passwd* self = ::getpwuid(::getuid());
    const QString home = self && self->pw_dir ? QFile::decodeName(self->pw_dir) : QString();
    DeviceTree tree;
    QVERIFY(tree.isValid());
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString planted = scratch.filePath(QStringLiteral("planted"));
    const QString openHome = scratch.filePath(QStringLiteral("home"));
    const QString run = scratch.filePath(QStringLiteral("run"));
    QVERIFY(QDir().mkpath(planted) && QDir().mkpath(openHome) && QDir().mkpath(run));
    QCOMPARE(::chown(QFile::encodeName(planted).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    // Writable by everyone, which is what makes this home unfit to hold the lock.
    QCOMPARE(::chmod(QFile::encodeName(openHome).constData(), 0777), 0);
    QCOMPARE(::chmod(QFile::encodeName(run).constData(), 0755), 0);
    QString runtimeDir;
    if (runtime == UnitRuntimeDir || runtime == RuntimeDirOpenToAll)
        runtimeDir = QStringLiteral("guardprobe");
    if (runtime == NamedBySystemd)
        runtimeDir = QStringLiteral("custom");
    if (!runtimeDir.isEmpty()) {
        QVERIFY(QDir(run).mkdir(runtimeDir));
        // Set explicitly because mkdir() obeys the umask: with 022 the directory would come out as
        // 0755 and the row that needs 0777 would test nothing.
        QCOMPARE(::chmod(QFile::encodeName(run + QLatin1Char('/') + runtimeDir).constData(),
                         runtime == RuntimeDirOpenToAll ? 0777 : 0755),
                 0);
    }
    const QString usual = QtSingleCoreApplication::lockDirectory();
    // A bind mount needs an existing target, so the usual lock directory must be there before the
    // planted one can cover it.
    QVERIFY(QFileInfo(usual).isDir());

    // Pairs of source and target, in the order the shell loop below consumes them. A home that
    // does not exist is left out, as there is nothing to mount over.
    QStringList binds{planted, usual, run, QStringLiteral("/run")};
    if (!home.isEmpty() && QFileInfo(home).isDir())
        binds << openHome << home;
    // The shell mounts one pair per round until it meets "--", then drops that and runs the rest.
    // With two pairs it loops twice. The final "sh" only fills $0, so the pairs start at $1.
    // Because of exec the probe replaces the shell and its exit status and streams reach the test
    // directly; 97 marks a failed mount, apart from the probe's own 255.
    QStringList arguments{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                          QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                          QStringLiteral("while [ \"$1\" != -- ]; do mount --bind \"$1\" \"$2\" || exit 97; shift 2; done;"
                                         " shift; exec \"$@\""),
                          QStringLiteral("sh")};
    arguments << binds << QStringLiteral("--") << QStringLiteral(GUARDPROBE);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A value inherited from the test's own surroundings would offer the probe another place and
    // blur the rows, so only the row about systemd sets it.
    environment.remove(QStringLiteral("RUNTIME_DIRECTORY"));
    if (runtime == NamedBySystemd)
        environment.insert(QStringLiteral("RUNTIME_DIRECTORY"), QStringLiteral("/run/custom"));

    // Five starts, the first left running: at most one may get past init().
    std::vector<std::unique_ptr<GuardedProcess>> starts;
    int started = 0;
    QByteArray refusals;
    for (int i = 0; i < 5; ++i) {
        // Kept in the vector so that a probe that got through stays alive, holding its lock, while
        // the later ones try.
        starts.emplace_back(new GuardedProcess);
        GuardedProcess& start = *starts.back();
        start.setProcessEnvironment(environment);
        start.start(QStringLiteral("unshare"), arguments);
        QVERIFY(start.waitForStarted());
        // Each start ends in one of two ways: the process exits, or it prints its line after
        // init() and waits on standard input.
        QTRY_VERIFY_WITH_TIMEOUT(start.state() == QProcess::NotRunning || start.canReadLine(), 10000);
        if (start.state() == QProcess::NotRunning) {
            refusals = start.readAllStandardError();
            // A failure of the mount set-up says nothing about the guard, so it skips the test
            // instead of counting as a refusal.
            if (start.exitCode() == 97 || refusals.startsWith("unshare:"))
                QSKIP("no private mount namespace here");
            QCOMPARE(start.exitCode(), 255);
            continue;
        }
        QCOMPARE(start.readLine(), QByteArray("started\n"));
        ++started;
    }
    for (auto& start : starts) {
        // End of input is what ends a probe's read loop. The state is checked first below because
        // waitForFinished() returns false for a process that has already ended.
        start->closeWriteChannel();
        QVERIFY(start->state() == QProcess::NotRunning || start->waitForFinished(10000));
    }

    // With a usable place one start runs and the other four exit with 255; without one all five
    // are refused.
    QCOMPARE(started, oneRuns ? 1 : 0);
    // The reason is checked only here, since in the other rows the refusals come from the lock
    // being held. The text is that of the last refused start.
    if (!oneRuns)
        QVERIFY2(refusals.contains("no runtime or home directory of this user"), refusals.constData());
}

// Written out instead of using a QtTest main macro, because the root has to exist before the tests
// and is handed to them. The lock file is removed only after the last test, as one of them checks
// that it exists, and the test status is kept across the clean-up.
int main(int argc, char** argv)
{
    ProbeRoot root(argc, argv);
    TestBaseDaemonRoot test(root);
    const int status = QTest::qExec(&test, argc, argv);
    removeOwnLockFile();
    return status;
}

#include "tst_basedaemonroot.moc"
