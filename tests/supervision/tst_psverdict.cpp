/*
 * Checks the verdict PsVerdict::isRunning() draws from the text of ps -f and a search name,
 * without running any process. The table feeds it complete outputs, a header alone or with one
 * process line, and fixes two rules: the name may occur anywhere in the text, and a zombie's line
 * overrides such a match.
 */
#include "psverdict.h"

#include <QtTest>

namespace {

const QString header = QStringLiteral("UID          PID    PPID  C STIME TTY          TIME CMD\n");

// Gives the header and one process line, as ps -fp prints them for a PID that exists.
QString line(const QString& command)
{
    return header + QStringLiteral("tendwell    4242       1  0 10:00 ?        00:00:00 ") + command + QLatin1Char('\n');
}

} // namespace

class TestPsVerdict : public QObject
{
    Q_OBJECT

private slots:
    void verdict_data();
    void verdict();
};

void TestPsVerdict::verdict_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("running");

    QTest::newRow("program path") << line(QStringLiteral("/usr/sbin/alpha -f")) << "alpha" << true;
    // A plain substring search: part of a longer word is enough, but the case has to match.
    QTest::newRow("inside a longer word") << line(QStringLiteral("/usr/sbin/alphabet")) << "alpha" << true;
    QTest::newRow("in an argument") << line(QStringLiteral("/usr/bin/python3 /opt/alpha.py")) << "alpha" << true;
    QTest::newRow("other program") << line(QStringLiteral("/usr/bin/editor")) << "alpha" << false;
    QTest::newRow("case differs") << line(QStringLiteral("/usr/sbin/Alpha")) << "alpha" << false;
    QTest::newRow("no such process") << header << "alpha" << false;
    QTest::newRow("ps said nothing") << QString() << "alpha" << false;
    // The header is searched along with the rest, so a name like PID is found even without a
    // process line.
    QTest::newRow("name in the header") << header << "PID" << true;
    // ps -f shows a zombie by its short name in brackets.
    QTest::newRow("zombie") << line(QStringLiteral("[alpha] <defunct>")) << "alpha" << false;
    QTest::newRow("zombie, trailing blanks") << line(QStringLiteral("[alpha] <defunct>  ")) << "alpha" << false;
    // The header alone would make this true; the zombie line has to win.
    QTest::newRow("zombie, name in the header") << line(QStringLiteral("[x] <defunct>")) << "PID" << false;
    QTest::newRow("zombie of the gui") << line(QStringLiteral("[zivudedav] <defunct>")) << "zivudedav" << false;
    // The marker counts only at the end of the line, trailing blanks aside, and only after a name
    // in brackets. Otherwise a live process could pass for dead because of its arguments.
    QTest::newRow("marker mid-line") << line(QStringLiteral("/usr/sbin/alpha [x] <defunct> --on")) << "alpha" << true;
    QTest::newRow("marker without brackets") << line(QStringLiteral("/usr/sbin/alpha <defunct>")) << "alpha" << true;
}

void TestPsVerdict::verdict()
{
    QFETCH(QString, output);
    QFETCH(QString, name);
    QFETCH(bool, running);
    QCOMPARE(PsVerdict::isRunning(output, name), running);
}

QTEST_GUILESS_MAIN(TestPsVerdict)
#include "tst_psverdict.moc"
