// The status sentence from what the checks found: what a person reads in the
// service manager, and that no daemon name can break or stretch it.

#include <statusline.h>

#include <QtTest>

namespace {

using Program = RuntimeState::Program;

// What the service holds after some checks: the summary for the clock and
// whether daemons were checked, the runtime state for the programs.
struct Situation {
    // A default summary counts neither daemons nor clock as checked, which is what the "just
    // started" row relies on.
    CheckSummary summary;
    // No GUI row at all reads as "GUI not checked yet", while a GUI row in state NeverChecked
    // reads as "no valid GUI PID file".
    RuntimeState state;
};

// Takes a local wall-clock time and returns the same instant in UTC. The sentence prints local
// time, so 14:02:10 comes back as 14:02:10 and the expected texts do not depend on the zone the
// test runs in.
QDateTime localAt(int h, int m, int s)
{
    return QDateTime(QDate(2026, 5, 4), QTime(h, m, s), Qt::LocalTime).toUTC();
}

Program program(Program::Kind kind, const QString& name, Program::State state)
{
    Program p;
    p.kind = kind;
    p.name = name;
    p.state = state;
    p.lastCheck = localAt(14, 2, 0);
    // The restart comes ten seconds after the check, so the sentence shows 14:02:10 where it uses
    // the right field and 14:02:00 where it does not. A probe error gets a restart time too, yet
    // its expected sentence mentions none.
    if (state == Program::Failed || state == Program::ProbeError)
        p.lastRestart = localAt(14, 2, 10);
    return p;
}

// Builds the state after one round of checks, with the clock in step. The number of daemons
// includes the dead ones, which come first in the list.
Situation checked(int daemons, const QStringList& dead, Program::State guiState = Program::Passed)
{
    Situation s;
    s.summary.daemonsChecked = true;
    s.summary.clock = CheckSummary::Clock::InStep;
    for (const QString& name : dead)
        s.state.programs << program(Program::Daemon, name, Program::Failed);
    // Live daemons fill up the count after the dead ones: checked(12, {beta}) adds up1 to up11.
    // With no more daemons than dead names the loop adds nothing.
    for (int i = dead.size(); i < daemons; ++i)
        s.state.programs << program(Program::Daemon, QStringLiteral("up%1").arg(i), Program::Passed);
    // The GUI row stays last: data rows below reach it with programs.last() and the first daemon
    // with programs.first().
    s.state.programs << program(Program::Gui, QStringLiteral("GUI"), guiState);
    return s;
}

// Catches control characters such as line feed, carriage return, tab and escape. U+2028, U+2029
// and the direction controls belong to other Unicode categories and pass here, so their rows
// depend on the mustShow text instead.
bool isOneLine(const QString& text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

} // namespace

// addColumn() and QFETCH carry the value in a QVariant, which needs the type declared.
Q_DECLARE_METATYPE(Situation)

class TestStatusLine : public QObject
{
    Q_OBJECT
private slots:
    void sentenceReadsAsTheChecksFound_data();
    void sentenceReadsAsTheChecksFound();
    void hostileNamesKeepOneBoundedLine_data();
    void hostileNamesKeepOneBoundedLine();
};

void TestStatusLine::sentenceReadsAsTheChecksFound_data()
{
    QTest::addColumn<Situation>("situation");
    QTest::addColumn<QString>("sentence");

    QTest::newRow("just started") << Situation()
            << "daemons not checked yet; GUI not checked yet; clock not checked yet";
    QTest::newRow("one dead daemon")
            << checked(12, {QStringLiteral("beta")})
            << "12 daemons, 1 not running (beta, restarted 14:02:10); GUI running; clock in step";
    QTest::newRow("one daemon, running") << checked(1, {}) << "1 daemon, all running; GUI running; clock in step";
    QTest::newRow("no PID files") << checked(0, {}) << "no daemons; GUI running; clock in step";
    // Three names are spelled out and the others counted, 5 - 3 = 2 more. One restart time stands
    // for the group.
    QTest::newRow("names past three counted")
            << checked(9, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                           QStringLiteral("e")})
            << "9 daemons, 5 not running (a, b, c and 2 more, restarted 14:02:10); GUI running; clock in step";

    Situation gui = checked(2, {}, Program::Failed);
    // A time unlike the daemons' 14:02:10 shows that the sentence takes it from the GUI row, and
    // 08:05:00 that hours and minutes are padded to two digits.
    gui.state.programs.last().lastRestart = localAt(8, 5, 0);
    gui.summary.clock = CheckSummary::Clock::Written;
    QTest::newRow("GUI restarted, clock written")
            << gui << "2 daemons, all running; GUI not running (restarted 08:05:00); clock set from system time";
    Situation absent = checked(2, {}, Program::NeverChecked);
    absent.summary.clock = CheckSummary::Clock::Unreadable;
    QTest::newRow("no GUI PID file, no clock device")
            << absent << "2 daemons, all running; no valid GUI PID file; clock unreadable";
    // An invalid PID file is a problem of its own, counted apart from the
    // daemons that were checked.
    Situation invalid = checked(3, {QStringLiteral("beta")});
    invalid.state.programs.prepend(program(Program::Daemon, QStringLiteral("bad"), Program::InvalidPidFile));
    invalid.state.programs.prepend(program(Program::Daemon, QStringLiteral("worse"), Program::InvalidPidFile));
    QTest::newRow("invalid PID files counted")
            << invalid
            << "3 daemons, 1 not running (beta, restarted 14:02:10), 2 invalid PID files; GUI running; clock in step";
    // ps that could not run says nothing about the daemon: never "not running".
    Situation probe = checked(2, {});
    // This is the daemon up0. It still counts among the 2 daemons, but "all running" may no longer
    // be said.
    probe.state.programs.first().state = Program::ProbeError;
    QTest::newRow("probe error is not a dead daemon")
            << probe << "2 daemons, 1 not probed (ps failed); GUI running; clock in step";
    Situation guiProbe = checked(1, {}, Program::ProbeError);
    QTest::newRow("GUI probe error") << guiProbe << "1 daemon, all running; GUI not probed (ps failed); clock in step";
    Situation guiInvalid = checked(1, {}, Program::InvalidPidFile);
    QTest::newRow("GUI invalid PID file")
            << guiInvalid << "1 daemon, all running; invalid GUI PID file; clock in step";
}

void TestStatusLine::sentenceReadsAsTheChecksFound()
{
    QFETCH(Situation, situation);
    QFETCH(QString, sentence);
    QCOMPARE(StatusLine::sentence(situation.summary, situation.state), sentence);
}

void TestStatusLine::hostileNamesKeepOneBoundedLine_data()
{
    QTest::addColumn<QStringList>("dead");
    QTest::addColumn<QString>("mustShow");

    // One question mark replaces each character, so the pair \r\n gives two. READY=1 has the form
    // of a systemd notification and must not get a line of its own.
    QTest::newRow("line breaks") << QStringList{QStringLiteral("be\nta\r\nREADY=1")} << "be?ta??READY=1";
    QTest::newRow("escape and tab") << QStringList{QStringLiteral("\x1b[2Jx\ty")} << "?[2Jx?y";
    QTest::newRow("line and paragraph separators") << QStringList{QStringLiteral("a\u2028b\u2029c")} << "a?b?c";
    QTest::newRow("direction controls") << QStringList{QStringLiteral("a\u202eb\u2067c\u200fd")} << "a?b?c?d";
    // The ellipsis counts towards the limit: MAX_NAME_LENGTH - 1 letters and U+2026 make up the
    // longest name shown.
    QTest::newRow("very long name") << QStringList{QString(5000, QLatin1Char('n'))}
                                    << QString(StatusLine::MAX_NAME_LENGTH - 1, QLatin1Char('n')) + QChar(0x2026);
    QStringList many;
    for (int i = 0; i < 700; ++i)
        many << QStringLiteral("daemon%1").arg(i);
    // Of 700 dead daemons three are named, which leaves 697.
    QTest::newRow("hundreds of daemons") << many << "daemon0, daemon1, daemon2 and 697 more";
    QStringList longMany;
    // Each name has 100 non-ASCII letters and a line feed, so long names, bad characters and a
    // large count meet in one sentence. The names may be cut, so the row asks for the count alone,
    // 300 - 3 = 297.
    for (int i = 0; i < 300; ++i)
        longMany << QString(100, QChar(0x00e4 + i % 3)) + QLatin1Char('\n');
    QTest::newRow("hundreds of long names") << longMany << "and 297 more";
}

void TestStatusLine::hostileNamesKeepOneBoundedLine()
{
    QFETCH(QStringList, dead);
    QFETCH(QString, mustShow);
    // Three live daemons join the dead ones, so the total differs from the number not running: 703
    // against 700 in the row with hundreds of daemons.
    const Situation situation = checked(dead.size() + 3, dead);
    const QString line = StatusLine::sentence(situation.summary, situation.state);
    // The limit is compared in QChar units, not in encoded bytes.
    QVERIFY2(line.size() <= StatusLine::MAX_LENGTH, qPrintable(QString::number(line.size())));
    QVERIFY2(isOneLine(line), qPrintable(line));
    QVERIFY2(line.contains(mustShow), qPrintable(line));
    // The other checks' parts are never crowded out.
    QVERIFY2(line.endsWith(QStringLiteral("; GUI running; clock in step")), qPrintable(line));
}

QTEST_GUILESS_MAIN(TestStatusLine)
#include "tst_statusline.moc"
