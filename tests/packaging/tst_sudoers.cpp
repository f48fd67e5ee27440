// The sudoers drop-in: visudo checks its syntax, and a table shows which
// command lines its rules admit. Tests never run the real sudo, so the rules
// are read from the built file and judged the way sudo judges a command: the
// program must be the rule's path (a bare name resolved through secure_path),
// and the arguments, joined by spaces, must equal the rule's arguments or,
// when those are written ^...$, match them as a regular expression.

#include <QFile>
#include <QProcess>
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
    QProcess process;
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

// The command aliases of the drop-in, each with its program and arguments.
QList<Rule> readRules(const QString& path, QStringList& aliasNames, QString& userLine)
{
    QList<Rule> rules;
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
            rules << Rule{match.captured(2), match.captured(3)};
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
    QList<Rule> m_rules;
};

void TestSudoers::initTestCase()
{
    QStringList aliases;
    QString userLine;
    m_rules = readRules(QStringLiteral(SUDOERS_DROP_IN), aliases, userLine);
    QCOMPARE(m_rules.size(), 3);
    // The one user rule: the service's user, as root, without password,
    // exactly these aliases and nothing else.
    QCOMPARE(userLine, QStringLiteral("%1 ALL = (root) NOPASSWD: %2")
                               .arg(QStringLiteral(SERVICE_USER), aliases.join(QStringLiteral(", "))));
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
    bool admitted = false;
    for (const Rule& rule : m_rules)
        admitted = admitted || admits(rule, command);
    QCOMPARE(admitted, allowed);
}

QTEST_GUILESS_MAIN(TestSudoers)
#include "tst_sudoers.moc"
