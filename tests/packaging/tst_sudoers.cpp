// The sudoers drop-in, judged by the real sudo: visudo for its syntax, and
// "sudo -l -U <user> <command>" for which command lines it admits. List mode
// only answers whether a command would be allowed; it runs nothing.
//
// sudo reads its rules from /etc/sudoers and the user from /etc/passwd, so
// those are replaced by private copies through bind mounts inside a private
// mount namespace ("unshare --mount"): the machine's /etc never changes. That
// needs root; elsewhere the table is skipped.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Data reaches the script only as positional parameters.
const char namespaceScript[] =
    "set -e\n"
    "dir=$1; user=$2; shift 2\n"
    "mount --bind \"$dir/passwd\" /etc/passwd\n"
    "mount --bind \"$dir/group\" /etc/group\n"
    "mount --bind \"$dir/sudoers\" /etc/sudoers\n"
    "[ \"$#\" -gt 0 ] || exit 0\n"
    "exec sudo -n -l -U \"$user\" -- \"$@\"\n";

struct Result
{
    int exitCode = -1;
    QString out;
    QString err;
};

Result run(const QString& program, const QStringList& arguments)
{
    Result result;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

bool copyWithMode(const QString& from, const QString& to, QFileDevice::Permissions mode)
{
    return QFile::copy(from, to) && QFile::setPermissions(to, mode);
}

bool appendLine(const QString& path, const QByteArray& line)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    return file.write(line + '\n') == line.size() + 1 && file.flush();
}

bool writeNew(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size() && file.flush();
}

QStringList restart(const QString& service)
{
    return {QStringLiteral(SERVICE_COMMAND), service, QStringLiteral("restart")};
}

} // namespace

class TestSudoers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void dropInParsesWithVisudo();
    void commandLineAllowedOnlyAsTheServiceRunsIt_data();
    void commandLineAllowedOnlyAsTheServiceRunsIt();

private:
    bool prepareNamespaceFiles();
    Result sudoList(const QStringList& command) const;

    QTemporaryDir m_dir;
    QString m_unshare;
    QString m_skipReason;
};

void TestSudoers::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(SUDOERS_DROP_IN)));
    QVERIFY(m_dir.isValid());
    m_unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (::geteuid() != 0)
        m_skipReason = QStringLiteral("needs root for a private mount namespace");
    else if (m_unshare.isEmpty())
        m_skipReason = QStringLiteral("unshare (util-linux) not installed");
    else if (QStandardPaths::findExecutable(QStringLiteral("sudo")).isEmpty()
             || !QFile::exists(QStringLiteral("/etc/sudoers")))
        m_skipReason = QStringLiteral("sudo not installed (apt-get install sudo)");
    if (!m_skipReason.isEmpty())
        return;
    QVERIFY(prepareNamespaceFiles());
    // Bind mounts may be refused in a restricted container: skip, not fail.
    const Result probe = sudoList(QStringList());
    if (probe.exitCode != 0)
        m_skipReason = QStringLiteral("private mount namespace refused: %1").arg(probe.err.trimmed());
}

bool TestSudoers::prepareNamespaceFiles()
{
    const QString dir = m_dir.path();
    const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ReadGroup;
    const QFileDevice::Permissions readable = readOnly | QFileDevice::WriteOwner | QFileDevice::ReadOther;
    if (!copyWithMode(QStringLiteral(SUDOERS_DROP_IN), dir + QStringLiteral("/tendwell"), readOnly)
            || !copyWithMode(QStringLiteral("/etc/passwd"), dir + QStringLiteral("/passwd"), readable)
            || !copyWithMode(QStringLiteral("/etc/group"), dir + QStringLiteral("/group"), readable))
        return false;
    const QByteArray user(SERVICE_USER);
    if (run(QStringLiteral("getent"), {QStringLiteral("passwd"), QString::fromLatin1(user)}).exitCode != 0) {
        if (!appendLine(dir + QStringLiteral("/passwd"), user + ":x:64123:64123::/nonexistent:/usr/sbin/nologin")
                || !appendLine(dir + QStringLiteral("/group"), user + ":x:64123:"))
            return false;
    }
    // Only root's rule and the drop-in: no other drop-in of this machine
    // can widen or narrow what the table sees.
    const QByteArray sudoers =
            "Defaults env_reset\n"
            "Defaults secure_path=\"/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\"\n"
            "root ALL=(ALL:ALL) ALL\n"
            "@include " + QFile::encodeName(dir) + "/tendwell\n";
    return writeNew(dir + QStringLiteral("/sudoers"), sudoers)
            && QFile::setPermissions(dir + QStringLiteral("/sudoers"), readOnly);
}

Result TestSudoers::sudoList(const QStringList& command) const
{
    return run(m_unshare, QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                      QStringLiteral("private"), QStringLiteral("/bin/sh"),
                                      QStringLiteral("-c"), QString::fromLatin1(namespaceScript),
                                      QStringLiteral("sh"), m_dir.path(), QStringLiteral(SERVICE_USER)}
               + command);
}

void TestSudoers::dropInParsesWithVisudo()
{
    const QString visudo = QStandardPaths::findExecutable(
            QStringLiteral("visudo"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (visudo.isEmpty())
        QSKIP("visudo not installed (apt-get install sudo)");
    const Result check = run(visudo, {QStringLiteral("-c"), QStringLiteral("-f"), QStringLiteral(SUDOERS_DROP_IN)});
    QVERIFY2(check.exitCode == 0, qPrintable(check.out + check.err));
    QVERIFY2(check.out.contains(QStringLiteral("parsed OK")), qPrintable(check.out));
}

void TestSudoers::commandLineAllowedOnlyAsTheServiceRunsIt_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<bool>("allowed");
    // What the service runs.
    QTest::newRow("daemon restart") << restart(QStringLiteral("sshd")) << true;
    QTest::newRow("daemon name with dot, at sign, dash, capitals and digits")
            << restart(QStringLiteral("Net2.x@eth-0d")) << true;
    QTest::newRow("display manager restart") << restart(QStringLiteral("lightdm")) << true;
    QTest::newRow("hardware clock from system time")
            << QStringList{QStringLiteral(HWCLOCK_COMMAND), QStringLiteral("--systohc")} << true;
    QTest::newRow("bare name resolved through secure_path")
            << QStringList{QStringLiteral("service"), QStringLiteral("sshd"), QStringLiteral("restart")} << true;
    // sudo matches the arguments joined by spaces, so one argument holding
    // the space passes too; service then finds no script of that name.
    QTest::newRow("name and action in one argument (sudo joins arguments)")
            << QStringList{QStringLiteral(SERVICE_COMMAND), QStringLiteral("sshd restart")} << true;

    // What a wildcard rule would have let through, and its neighbours.
    QTest::newRow("action smuggled before restart")
            << QStringList{QStringLiteral(SERVICE_COMMAND), QStringLiteral("ssh"), QStringLiteral("stop"),
                           QStringLiteral("restart")} << false;
    QTest::newRow("name not ending in d") << restart(QStringLiteral("ssh")) << false;
    QTest::newRow("option as name") << restart(QStringLiteral("--status-alld")) << false;
    QTest::newRow("dash first") << restart(QStringLiteral("-d")) << false;
    QTest::newRow("dot first") << restart(QStringLiteral("..d")) << false;
    QTest::newRow("path in name") << restart(QStringLiteral("../sbin/food")) << false;
    QTest::newRow("space in name") << restart(QStringLiteral("a d")) << false;
    QTest::newRow("newline in name") << restart(QStringLiteral("a\nd")) << false;
    QTest::newRow("empty name") << restart(QString()) << false;
    QTest::newRow("daemon stop")
            << QStringList{QStringLiteral(SERVICE_COMMAND), QStringLiteral("sshd"), QStringLiteral("stop")} << false;
    QTest::newRow("argument after restart")
            << (restart(QStringLiteral("sshd")) << QStringLiteral("now")) << false;
    QTest::newRow("status of all services")
            << QStringList{QStringLiteral(SERVICE_COMMAND), QStringLiteral("--status-all")} << false;
    QTest::newRow("display manager stop")
            << QStringList{QStringLiteral(SERVICE_COMMAND), QStringLiteral("lightdm"), QStringLiteral("stop")} << false;
    QTest::newRow("system time from hardware clock")
            << QStringList{QStringLiteral(HWCLOCK_COMMAND), QStringLiteral("--hctosys")} << false;
    QTest::newRow("hardware clock with another option")
            << QStringList{QStringLiteral(HWCLOCK_COMMAND), QStringLiteral("--systohc"), QStringLiteral("--utc")}
            << false;
    QTest::newRow("hardware clock without arguments") << QStringList{QStringLiteral(HWCLOCK_COMMAND)} << false;
    QTest::newRow("shell") << QStringList{QStringLiteral("/bin/sh")} << false;
    QTest::newRow("service through env")
            << (QStringList{QStringLiteral("/usr/bin/env")} + restart(QStringLiteral("sshd"))) << false;
}

void TestSudoers::commandLineAllowedOnlyAsTheServiceRunsIt()
{
    QFETCH(QStringList, command);
    QFETCH(bool, allowed);
    if (!m_skipReason.isEmpty())
        QSKIP(qPrintable(m_skipReason));
    if (command.first().startsWith(QLatin1Char('/')) && !QFile::exists(command.first()))
        QSKIP(qPrintable(QStringLiteral("%1 not installed").arg(command.first())));

    const Result result = sudoList(command);
    // Anything on standard error (a parse error, an unknown user, a missing
    // command) would make a refusal meaningless.
    QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
    if (allowed) {
        QCOMPARE(result.exitCode, 0);
        QStringList expected = command;
        if (!expected.first().startsWith(QLatin1Char('/')))
            expected.first() = QStringLiteral(SERVICE_COMMAND);
        QCOMPARE(result.out.trimmed(), expected.join(QLatin1Char(' ')));
    } else {
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.out, QString());
    }
}

QTEST_GUILESS_MAIN(TestSudoers)
#include "tst_sudoers.moc"
