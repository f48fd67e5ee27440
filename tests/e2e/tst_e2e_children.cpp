// PID texts, verdicts and child processes in the running service: blanks
// and zero padding name the daemon they say, a zombie is dead, a link to a
// secret stays out of the log, a name that cannot be decoded is reported,
// a missing sudo is said, and no command inherits the service's signal
// state. Two services on a fast clock: one with a device full of such
// cases, one without sudo.

#include "devicetree.h"
#include "fakeclockservice.h"
#include "logs.h"
#include "runrecord.h"
#include "signalreport.h"

#include <QRegularExpression>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray secretWord = "E2ESECRETHASH";
const QByteArray secretNumber = "73194";
const QByteArray undecodableName = "caf\xe9.pid";

QStringList restart(const QString& name)
{
    return {QStringLiteral("service"), name, QStringLiteral("restart")};
}

// By the name's bytes: QString cannot hold them.
bool writeRaw(const QByteArray& path, const QByteArray& content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    return ::close(fd) == 0 && written;
}

QStringList ps(const QString& pid)
{
    return {QStringLiteral("-fp"), pid};
}

} // namespace

class TestE2eChildren : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void blanksAndZeroPaddingNameTheLiveDaemon_data();
    void blanksAndZeroPaddingNameTheLiveDaemon();
    void zombieDaemonRestarted();
    void secretBehindLinkStaysOutOfLog();
    void undecodableNameWarnedOncePerPass();
    void commandsStartWithCleanSignalState();
    void missingSudoLogged();

private:
    std::unique_ptr<DeviceTree> m_device;
    std::unique_ptr<DeviceTree> m_noSudo;
    QList<QStringList> m_ps;
    QList<QStringList> m_sudo;
    QString m_log;
    QByteArray m_stderr;
    int m_passes = 0;
    int m_exit = -1;
    QList<QStringList> m_noSudoPs;
    QString m_noSudoLog;
    int m_noSudoExit = -1;
};

void TestE2eChildren::initTestCase()
{
    m_device.reset(new DeviceTree);
    m_noSudo.reset(new DeviceTree);
    DeviceTree& device = *m_device;
    DeviceTree& noSudo = *m_noSudo;
    QVERIFY(device.isValid());
    QVERIFY(noSudo.isValid());

    const QString daemons = device.daemonsDir() + QLatin1Char('/');
    QVERIFY(DeviceTree::writeFile(daemons + QStringLiteral("blanks.pid"), "   4301  \n"));
    device.addProcess(QStringLiteral("4301"), QStringLiteral("/usr/sbin/blanks --serve"));
    // Cut to 32 characters, this would read 43.
    QVERIFY(DeviceTree::writeFile(daemons + QStringLiteral("padded.pid"), QByteArray(30, '0') + "4302\n"));
    device.addProcess(QStringLiteral("4302"), QStringLiteral("/usr/sbin/padded"));
    QVERIFY(DeviceTree::writeFile(daemons + QStringLiteral("zombie.pid"), "4303\n"));
    device.addProcess(QStringLiteral("4303"), QStringLiteral("[zombie] <defunct>"));
    const QString shadow = device.root() + QStringLiteral("/shadow");
    QVERIFY(DeviceTree::writeFile(shadow, "root:$6$" + secretWord + ":19000:0:99999:7:::\n"));
    QCOMPARE(::chmod(QFile::encodeName(shadow).constData(), 0600), 0);
    QCOMPARE(::symlink(QFile::encodeName(shadow).constData(), QFile::encodeName(daemons + QStringLiteral("secret.pid")).constData()), 0);
    // A number kept from others, behind a link of the service's own user:
    // probed and restarted by its number, which ps shows everyone anyway;
    // nothing else of the file shows.
    const QString pin = device.root() + QStringLiteral("/pin");
    QVERIFY(DeviceTree::writeFile(pin, " +" + secretNumber + "\n"));
    QCOMPARE(::chmod(QFile::encodeName(pin).constData(), 0600), 0);
    QCOMPARE(::symlink(QFile::encodeName(pin).constData(), QFile::encodeName(daemons + QStringLiteral("pin.pid")).constData()), 0);
    QVERIFY(writeRaw(QFile::encodeName(daemons) + undecodableName, "4304\n"));
    QVERIFY(DeviceTree::writeFile(daemons + QStringLiteral("zzz-last.pid"), "4399\n"));
    QVERIFY(DeviceTree::writeFile(device.runDir() + QStringLiteral("/orvaneguiwrapper.pid"), "4400\n"));
    QVERIFY(device.replaceStandIn(QStringLiteral("sudo"),
                                  SignalReport::script(QFile::encodeName(device.root() + QStringLiteral("/sudo.signals")))
                                  + "exit 0\n"));

    QVERIFY(DeviceTree::writeFile(noSudo.daemonsDir() + QStringLiteral("/dead.pid"), "4501\n"));
    QVERIFY(QFile::remove(noSudo.binDir() + QStringLiteral("/sudo")));
    // Only the stand-ins on PATH, so ps must do with the shell's built-ins.
    QVERIFY(noSudo.replaceStandIn(QStringLiteral("ps"), "echo 'UID          PID    PPID  C STIME TTY          TIME CMD'\nexit 1\n"));

    FakeClockService deviceService(device);
    FakeClockService noSudoService(noSudo);
    QStringList environment = noSudo.environment().filter(QRegularExpression(QStringLiteral("^(?!PATH=)")));
    environment << QStringLiteral("PATH=") + noSudo.binDir();
    noSudoService.setEnvironment(environment);
    QVERIFY(deviceService.start());
    QVERIFY(noSudoService.start());

    QTRY_VERIFY_WITH_TIMEOUT(RunRecord::countOf(device.calls(QStringLiteral("sudo")), restart(QStringLiteral("zzz-lastd"))) >= 2,
                             30000);
    QTRY_VERIFY_WITH_TIMEOUT(RunRecord::countOf(noSudo.calls(QStringLiteral("ps")), ps(QStringLiteral("4501"))) >= 2, 30000);
    m_exit = deviceService.terminate();
    m_noSudoExit = noSudoService.terminate();

    m_ps = device.calls(QStringLiteral("ps"));
    m_sudo = device.calls(QStringLiteral("sudo"));
    m_passes = RunRecord::countOf(m_sudo, restart(QStringLiteral("zzz-lastd")));
    m_log = allLogText(device.logDir());
    m_stderr = deviceService.standardError();
    m_noSudoPs = noSudo.calls(QStringLiteral("ps"));
    m_noSudoLog = allLogText(noSudo.logDir());
    QCOMPARE(m_exit, 0);
    QCOMPARE(m_noSudoExit, 0);
    QVERIFY(m_passes >= 2);
}

void TestE2eChildren::cleanupTestCase()
{
    // QTemporaryDir cannot see a name it cannot decode.
    if (m_device)
        ::unlink((QFile::encodeName(m_device->daemonsDir()) + '/' + undecodableName).constData());
    // Each tree restores the environment it found, so the last one goes first.
    m_noSudo.reset();
    m_device.reset();
}

void TestE2eChildren::blanksAndZeroPaddingNameTheLiveDaemon_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pid");
    QTest::newRow("blanks around") << "blanks" << "4301";
    QTest::newRow("zero padded past 32") << "padded" << "4302";
}

void TestE2eChildren::blanksAndZeroPaddingNameTheLiveDaemon()
{
    QFETCH(QString, name);
    QFETCH(QString, pid);
    QCOMPARE(RunRecord::countOf(m_ps, ps(pid)), m_passes);
    QCOMPARE(RunRecord::countOf(m_sudo, restart(name + QLatin1Char('d'))), 0);
    QVERIFY(!m_log.contains(QStringLiteral("The %1 is not run").arg(name)));
    // Every ps call was about a number, as ps wants it.
    for (const QStringList& call : m_ps)
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+$")).match(call.value(1)).hasMatch(), qPrintable(call.join(QLatin1Char('|'))));
}

void TestE2eChildren::zombieDaemonRestarted()
{
    QCOMPARE(RunRecord::countOf(m_ps, ps(QStringLiteral("4303"))), m_passes);
    QCOMPARE(RunRecord::countOf(m_sudo, restart(QStringLiteral("zombied"))), m_passes);
    QCOMPARE(m_log.count(QStringLiteral("The zombie is not run with pid 4303")), m_passes);
}

void TestE2eChildren::secretBehindLinkStaysOutOfLog()
{
    const QString path = m_device->daemonsDir() + QStringLiteral("/secret.pid");
    const QString notShown = QStringLiteral("PID file %1 holds no valid PID; it is not readable by others,"
                                            " so its content is not shown");
    QCOMPARE(m_log.count(notShown.arg(path)), m_passes);
    QVERIFY(!m_log.contains(QString::fromLatin1(secretWord)));
    QCOMPARE(RunRecord::countOf(m_ps, ps(QString::fromLatin1(secretNumber))), m_passes);
    QCOMPARE(RunRecord::countOf(m_sudo, restart(QStringLiteral("pind"))), m_passes);
    QCOMPARE(m_log.count(QStringLiteral("The pin is not run with pid %1\"").arg(QString::fromLatin1(secretNumber))),
             m_passes);
    QVERIFY(!m_log.contains(QStringLiteral(" +") + QString::fromLatin1(secretNumber)));
    QVERIFY(!m_log.contains(QStringLiteral("root:$6$")));
    QVERIFY(!m_stderr.contains(secretWord));
    QCOMPARE(RunRecord::countOf(m_sudo, restart(QStringLiteral("secretd"))), 0);
}

void TestE2eChildren::undecodableNameWarnedOncePerPass()
{
    const QString warning = QStringLiteral("PID file cannot be handled, its name is not valid text:");
    QCOMPARE(m_log.count(warning), m_passes);
    QVERIFY(m_log.contains(m_device->daemonsDir() + QStringLiteral("/caf\\xE9.pid")));
    QCOMPARE(RunRecord::countOf(m_ps, ps(QStringLiteral("4304"))), 0);
}

void TestE2eChildren::commandsStartWithCleanSignalState()
{
    // The service blocks SIGHUP; none of its commands may inherit that,
    // whether run directly or through the shell.
    QVERIFY(RunRecord::countOf(m_sudo, restart(QStringLiteral("lightdm"))) >= 1);
    const QList<SignalReport::State> states
            = SignalReport::parse(DeviceTree::readFile(m_device->root() + QStringLiteral("/sudo.signals")));
    QCOMPARE(states.size(), m_sudo.size());
    for (const SignalReport::State& state : states) {
        QCOMPARE(state.blocked, quint64(0));
        QCOMPARE(SignalReport::ordinary(state.ignored), quint64(0));
    }
}

void TestE2eChildren::missingSudoLogged()
{
    const int passes = RunRecord::countOf(m_noSudoPs, ps(QStringLiteral("4501")));
    QVERIFY(passes >= 2);
    QCOMPARE(m_noSudoLog.count(QStringLiteral("The dead is not run with pid 4501")), passes);
    QCOMPARE(m_noSudoLog.count(QStringLiteral("sudo not found in PATH")), passes);
}

QTEST_GUILESS_MAIN(TestE2eChildren)
#include "tst_e2e_children.moc"
