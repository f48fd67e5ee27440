// The sudoers drop-in: visudo checks its syntax, and a table shows which
// command lines its rules admit. Tests never run the real sudo, so the rules
// are read from the built file and judged the way sudo judges a command: the
// program must be the rule's path (a bare name resolved through secure_path),
// and the arguments, joined by spaces, must equal the rule's arguments or,
// when those are written ^...$, match them as a regular expression. The
// user rule lists aliases, some negated with "!"; as in sudo, the last one
// that matches the command decides.

#include "guardedprocess.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

namespace {

struct Result
{
    int exitCode = -1;
    QString out;
    QString err;
};

Result run(const QString& program, const QStringList& arguments)
{
    Result result;
    GuardedProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

struct Rule
{
    QString program;
    QString arguments;
};

// The command aliases of the drop-in by name, each with its program and
// arguments.
QMap<QString, Rule> readRules(const QString& path, QStringList& aliasNames, QString& userLine)
{
    QMap<QString, Rule> rules;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return rules;
    const QRegularExpression alias(QStringLiteral("^Cmnd_Alias\\s+(\\w+)\\s*=\\s*(\\S+)\\s*(.*)$"));
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        const QRegularExpressionMatch match = alias.match(trimmed);
        if (match.hasMatch()) {
            aliasNames << match.captured(1);
            rules.insert(match.captured(1), Rule{match.captured(2), match.captured(3)});
        } else {
            userLine = trimmed;
        }
    }
    return rules;
}

bool admits(const Rule& rule, const QStringList& command)
{
    QString program = command.value(0);
    if (!program.startsWith(QLatin1Char('/'))) {
        // secure_path puts the system directories first.
        const QString found = QStandardPaths::findExecutable(
                program, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/sbin"),
                          QStringLiteral("/bin")});
        program = found.isEmpty() ? QStringLiteral("/usr/sbin/") + program : found;
    }
    if (program != rule.program)
        return false;
    const QString arguments = command.mid(1).join(QLatin1Char(' '));
    if (rule.arguments.startsWith(QLatin1Char('^')) && rule.arguments.endsWith(QLatin1Char('$')))
        return QRegularExpression(rule.arguments).match(arguments).hasMatch();
    return arguments == rule.arguments;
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
    QMap<QString, Rule> m_rules;
    // The user rule's entries in order, "!" kept in front of a negated one.
    QStringList m_entries;
};

void TestSudoers::initTestCase()
{
    QStringList aliases;
    QString userLine;
    m_rules = readRules(QStringLiteral(SUDOERS_DROP_IN), aliases, userLine);
    QCOMPARE(m_rules.size(), 4);
    // The one user rule: the service's user, as root, without password,
    // exactly these aliases and nothing else; the system's services taken
    // out right after the daemon pattern, so that the exclusion wins.
    const QString prefix = QStringLiteral("%1 ALL = (root) NOPASSWD: ").arg(QStringLiteral(SERVICE_USER));
    QVERIFY2(userLine.startsWith(prefix), qPrintable(userLine));
    m_entries = userLine.mid(prefix.size()).split(QStringLiteral(", "));
    QCOMPARE(m_entries, (QStringList{QStringLiteral("TENDWELL_DAEMON_RESTART"), QStringLiteral("!TENDWELL_SYSTEM_RESTART"),
                                     QStringLiteral("TENDWELL_GUI_RESTART"), QStringLiteral("TENDWELL_HWCLOCK")}));
    for (const QString& entry : m_entries)
        QVERIFY2(aliases.contains(entry.mid(entry.startsWith(QLatin1Char('!')) ? 1 : 0)), qPrintable(entry));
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
    QTest::newRow("daemon restart") << restart(QStringLiteral("alphad")) << true;
    QTest::newRow("daemon name with at sign, dash, underscore, capitals and digits")
            << restart(QStringLiteral("Net2_x@eth-0d")) << true;
    QTest::newRow("device daemon whose name only begins like a system one")
            << restart(QStringLiteral("sshkeyd")) << true;
    QTest::newRow("device daemon ending like a system one") << restart(QStringLiteral("devsshd")) << true;
    QTest::newRow("display manager restart") << restart(QStringLiteral("lightdm")) << true;
    QTest::newRow("hardware clock from system time")
            << QStringList{QStringLiteral(HWCLOCK_COMMAND), QStringLiteral("--systohc")} << true;
    QTest::newRow("bare name resolved through secure_path")
            << QStringList{QStringLiteral("service"), QStringLiteral("alphad"), QStringLiteral("restart")} << true;
    // sudo matches the arguments joined by spaces, so one argument holding
    // the space passes too; service then finds no script of that name.
    QTest::newRow("name and action in one argument (sudo joins arguments)")
            << QStringList{QStringLiteral(SERVICE_COMMAND), QStringLiteral("alphad restart")} << true;

    // The system's own services, whatever writes a PID file of their name.
    QTest::newRow("SSH server") << restart(QStringLiteral("sshd")) << false;
    QTest::newRow("SSH server, bare name")
            << QStringList{QStringLiteral("service"), QStringLiteral("sshd"), QStringLiteral("restart")} << false;
    QTest::newRow("SSH server in one argument")
            << QStringList{QStringLiteral(SERVICE_COMMAND), QStringLiteral("sshd restart")} << false;
    QTest::newRow("journal") << restart(QStringLiteral("systemd-journald")) << false;
    QTest::newRow("logins") << restart(QStringLiteral("systemd-logind")) << false;
    QTest::newRow("any systemd service") << restart(QStringLiteral("systemd-timesyncd")) << false;
    QTest::newRow("systemd template instance") << restart(QStringLiteral("systemd-fsck@sdad")) << false;
    QTest::newRow("D-Bus") << restart(QStringLiteral("dbus")) << false;
    QTest::newRow("D-Bus name ending in d") << restart(QStringLiteral("dbus-brokerd")) << false;
    QTest::newRow("udev") << restart(QStringLiteral("udevd")) << false;
    QTest::newRow("cron jobs at") << restart(QStringLiteral("atd")) << false;
    QTest::newRow("time service") << restart(QStringLiteral("chronyd")) << false;
    QTest::newRow("name with a dot") << restart(QStringLiteral("a.bd")) << false;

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
            << (QStringList{QStringLiteral("/usr/bin/env")} + restart(QStringLiteral("alphad"))) << false;
}

void TestSudoers::commandLineAllowedOnlyAsTheServiceRunsIt()
{
    QFETCH(QStringList, command);
    QFETCH(bool, allowed);
    bool admitted = false;
    for (const QString& entry : m_entries) {
        const bool negated = entry.startsWith(QLatin1Char('!'));
        if (admits(m_rules.value(entry.mid(negated ? 1 : 0)), command))
            admitted = !negated;
    }
    QCOMPARE(admitted, allowed);
}

QTEST_GUILESS_MAIN(TestSudoers)
#include "tst_sudoers.moc"
