#include "processprobe.h"
#include "devicetree.h"
#include "signalreport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

const char psHeader[] = "UID          PID    PPID  C STIME TTY          TIME CMD";

// Swaps PATH for the life of the object.
class PathOverride
{
public:
    explicit PathOverride(const QString& path) : m_old(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(path));
    }
    ~PathOverride() { qputenv("PATH", m_old); }

private:
    QByteArray m_old;
};

QStringList capturedWarnings;
QtMessageHandler previousHandler = nullptr;

void captureWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg)
        capturedWarnings << message;
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

class TestProcessProbe : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void psOutputDescribesProcess_data();
    void psOutputDescribesProcess();
    void psOutputIsEmptyWithoutPs();
    void psOutputStopsAtNul();
    void runCommandPassesArgumentsUnchanged();
    void missingSudoIsLogged();
    void commandsStartWithCleanSignalState_data();
    void commandsStartWithCleanSignalState();
};

void TestProcessProbe::init()
{
    capturedWarnings.clear();
    previousHandler = qInstallMessageHandler(captureWarnings);
}

void TestProcessProbe::cleanup()
{
    qInstallMessageHandler(previousHandler);
}

void TestProcessProbe::psOutputDescribesProcess_data()
{
    QTest::addColumn<bool>("alive");
    QTest::addColumn<int>("pid");
    QTest::newRow("live pid") << true << 4242;
    QTest::newRow("dead pid") << false << 4242;
    QTest::newRow("zero") << false << 0;
}

void TestProcessProbe::psOutputDescribesProcess()
{
    QFETCH(bool, alive);
    QFETCH(int, pid);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    if (alive)
        tree.addProcess(QStringLiteral("4242"), QStringLiteral("/usr/bin/daemon --serve"));

    const QString output = ProcessProbe::psOutput(pid);

    QStringList lines = output.split(QLatin1Char('\n'));
    lines.removeAll(QString());
    QCOMPARE(lines.value(0), QString::fromLatin1(psHeader));
    if (alive) {
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(1).contains(QStringLiteral(" 4242 ")), qPrintable(lines.at(1)));
        QVERIFY2(lines.at(1).endsWith(QStringLiteral("/usr/bin/daemon --serve")), qPrintable(lines.at(1)));
    } else {
        QCOMPARE(lines.size(), 1);
    }
    QCOMPARE(tree.calls(QStringLiteral("ps")),
             QList<QStringList>() << (QStringList() << QStringLiteral("-fp") << QString::number(pid)));
}

void TestProcessProbe::psOutputIsEmptyWithoutPs()
{
    QTemporaryDir emptyBin;
    QVERIFY(emptyBin.isValid());
    // A "ps" in the working directory must not be picked up either.
    QVERIFY(QFile::copy(QStringLiteral("/bin/echo"), emptyBin.filePath(QStringLiteral("ps"))));
    const QString oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(emptyBin.path()));
    QString output = QStringLiteral("unset");
    {
        QTemporaryDir nothing;
        PathOverride path(nothing.path());
        output = ProcessProbe::psOutput(1);
    }
    QVERIFY(QDir::setCurrent(oldCwd));
    QCOMPARE(output, QString());
    QCOMPARE(capturedWarnings, QStringList{QStringLiteral("ps not found in PATH")});
}

void TestProcessProbe::psOutputStopsAtNul()
{
    QTemporaryDir bin;
    const QString ps = bin.filePath(QStringLiteral("ps"));
    QFile script(ps);
    QVERIFY(script.open(QIODevice::WriteOnly));
    QVERIFY(script.write("#!/bin/sh\nprintf 'head\\000tail\\n'\necho error >&2\n") > 0);
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    PathOverride path(bin.path());
    QCOMPARE(ProcessProbe::psOutput(1), QStringLiteral("head"));
}

void TestProcessProbe::runCommandPassesArgumentsUnchanged()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    const QString marker = tree.root() + QStringLiteral("/shell-ran");
    const QString tricky = QStringLiteral("-x 'a b' \"c\"; touch %1 $(touch %1) `touch %1`").arg(marker);

    ProcessProbe::runCommand(QStringLiteral("sudo"),
                             QStringList() << QStringLiteral("service") << tricky);

    QCOMPARE(tree.calls(QStringLiteral("sudo")),
             QList<QStringList>() << (QStringList() << QStringLiteral("service") << tricky));
    QVERIFY(!QFile::exists(marker));
}

void TestProcessProbe::missingSudoIsLogged()
{
    QTemporaryDir nothing;
    QVERIFY(nothing.isValid());
    {
        PathOverride path(nothing.path());
        ProcessProbe::runCommand(QStringLiteral("sudo"), {QStringLiteral("service"), QStringLiteral("xd"),
                                                          QStringLiteral("restart")});
    }
    QCOMPARE(capturedWarnings, QStringList{QStringLiteral("sudo not found in PATH")});
}

void TestProcessProbe::commandsStartWithCleanSignalState_data()
{
    QTest::addColumn<bool>("throughShell");
    QTest::newRow("restart") << false;
    QTest::newRow("through the shell") << true;
}

void TestProcessProbe::commandsStartWithCleanSignalState()
{
    QFETCH(bool, throughShell);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    const QString report = tree.root() + QStringLiteral("/signals.txt");
    QVERIFY(tree.replaceStandIn(QStringLiteral("sudo"), SignalReport::script(QFile::encodeName(report))));
    // As the service does.
    sigset_t hangUp;
    sigemptyset(&hangUp);
    sigaddset(&hangUp, SIGHUP);
    sigset_t oldMask;
    QCOMPARE(pthread_sigmask(SIG_BLOCK, &hangUp, &oldMask), 0);
    if (throughShell)
        ProcessProbe::runShellCommand("sudo service lightdm restart");
    else
        ProcessProbe::runCommand(QStringLiteral("sudo"), {QStringLiteral("service"), QStringLiteral("xd"),
                                                          QStringLiteral("restart")});
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);

    QCOMPARE(tree.calls(QStringLiteral("sudo")).size(), 1);
    const QList<SignalReport::State> states = SignalReport::parse(DeviceTree::readFile(report));
    QCOMPARE(states.size(), 1);
    QCOMPARE(states.first().blocked, quint64(0));
    QCOMPARE(SignalReport::ordinary(states.first().ignored), quint64(0));
}

QTEST_GUILESS_MAIN(TestProcessProbe)
#include "tst_processprobe.moc"
