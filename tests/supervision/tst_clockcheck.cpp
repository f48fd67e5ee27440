/*
 * Checks when the hardware clock needs writing, how a clock record becomes a date and time, and
 * what a failed read leaves behind. Qt Test runs each test slot once per row of the _data slot
 * that shares its name. The rows hold plain values from which the slot builds its input, so no
 * real clock is needed. The tests share no state.
 */
#include "clockcheck.h"
#include "rtc.h"

#include <QTemporaryDir>
#include <QtTest>

#include <linux/rtc.h>

namespace {

// Takes calendar values as people write them and stores them as struct rtc_time counts: years from
// 1900, months from 0. February 2024 becomes tm_year 124 and tm_mon 1. Nothing is range-checked,
// so a row can ask for an impossible date.
struct rtc_time record(int year, int month, int day, int hour, int minute, int second)
{
    struct rtc_time tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return tm;
}

} // namespace

class TestClockCheck : public QObject
{
    Q_OBJECT

private slots:
    void writesOnlyWhenClockIsOffByMoreThanAMinute_data();
    void writesOnlyWhenClockIsOffByMoreThanAMinute();
    void clockRecordMapsToUtcDateTime_data();
    void clockRecordMapsToUtcDateTime();
    void unreadableClockLeavesDateTimeUntouched_data();
    void unreadableClockLeavesDateTimeUntouched();
};

void TestClockCheck::writesOnlyWhenClockIsOffByMoreThanAMinute_data()
{
    QTest::addColumn<qint64>("hardwareOffsetMs");  // hardware minus now
    QTest::addColumn<bool>("invalid");
    QTest::addColumn<bool>("write");

    QTest::newRow("in step") << qint64(0) << false << false;
    QTest::newRow("60 s behind") << qint64(-60000) << false << false;
    QTest::newRow("60 s ahead") << qint64(60000) << false << false;
    QTest::newRow("61 s behind") << qint64(-61000) << false << true;
    QTest::newRow("61 s ahead") << qint64(61000) << false << true;
    // The difference counts in whole seconds with the rest dropped: 60900 ms is 60 s and needs no
    // write, while 61000 ms does.
    QTest::newRow("60.9 s behind") << qint64(-60900) << false << false;
    QTest::newRow("60.9 s ahead") << qint64(60900) << false << false;
    // 400 days. The LL makes the product 64 bits wide, as 34560000000 ms does not fit in an int.
    QTest::newRow("years off") << qint64(-400LL * 24 * 3600 * 1000) << false << true;
    QTest::newRow("unreadable") << qint64(0) << true << true;
}

void TestClockCheck::writesOnlyWhenClockIsOffByMoreThanAMinute()
{
    QFETCH(qint64, hardwareOffsetMs);
    QFETCH(bool, invalid);
    QFETCH(bool, write);

    const QDateTime now(QDate(2024, 3, 1), QTime(12, 0, 0, 500), Qt::UTC);
    const QDateTime hardware = invalid ? QDateTime() : now.addMSecs(hardwareOffsetMs);
    QCOMPARE(ClockCheck::needsWrite(hardware, now), write);
}

void TestClockCheck::clockRecordMapsToUtcDateTime_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("hour");
    QTest::addColumn<QDateTime>("expected");

    QTest::newRow("normal")
            << 2024 << 2 << 29 << 23 << QDateTime(QDate(2024, 2, 29), QTime(23, 58, 7), Qt::UTC);
    QTest::newRow("month field 12") << 2024 << 13 << 1 << 0 << QDateTime();
    QTest::newRow("day 0") << 2024 << 1 << 0 << 0 << QDateTime();
    QTest::newRow("hour 24") << 2024 << 1 << 1 << 24 << QDateTime();
}

void TestClockCheck::clockRecordMapsToUtcDateTime()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(int, hour);
    QFETCH(QDateTime, expected);

    // Starts as a valid local time, so a conversion that left it alone would fail the rows that
    // expect an invalid result.
    QDateTime dt(QDate(2000, 1, 1), QTime(1, 2, 3), Qt::LocalTime);
    rtc::toDateTime(record(year, month, day, hour, 58, 7), dt);
    QCOMPARE(dt.isValid(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(dt, expected);
        // Comparing two QDateTime values compares the moments, so the time specification needs a
        // check of its own.
        QCOMPARE(dt.timeSpec(), Qt::UTC);
    }
}

void TestClockCheck::unreadableClockLeavesDateTimeUntouched_data()
{
    QTest::addColumn<bool>("exists");
    QTest::newRow("no clock device") << false;
    QTest::newRow("not a clock device") << true;
}

void TestClockCheck::unreadableClockLeavesDateTimeUntouched()
{
    QFETCH(bool, exists);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rtc0"));
    // Without a file there is nothing to open; with one, a regular file still cannot answer a
    // clock request.
    if (exists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(QByteArray(64, '\1')) == 64);
    }
    const QDateTime before(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
    QDateTime dt = before;
    QVERIFY(!rtc::readHwClock(dt, QFile::encodeName(path).constData()));
    QCOMPARE(dt, before);
}

QTEST_GUILESS_MAIN(TestClockCheck)
#include "tst_clockcheck.moc"
