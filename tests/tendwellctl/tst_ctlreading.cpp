// The deciders and readers of tendwellctl, each against the data the
// service writes: the check record as the service's own writer leaves it,
// restart markers as its logger writes them, process table lines.

#include "checkverdict.h"
#include "jsonreport.h"
#include "metricsreport.h"
#include "procstat.h"
#include "restartlog.h"
#include "restartmarkercounter.h"
#include "servicedetector.h"
#include "textreport.h"
#include "watcherstate.h"

#include <checkstatefile.h>

#include <QDebug>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

#include <sys/stat.h>

namespace {

const QString isoA = QStringLiteral("2026-03-01T10:00:00");
const QString isoB = QStringLiteral("2026-03-01T10:02:00");

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// One log line as the service writes it for a failed daemon check: the
// message part, a tab, the quoted marker, then the source location.
QByteArray loggedRestart(const QString& name)
{
    QString line;
    QDebug(&line) << QStringLiteral("The %1 is not run with pid 7").arg(name);
    QString marker;
    QDebug(&marker).nospace() << QStringLiteral("RESTART SERVICE: %1").arg(name);
    return "2026-03-01 10:00:00.000 W " + line.toUtf8() + '\t' + marker.toUtf8()
            + " (tendwellroot.cpp:170, checkDaemon)\n";
}

QStringList hostileNames()
{
    return {QStringLiteral("with space"), QStringLiteral("it's \"quoted\""), QStringLiteral("50%\\off"),
            QStringLiteral("new\nline"), QStringLiteral("Grüße-日本"), QStringLiteral("tab\there"),
            QStringLiteral("[section]"), QStringLiteral("a=b;c")};
}

} // namespace

class TestCtlReading : public QObject
{
    Q_OBJECT
private slots:
    void verdict_data();
    void verdict();
    void parseTimeAsQt_data();
    void parseTimeAsQt();
    void timeWithAgeAsQt_data();
    void timeWithAgeAsQt();

    void stateFile_data();
    void stateFile();
    void stateFileHostileSectionNames();
    void stateFileRefused_data();
    void stateFileRefused();

    void markers_data();
    void markers();
    void markersSplitAnywhere();

    void currentLog_data();
    void currentLog();
    void countStreamsSparseLog();

    void procStat_data();
    void procStat();

    void serviceProcess_data();
    void serviceProcess();

    void labelEscaping_data();
    void labelEscaping();

    void jsonTimeAsQt_data();
    void jsonTimeAsQt();
    void metricsNumber_data();
    void metricsNumber();
    void relativeAge_data();
    void relativeAge();
};

void TestCtlReading::verdict_data()
{
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("expected");
    QTest::newRow("never checked") << QString() << QString() << int(CheckVerdict::NeverChecked);
    QTest::newRow("error only") << QString() << isoA << int(CheckVerdict::NeverChecked);
    QTest::newRow("checked, no error") << isoA << QString() << int(CheckVerdict::Passed);
    QTest::newRow("error same second as check") << isoA << isoA << int(CheckVerdict::Failed);
    QTest::newRow("error after check") << isoA << isoB << int(CheckVerdict::Failed);
    QTest::newRow("old error, newer check") << isoB << isoA << int(CheckVerdict::Passed);
    QTest::newRow("malformed check") << QStringLiteral("yesterday") << isoA << int(CheckVerdict::NeverChecked);
    QTest::newRow("malformed error") << isoA << QStringLiteral("2026-13-45T99:00:00") << int(CheckVerdict::Passed);
    QTest::newRow("check with offset") << QStringLiteral("2026-03-01T10:00:00+01:00") << QString()
                                       << int(CheckVerdict::Passed);
}

void TestCtlReading::verdict()
{
    QFETCH(QString, check);
    QFETCH(QString, error);
    QFETCH(int, expected);
    QCOMPARE(int(CheckVerdict::decide(CheckVerdict::parseTime(check), CheckVerdict::parseTime(error))), expected);
}

// The reader's own path for the service's form must give exactly what Qt's
// ISO reader gives, for that form and for everything near it.
void TestCtlReading::parseTimeAsQt_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("service's form") << isoA;
    QTest::newRow("surrounding blanks") << QStringLiteral("  2026-03-01T10:00:00\t");
    QTest::newRow("leap day") << QStringLiteral("2024-02-29T23:59:59");
    QTest::newRow("no leap day") << QStringLiteral("2026-02-29T10:00:00");
    QTest::newRow("month 13") << QStringLiteral("2026-13-01T10:00:00");
    QTest::newRow("day 0") << QStringLiteral("2026-03-00T10:00:00");
    QTest::newRow("hour 24 at midnight") << QStringLiteral("2026-03-01T24:00:00");
    QTest::newRow("hour 24 past midnight") << QStringLiteral("2026-03-01T24:00:01");
    QTest::newRow("minute 60") << QStringLiteral("2026-03-01T10:60:00");
    QTest::newRow("leap second") << QStringLiteral("2026-03-01T23:59:60");
    QTest::newRow("year 0") << QStringLiteral("0000-01-01T00:00:00");
    QTest::newRow("year 999") << QStringLiteral("0999-12-31T10:00:00");
    QTest::newRow("milliseconds") << QStringLiteral("2026-03-01T10:00:00.250");
    QTest::newRow("UTC") << QStringLiteral("2026-03-01T10:00:00Z");
    QTest::newRow("offset") << QStringLiteral("2026-03-01T10:00:00+01:00");
    QTest::newRow("no seconds") << QStringLiteral("2026-03-01T10:00");
    QTest::newRow("space for T") << QStringLiteral("2026-03-01 10:00:00");
    QTest::newRow("slashes") << QStringLiteral("2026/03/01T10:00:00");
    QTest::newRow("sign in a field") << QStringLiteral("2026-03-01T10:+0:00");
    QTest::newRow("full-width digits") << QStringLiteral("\uFF12\uFF10\uFF12\uFF16-03-01T10:00:00");
    QTest::newRow("Arabic-Indic digit") << QStringLiteral("2026-03-01T10:00:0\u0665");
    QTest::newRow("lower-case t") << QStringLiteral("2026-03-01t10:00:00");
    QTest::newRow("in a spring-forward gap of central Europe") << QStringLiteral("2026-03-29T02:30:00");
    QTest::newRow("in a fall-back overlap of central Europe") << QStringLiteral("2026-10-25T02:30:00");
    QTest::newRow("empty") << QString();
}

void TestCtlReading::parseTimeAsQt()
{
    QFETCH(QString, text);
    const QDateTime qt = text.trimmed().isEmpty() ? QDateTime() : QDateTime::fromString(text.trimmed(), Qt::ISODate);
    const QDateTime ours = CheckVerdict::parseTime(text);
    QCOMPARE(ours.isValid(), qt.isValid());
    QCOMPARE(ours.timeSpec(), qt.timeSpec());
    QCOMPARE(ours.toString(Qt::ISODateWithMs), qt.toString(Qt::ISODateWithMs));
    QCOMPARE(ours.toMSecsSinceEpoch(), qt.toMSecsSinceEpoch());
}

void TestCtlReading::timeWithAgeAsQt_data()
{
    QTest::addColumn<QDateTime>("when");
    const QDate date(2026, 3, 1);
    QTest::newRow("local") << QDateTime(date, QTime(10, 0, 0), Qt::LocalTime);
    QTest::newRow("single digits") << QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::LocalTime);
    QTest::newRow("midnight, last day of year") << QDateTime(QDate(2025, 12, 31), QTime(0, 0, 0), Qt::LocalTime);
    QTest::newRow("milliseconds dropped") << QDateTime(date, QTime(23, 59, 59, 999), Qt::LocalTime);
    QTest::newRow("UTC shown local") << QDateTime(date, QTime(10, 0, 0), Qt::UTC);
    QTest::newRow("offset shown local") << QDateTime(date, QTime(10, 0, 0), Qt::OffsetFromUTC, -5 * 3600);
    QTest::newRow("from epoch milliseconds") << QDateTime::fromMSecsSinceEpoch(Q_INT64_C(1772359200123));
    QTest::newRow("year 999") << QDateTime(QDate(999, 6, 15), QTime(12, 0, 0), Qt::UTC);
    QTest::newRow("year 10000") << QDateTime(QDate(10000, 6, 15), QTime(12, 0, 0), Qt::UTC);
}

void TestCtlReading::timeWithAgeAsQt()
{
    QFETCH(QDateTime, when);
    const QDateTime now(QDate(2026, 3, 4), QTime(10, 0, 0), Qt::LocalTime);
    const QString expected = QStringLiteral("%1 (%2)").arg(
            when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), TextReport::relativeAge(when.secsTo(now)));
    QCOMPARE(TextReport::timeWithAge(when, now), expected);
}

void TestCtlReading::stateFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("expected");
    QTest::newRow("missing keys") << QByteArray("[foo]\nother=1\n") << QStringLiteral("foo") << true
                                  << int(CheckVerdict::NeverChecked);
    QTest::newRow("check only") << QByteArray("[foo]\nlastCheckDt=2026-03-01T10:00:00\n") << QStringLiteral("foo")
                                << true << int(CheckVerdict::Passed);
    QTest::newRow("failed") << QByteArray("[foo]\nlastCheckDt=2026-03-01T10:00:00\nlastErrorDt=2026-03-01T10:00:00\n")
                            << QStringLiteral("foo") << true << int(CheckVerdict::Failed);
    QTest::newRow("malformed dates") << QByteArray("[foo]\nlastCheckDt=garbage\nlastErrorDt=\"\\x01\"\n")
                                     << QStringLiteral("foo") << true << int(CheckVerdict::NeverChecked);
    QTest::newRow("other section only") << QByteArray("[bar]\nlastCheckDt=2026-03-01T10:00:00\n")
                                        << QStringLiteral("foo") << false << int(CheckVerdict::NeverChecked);
}

void TestCtlReading::stateFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(bool, present);
    QFETCH(int, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("watcher.dat"));
    QVERIFY(writeFile(path, content));
    QMap<QString, WatcherState::Times> sections;
    QString error;
    // The text of a broken file is no reason to give up on the others.
    QVERIFY2(WatcherState::load(path, sections, error), qPrintable(error));
    QCOMPARE(sections.contains(section), present);
    const WatcherState::Times times = sections.value(section);
    QCOMPARE(int(CheckVerdict::decide(times.lastCheck, times.lastError)), expected);
    // Reading never writes the file back.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
}

void TestCtlReading::stateFileHostileSectionNames()
{
    // Written by the service's own writer, so the encoding of each name is
    // the one a real device has.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("watcher.dat"));
    const QStringList names = hostileNames() << QStringLiteral("GUI");
    for (const QString& name : names) {
        QVERIFY(CheckStateFile::save(path, name, QStringLiteral("lastCheckDt"), isoA));
        if (name.contains(QLatin1Char('"')))
            QVERIFY(CheckStateFile::save(path, name, QStringLiteral("lastErrorDt"), isoB));
    }
    QMap<QString, WatcherState::Times> sections;
    QString error;
    QVERIFY2(WatcherState::load(path, sections, error), qPrintable(error));
    QCOMPARE(sections.size(), names.size());
    for (const QString& name : names) {
        QVERIFY2(sections.contains(name), qPrintable(name));
        const WatcherState::Times times = sections.value(name);
        const int expected = name.contains(QLatin1Char('"')) ? CheckVerdict::Failed : CheckVerdict::Passed;
        QCOMPARE(int(CheckVerdict::decide(times.lastCheck, times.lastError)), expected);
    }
}

void TestCtlReading::stateFileRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("ok");
    QTest::newRow("missing file gives no sections") << QStringLiteral("missing") << true;
    QTest::newRow("directory") << QStringLiteral("directory") << false;
    QTest::newRow("FIFO") << QStringLiteral("fifo") << false;
    QTest::newRow("over 1 MiB") << QStringLiteral("huge") << false;
    QTest::newRow("exactly 1 MiB") << QStringLiteral("limit") << true;
    // The service keeps such a file aside and starts a new one; until then
    // it holds nothing to show.
    QTest::newRow("not INI at all") << QStringLiteral("binary") << false;
}

void TestCtlReading::stateFileRefused()
{
    QFETCH(QString, kind);
    QFETCH(bool, ok);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("watcher.dat"));
    const QByteArray encoded = QFile::encodeName(path);
    const QByteArray section = "[foo]\nlastCheckDt=2026-03-01T10:00:00\n";
    if (kind == QLatin1String("directory"))
        QVERIFY(QDir().mkdir(path));
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(encoded.constData(), 0644), 0);
    else if (kind == QLatin1String("huge"))
        QVERIFY(writeFile(path, section + QByteArray(CheckStateFile::MAX_SIZE + 1 - section.size(), '\n')));
    else if (kind == QLatin1String("binary"))
        QVERIFY(writeFile(path, QByteArray("\x00\xff\xfe binary", 10)));
    else if (kind == QLatin1String("limit"))
        QVERIFY(writeFile(path, section + QByteArray(CheckStateFile::MAX_SIZE - section.size(), '\n')));
    QMap<QString, WatcherState::Times> sections;
    sections.insert(QStringLiteral("stale"), WatcherState::Times());
    QString error;
    QCOMPARE(WatcherState::load(path, sections, error), ok);
    QCOMPARE(error.isEmpty(), ok);
    QVERIFY(!sections.contains(QStringLiteral("stale")));
    QCOMPARE(sections.contains(QStringLiteral("foo")), kind == QLatin1String("limit"));
}

void TestCtlReading::markers_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("daemonCount");
    QTest::addColumn<qint64>("guiCount");

    QByteArray many;
    for (int i = 0; i < 3; ++i)
        many += loggedRestart(QStringLiteral("foo")) + loggedRestart(QStringLiteral("foobar"));
    QTest::newRow("prefix names counted apart") << many << QStringLiteral("foo") << qint64(3) << qint64(0);
    QTest::newRow("gui marker")
            << QByteArray("x W \"The orvanegui is not run\" \t\"RESTART GUI\" (a.cpp:1, f)\n"
                          "x W \"The orvanegui is not run\" \t\"RESTART GUI\" (a.cpp:1, f)\n")
            << QStringLiteral("foo") << qint64(0) << qint64(2);
    // A PID file's content quoted into a warning: its quotes and tabs are
    // escaped by the debug stream, so it never forms a marker.
    QString forged;
    QDebug(&forged) << QStringLiteral("Invalid PID file x (\t\"RESTART SERVICE: foo\")");
    QTest::newRow("forged marker inside a quoted part")
            << QByteArray("x W " + forged.toUtf8() + " (a.cpp:1, f)\n") << QStringLiteral("foo") << qint64(0) << qint64(0);
    QTest::newRow("marker cut off at the end")
            << QByteArray("x W \"m\" \t\"RESTART SERVICE: foo") << QStringLiteral("foo") << qint64(0) << qint64(0);
    QTest::newRow("untranslated marker after a German message")
            << QByteArray("x W \"foo l\xc3\xa4uft nicht mit PID 7\" \t\"RESTART SERVICE: foo\" (a.cpp:1, f)\n")
            << QStringLiteral("foo") << qint64(1) << qint64(0);
    for (const QString& name : hostileNames()) {
        const QByteArray tag = "hostile: " + name.toUtf8().toPercentEncoding(" ");
        QTest::newRow(tag.constData()) << QByteArray(loggedRestart(name) + loggedRestart(QStringLiteral("other")) + loggedRestart(name))
                                       << name << qint64(2) << qint64(0);
    }
}

void TestCtlReading::markers()
{
    QFETCH(QByteArray, log);
    QFETCH(QString, name);
    QFETCH(qint64, daemonCount);
    QFETCH(qint64, guiCount);
    RestartMarkerCounter counter;
    counter.feed(log.constData(), log.size());
    counter.finish();
    QCOMPARE(counter.daemonRestarts(name), daemonCount);
    QCOMPARE(counter.guiRestarts(), guiCount);
}

void TestCtlReading::markersSplitAnywhere()
{
    QByteArray log;
    for (const QString& name : hostileNames())
        log += loggedRestart(name);
    log += "x W \"The orvanegui is not run\" \t\"RESTART GUI\" (a.cpp:1, f)\n";
    for (int cut = 0; cut <= log.size(); ++cut) {
        RestartMarkerCounter counter;
        counter.feed(log.constData(), cut);
        counter.feed(log.constData() + cut, log.size() - cut);
        counter.finish();
        for (const QString& name : hostileNames())
            QVERIFY2(counter.daemonRestarts(name) == 1, qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(name)));
        QCOMPARE(counter.guiRestarts(), qint64(1));
    }
    RestartMarkerCounter byteByByte;
    for (const char c : log)
        byteByByte.feed(&c, 1);
    byteByByte.finish();
    QCOMPARE(byteByByte.daemonRestarts(hostileNames().first()), qint64(1));
}

void TestCtlReading::currentLog_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("expected");
    const QStringList runs{QStringLiteral("tendwell_20260301-095900.log"), QStringLiteral("tendwell_20260301-100000.log"),
                           QStringLiteral("tendwell_20260301-100005.log")};
    QTest::newRow("newest at or after the start") << runs << QStringLiteral("2026-03-01T10:00:00.900") << 2;
    QTest::newRow("same second as the start")
            << QStringList(runs.mid(0, 2)) << QStringLiteral("2026-03-01T10:00:00.900") << 1;
    QTest::newRow("only older runs: unknown") << QStringList(runs.mid(0, 1)) << QStringLiteral("2026-03-01T10:00:00") << -1;
    QTest::newRow("not a log name")
            << QStringList{QStringLiteral("tendwell_garbage.log")} << QStringLiteral("2026-03-01T10:00:00") << -1;
}

void TestCtlReading::currentLog()
{
    QFETCH(QStringList, names);
    QFETCH(QString, start);
    QFETCH(int, expected);
    QCOMPARE(RestartLog::pickCurrent(names, QDateTime::fromString(start, Qt::ISODateWithMs)), expected);
}

void TestCtlReading::countStreamsSparseLog()
{
    // Markers before, between and after large holes; a marker split by a
    // hole is no marker.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("tendwell_20260301-100000.log")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray marker = loggedRestart(QStringLiteral("foo"));
    QVERIFY(file.write(marker) == marker.size());
    QVERIFY(file.seek(64 * 1024 * 1024));
    QVERIFY(file.write(marker) == marker.size());
    const int cut = marker.indexOf("RESTART") + 3;
    QVERIFY(file.write(marker.left(cut)) == cut);
    QVERIFY(file.seek(128 * 1024 * 1024));
    QVERIFY(file.write(marker.mid(cut)) == marker.size() - cut);
    QVERIFY(file.write(marker) == marker.size());
    file.close();
    RestartMarkerCounter counter;
    QVERIFY(RestartLog::count(file.fileName(), counter));
    QCOMPARE(counter.daemonRestarts(QStringLiteral("foo")), qint64(3));
    QVERIFY(!RestartLog::count(dir.path(), counter));
    QVERIFY(!RestartLog::count(dir.filePath(QStringLiteral("missing.log")), counter));
}

void TestCtlReading::procStat_data()
{
    QTest::addColumn<QByteArray>("stat");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<char>("state");
    QTest::addColumn<quint64>("start");
    const QByteArray tail = " 1 1 0 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 123456 1000 100";
    QTest::newRow("plain") << QByteArray("42 (tendwell) S" + tail) << true << 'S' << quint64(123456);
    QTest::newRow("name with spaces and parentheses")
            << QByteArray("42 (a) Z 1 (b) R" + tail) << true << 'R' << quint64(123456);
    QTest::newRow("zombie") << QByteArray("42 (tendwell) Z" + tail) << true << 'Z' << quint64(123456);
    QTest::newRow("truncated") << QByteArray("42 (tendwell) S 1 1") << false << '?' << quint64(0);
    QTest::newRow("no name") << QByteArray("42 tendwell S" + tail) << false << '?' << quint64(0);
}

void TestCtlReading::procStat()
{
    QFETCH(QByteArray, stat);
    QFETCH(bool, ok);
    QFETCH(char, state);
    QFETCH(quint64, start);
    procstat::Stat parsed;
    QCOMPARE(procstat::parseStat(stat, parsed), ok);
    QCOMPARE(parsed.state, state);
    QCOMPARE(parsed.startTicks, start);
}

void TestCtlReading::serviceProcess_data()
{
    QTest::addColumn<QByteArray>("comm");
    QTest::addColumn<QByteArray>("argv0");
    QTest::addColumn<QByteArray>("executable");
    QTest::addColumn<bool>("matches");
    const QByteArray exe = "/usr/sbin/tendwell";
    QTest::newRow("recorded path") << QByteArray("tendwell") << exe << exe << true;
    QTest::newRow("another copy") << QByteArray("tendwell") << QByteArray("/tmp/x/tendwell") << exe << false;
    QTest::newRow("wrapper naming it") << QByteArray("faketime") << QByteArray("faketime") << exe << false;
    QTest::newRow("argv0 forged by another program") << QByteArray("sleep") << exe << exe << false;
    QTest::newRow("long name cut to 15 by the kernel")
            << QByteArray("tendwell-never-") << QByteArray("/b/tendwell-never-started")
            << QByteArray("/b/tendwell-never-started") << true;
    QTest::newRow("no record: any tendwell") << QByteArray("tendwell") << QByteArray("./tendwell") << QByteArray() << true;
    QTest::newRow("no record: other program") << QByteArray("tendwellctl") << QByteArray("tendwellctl") << QByteArray()
                                              << false;
}

void TestCtlReading::serviceProcess()
{
    QFETCH(QByteArray, comm);
    QFETCH(QByteArray, argv0);
    QFETCH(QByteArray, executable);
    QFETCH(bool, matches);
    QCOMPARE(ServiceDetector::matches(comm, argv0, executable), matches);
}

void TestCtlReading::labelEscaping_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << QStringLiteral("foo") << QByteArray("foo");
    QTest::newRow("backslash") << QStringLiteral("50%\\off") << QByteArray("50%\\\\off");
    QTest::newRow("quote") << QStringLiteral("it's \"q\"") << QByteArray("it's \\\"q\\\"");
    QTest::newRow("newline") << QStringLiteral("a\nb") << QByteArray("a\\nb");
    QTest::newRow("backslash before n stays two characters") << QStringLiteral("a\\n") << QByteArray("a\\\\n");
    QTest::newRow("UTF-8 as it is") << QStringLiteral("Grüße") << QByteArray("Gr\xc3\xbc\xc3\x9f" "e");
}

void TestCtlReading::labelEscaping()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(MetricsReport::escapeLabelValue(value), expected);
}

void TestCtlReading::jsonTimeAsQt_data()
{
    QTest::addColumn<QDateTime>("when");
    const QDate date(2026, 3, 1);
    const QTime time(10, 0, 0);
    QTest::newRow("local") << QDateTime(date, time, Qt::LocalTime);
    QTest::newRow("local, milliseconds") << QDateTime(date, QTime(23, 59, 59, 999), Qt::LocalTime);
    QTest::newRow("UTC") << QDateTime(date, time, Qt::UTC);
    QTest::newRow("offset zero") << QDateTime(date, time, Qt::OffsetFromUTC, 0);
    QTest::newRow("east, half hour") << QDateTime(date, time, Qt::OffsetFromUTC, 5 * 3600 + 1800);
    QTest::newRow("west") << QDateTime(date, time, Qt::OffsetFromUTC, -(9 * 3600 + 45 * 60));
    QTest::newRow("west, under an hour") << QDateTime(date, time, Qt::OffsetFromUTC, -30 * 60);
    QTest::newRow("odd seconds of offset") << QDateTime(date, time, Qt::OffsetFromUTC, 1172);
    QTest::newRow("largest offset") << QDateTime(date, time, Qt::OffsetFromUTC, 14 * 3600);
    QTest::newRow("from epoch milliseconds") << QDateTime::fromMSecsSinceEpoch(Q_INT64_C(1772359200123));
    QTest::newRow("summer, local") << QDateTime(QDate(2026, 7, 1), time, Qt::LocalTime);
    QTest::newRow("early history, local") << QDateTime(QDate(1890, 1, 1), time, Qt::LocalTime);
    QTest::newRow("year 999") << QDateTime(QDate(999, 6, 15), time, Qt::UTC);
    QTest::newRow("year 10000") << QDateTime(QDate(10000, 6, 15), time, Qt::UTC);
}

// Run also under other zones (TZ=Asia/Kolkata, America/St_Johns, ...): the
// local rows then carry their offsets.
void TestCtlReading::jsonTimeAsQt()
{
    QFETCH(QDateTime, when);
    const QDateTime fixed = when.toOffsetFromUtc(when.offsetFromUtc());
    QCOMPARE(JsonReport::time(when).toString(), fixed.toString(Qt::ISODate));
}

void TestCtlReading::metricsNumber_data()
{
    QTest::addColumn<double>("value");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("minus zero") << -0.0;
    QTest::newRow("one") << 1.0;
    QTest::newRow("minus one") << -1.0;
    QTest::newRow("whole seconds") << 1772359200.0;
    QTest::newRow("milliseconds") << 1772359200.123;
    QTest::newRow("a half") << 0.5;
    QTest::newRow("below the limit") << 999999999999999.0;
    QTest::newRow("at the limit") << 1e15;
    QTest::newRow("negative at the limit") << -1e15;
    QTest::newRow("1e16") << 1e16;
    QTest::newRow("1e17") << 1e17;
    QTest::newRow("2^53") << 9007199254740992.0;
    QTest::newRow("largest") << std::numeric_limits<double>::max();
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity();
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("tiny") << std::numeric_limits<double>::denorm_min();
}

void TestCtlReading::metricsNumber()
{
    QFETCH(double, value);
    QCOMPARE(MetricsReport::number(value), QByteArray::number(value, 'g', 17));
}

void TestCtlReading::relativeAge_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("seconds") << qint64(59) << QStringLiteral("59 s ago");
    QTest::newRow("minutes") << qint64(150) << QStringLiteral("2 min ago");
    QTest::newRow("hours") << qint64(3 * 3600 + 59) << QStringLiteral("3 h ago");
    QTest::newRow("days") << qint64(3 * 86400) << QStringLiteral("3 days ago");
    QTest::newRow("clock set back") << qint64(-5) << QStringLiteral("in the future");
}

void TestCtlReading::relativeAge()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, expected);
    QCOMPARE(TextReport::relativeAge(seconds), expected);
}

QTEST_GUILESS_MAIN(TestCtlReading)
#include "tst_ctlreading.moc"
