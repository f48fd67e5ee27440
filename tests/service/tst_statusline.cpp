// The status sentence from what the checks found: what a person reads in the
// service manager, and that no daemon name can break or stretch it.

#include <statusline.h>

#include <QtTest>

namespace {

CheckSummary checked(int daemons, const QStringList& dead)
{
    CheckSummary summary;
    summary.daemonsChecked = true;
    summary.daemons = daemons;
    summary.deadDaemons = dead;
    summary.daemonRestart = QTime(14, 2, 10);
    summary.gui = CheckSummary::Gui::Running;
    summary.clock = CheckSummary::Clock::InStep;
    return summary;
}

bool isOneLine(const QString& text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

} // namespace

Q_DECLARE_METATYPE(CheckSummary)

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
    QTest::addColumn<CheckSummary>("summary");
    QTest::addColumn<QString>("sentence");

    QTest::newRow("just started") << CheckSummary()
            << "daemons not checked yet; GUI not checked yet; clock not checked yet";
    QTest::newRow("one dead daemon")
            << checked(12, {QStringLiteral("beta")})
            << "12 daemons, 1 not running (beta, restarted 14:02:10); GUI running; clock in step";
    QTest::newRow("one daemon, running") << checked(1, {}) << "1 daemon, all running; GUI running; clock in step";
    QTest::newRow("no PID files") << checked(0, {}) << "no daemons; GUI running; clock in step";
    QTest::newRow("names past three counted")
            << checked(9, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                           QStringLiteral("e")})
            << "9 daemons, 5 not running (a, b, c and 2 more, restarted 14:02:10); GUI running; clock in step";

    CheckSummary gui = checked(2, {});
    gui.gui = CheckSummary::Gui::Restarted;
    gui.guiRestart = QTime(8, 5, 0);
    gui.clock = CheckSummary::Clock::Written;
    QTest::newRow("GUI restarted, clock written")
            << gui << "2 daemons, all running; GUI not running (restarted 08:05:00); clock set from system time";
    CheckSummary absent = checked(2, {});
    absent.gui = CheckSummary::Gui::NoPidFile;
    absent.clock = CheckSummary::Clock::Unreadable;
    QTest::newRow("no GUI PID file, no clock device")
            << absent << "2 daemons, all running; no valid GUI PID file; clock unreadable";
}

void TestStatusLine::sentenceReadsAsTheChecksFound()
{
    QFETCH(CheckSummary, summary);
    QFETCH(QString, sentence);
    QCOMPARE(StatusLine::sentence(summary), sentence);
}

void TestStatusLine::hostileNamesKeepOneBoundedLine_data()
{
    QTest::addColumn<QStringList>("dead");
    QTest::addColumn<QString>("mustShow");

    QTest::newRow("line breaks") << QStringList{QStringLiteral("be\nta\r\nREADY=1")} << "be?ta??READY=1";
    QTest::newRow("escape and tab") << QStringList{QStringLiteral("\x1b[2Jx\ty")} << "?[2Jx?y";
    QTest::newRow("very long name") << QStringList{QString(5000, QLatin1Char('n'))}
                                    << QString(StatusLine::MAX_NAME_LENGTH - 1, QLatin1Char('n')) + QChar(0x2026);
    QStringList many;
    for (int i = 0; i < 700; ++i)
        many << QStringLiteral("daemon%1").arg(i);
    QTest::newRow("hundreds of daemons") << many << "daemon0, daemon1, daemon2 and 697 more";
    QStringList longMany;
    for (int i = 0; i < 300; ++i)
        longMany << QString(100, QChar(0x00e4 + i % 3)) + QLatin1Char('\n');
    QTest::newRow("hundreds of long names") << longMany << "and 297 more";
}

void TestStatusLine::hostileNamesKeepOneBoundedLine()
{
    QFETCH(QStringList, dead);
    QFETCH(QString, mustShow);
    const QString line = StatusLine::sentence(checked(dead.size() + 3, dead));
    QVERIFY2(line.size() <= StatusLine::MAX_LENGTH, qPrintable(QString::number(line.size())));
    QVERIFY2(isOneLine(line), qPrintable(line));
    QVERIFY2(line.contains(mustShow), qPrintable(line));
    // The other checks' parts are never crowded out.
    QVERIFY2(line.endsWith(QStringLiteral("; GUI running; clock in step")), qPrintable(line));
}

QTEST_GUILESS_MAIN(TestStatusLine)
#include "tst_statusline.moc"
