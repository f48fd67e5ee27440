// The daemon frame in-process: identity, locale hook, SIGTERM hand-over and
// the single-instance guard's lock.

#include "devicetree.h"

#include <basedaemonroot.h>
#include <qtsinglecoreapplication.h>

#include <QElapsedTimer>
#include <QtTest>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

class ProbeRoot : public BaseDaemonRoot
{
    Q_OBJECT
public:
    using BaseDaemonRoot::BaseDaemonRoot;
    void doSetupLocale(const QLocale& locale) override { hookCalls << locale; }
    QList<QLocale> hookCalls;
};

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
    QVERIFY(::raise(SIGTERM) == 0);
    QElapsedTimer timer;
    timer.start();
    // A hang here would mean the request was lost.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(42); });
    QCOMPARE(m_root.exec(), 0);
    QVERIFY(timer.elapsed() < 5000);
}

void TestBaseDaemonRoot::initSetsUpLoggingAndAcceptsFirstInstance()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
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
    QCOMPARE(::lstat(QFile::encodeName(QtSingleCoreApplication::lockDirectory()).constData(), &st), 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_mode & 077, 0u);
    QCOMPARE(st.st_uid, ::getuid());
    QVERIFY(QFile::exists(app->lockFilePath()));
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
    const QString expected = QFile::decodeName(entry->pw_dir) + QStringLiteral("/.qtsingleapp");
    const QByteArray home = qgetenv("HOME");
    const bool hadHome = qEnvironmentVariableIsSet("HOME");
    qputenv("HOME", "/somewhere/else");
    const QString withOtherHome = QtSingleCoreApplication::fallbackLockDirectory();
    qunsetenv("HOME");
    const QString withoutHome = QtSingleCoreApplication::fallbackLockDirectory();
    if (hadHome)
        qputenv("HOME", home);
    QCOMPARE(withOtherHome, expected);
    QCOMPARE(withoutHome, expected);
}

int main(int argc, char** argv)
{
    ProbeRoot root(argc, argv);
    TestBaseDaemonRoot test(root);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_basedaemonroot.moc"
