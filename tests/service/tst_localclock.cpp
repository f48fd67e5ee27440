/*
 * Compares LocalClock's local-time text with Qt's own conversion and with fixed strings, across
 * zones, summer-time changes and a zone switched at run time. The tests share one piece of
 * process-wide state, the TZ variable: each sets it through useZone() first, and the original is
 * put back after the last one.
 */
#include "localclock.h"

#include <QDateTime>
#include <QtTest>

#include <ctime>

// The check-state file's times must read exactly as they did when Qt
// converted every one of them.
class TestLocalClock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void localTextAsQtGivesIt_data();
    void localTextAsQtGivesIt();
    void zoneChangeShowsInTheNextSecond();
    void nowReadsOneInstant();

private:
    static void useZone(const QByteArray& zone);
    static QString qtText(qint64 msecs);

    QByteArray m_savedZone;
    bool m_hadZone = false;
};

void TestLocalClock::initTestCase()
{
    // qgetenv() gives an empty array both for an unset and for an empty TZ, yet the two select
    // different zones, so the flag is needed to restore the right one.
    m_hadZone = qEnvironmentVariableIsSet("TZ");
    m_savedZone = qgetenv("TZ");
}

void TestLocalClock::cleanupTestCase()
{
    if (m_hadZone)
        qputenv("TZ", m_savedZone);
    else
        qunsetenv("TZ");
    ::tzset();
    LocalClock::refreshZone();
}

void TestLocalClock::useZone(const QByteArray& zone)
{
    // Order matters: tzset() reads the variable, so it must be set first, and the clock refreshes
    // once the C library has the new zone.
    qputenv("TZ", zone);
    ::tzset();
    LocalClock::refreshZone();
}

QString TestLocalClock::qtText(qint64 msecs)
{
    // Qt::ISODate leaves out the milliseconds, matching the form expected of localText().
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime).toString(Qt::ISODate);
}

void TestLocalClock::localTextAsQtGivesIt_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("utc");
    QTest::addColumn<QString>("expected");

    // POSIX rules: no zone database needed on the machine.
    const QByteArray central = "CET-1CEST,M3.5.0,M10.5.0/3";
    // POSIX offsets are positive to the west, so -12 means twelve hours east, and thirteen in
    // summer time. M9.5.0 is the last Sunday of September.
    const QByteArray southern = "NZST-12NZDT,M9.5.0,M4.1.0/3";
    const auto at = [](const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs); };
    QTest::newRow("UTC") << QByteArray("UTC0") << at("2026-12-17T08:35:10.347Z") << "2026-12-17T08:35:10";
    // The milliseconds are cut, not rounded: one millisecond later the local clock jumps from
    // 02:00 to 03:00.
    QTest::newRow("last second before summer time")
            << central << at("2026-03-29T00:59:59.999Z") << "2026-03-29T01:59:59";
    QTest::newRow("first second of summer time") << central << at("2026-03-29T01:00:00Z") << "2026-03-29T03:00:00";
    // 00:30 UTC plus two hours and, in the next row, 01:30 UTC plus one hour both read 02:30.
    QTest::newRow("the hour shown twice, first") << central << at("2026-10-25T00:30:00Z") << "2026-10-25T02:30:00";
    QTest::newRow("the hour shown twice, second") << central << at("2026-10-25T01:30:00Z") << "2026-10-25T02:30:00";
    // Thirteen hours ahead, 11:00 UTC is already midnight of the new year.
    QTest::newRow("southern summer across the new year")
            << southern << at("2026-12-31T11:00:00Z") << "2027-01-01T00:00:00";
    QTest::newRow("whole hours west") << QByteArray("<-03>3") << at("2027-01-01T02:59:59Z") << "2026-12-31T23:59:59";
    QTest::newRow("half hours east") << QByteArray("<+0530>-5:30") << at("2026-06-30T18:30:00Z")
                                     << "2026-07-01T00:00:00";
    // Milliseconds before the epoch belong to the second before it.
    QTest::newRow("just before the epoch") << QByteArray("UTC0") << at("1969-12-31T23:59:59.500Z")
                                           << "1969-12-31T23:59:59";
    // Qt gives no ISO text for years past 9999, and the clock has to return the same empty string.
    QTest::newRow("beyond year 9999") << QByteArray("UTC0") << QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC)
                                      << QString();
}

void TestLocalClock::localTextAsQtGivesIt()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, utc);
    QFETCH(QString, expected);

    useZone(zone);
    QVERIFY(utc.isValid());
    const qint64 msecs = utc.toMSecsSinceEpoch();
    // Checked against Qt and then against the literal, so an error shared by both conversions
    // still shows.
    QCOMPARE(LocalClock::localText(msecs), qtText(msecs));
    QCOMPARE(LocalClock::localText(msecs), expected);
}

void TestLocalClock::zoneChangeShowsInTheNextSecond()
{
    useZone("UTC0");
    const qint64 noon = QDateTime(QDate(2026, 7, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
    // This first call makes the clock work in UTC before the zone changes beneath it.
    QCOMPARE(LocalClock::localText(noon), QStringLiteral("2026-07-01T12:00:00"));
    // The device's zone changes; nobody tells the clock.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // Neither tzset() nor refreshZone() ran since the change, so localText() has to notice it by
    // itself: 12:00:01 UTC is 14:00:01 in summer time.
    QCOMPARE(LocalClock::localText(noon + 1000), QStringLiteral("2026-07-01T14:00:01"));
    QCOMPARE(LocalClock::localText(noon + 1000), qtText(noon + 1000));
}

void TestLocalClock::nowReadsOneInstant()
{
    useZone("<+0530>-5:30");
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const LocalClock::Reading reading = LocalClock::now();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    QCOMPARE(reading.utc.timeSpec(), Qt::UTC);
    // The reading must lie between the two clock values taken around it.
    QVERIFY(reading.utc.toMSecsSinceEpoch() >= before);
    QVERIFY(reading.utc.toMSecsSinceEpoch() <= after);
    // Text and time of day must derive from the same instant as utc; separate clock reads could
    // straddle a second.
    QCOMPARE(reading.localText, qtText(reading.utc.toMSecsSinceEpoch()));
    QCOMPARE(reading.localTime, reading.utc.toLocalTime().time());
}

QTEST_GUILESS_MAIN(TestLocalClock)
#include "tst_localclock.moc"
