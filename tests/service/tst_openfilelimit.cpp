/*
 * Checks the choice of a new soft open-file limit as plain arithmetic, without changing the limits
 * of the test process. The soft limit rises to 1024, or to the hard limit where that is lower, and
 * is never reduced.
 */
#include "openfilelimit.h"

#include <QtTest>

class TestOpenFileLimit : public QObject
{
    Q_OBJECT
private slots:
    void raisedSoftLimit_data();
    void raisedSoftLimit();
};

void TestOpenFileLimit::raisedSoftLimit_data()
{
    QTest::addColumn<qulonglong>("soft");
    QTest::addColumn<qulonglong>("hard");
    QTest::addColumn<qulonglong>("expected");
    // On Linux RLIM_INFINITY is the largest rlim_t value, so it passes through the qulonglong
    // columns unchanged.
    const qulonglong unlimited = qulonglong(RLIM_INFINITY);
    QTest::newRow("low soft, high hard: raised to the usual") << 5ull << 524288ull << 1024ull;
    QTest::newRow("low soft, hard a little higher: raised to the hard") << 5ull << 40ull << 40ull;
    QTest::newRow("hard no higher: stays") << 5ull << 5ull << 5ull;
    QTest::newRow("unlimited hard") << 6ull << unlimited << 1024ull;
    QTest::newRow("usual: stays") << 1024ull << 524288ull << 1024ull;
    // Already above 1024, so the value must come back untouched.
    QTest::newRow("higher than wanted: never lowered") << 65536ull << 524288ull << 65536ull;
    QTest::newRow("unlimited soft: stays") << unlimited << unlimited << unlimited;
}

void TestOpenFileLimit::raisedSoftLimit()
{
    QFETCH(qulonglong, soft);
    QFETCH(qulonglong, hard);
    QFETCH(qulonglong, expected);
    QCOMPARE(qulonglong(OpenFileLimit::raisedSoftLimit(rlim_t(soft), rlim_t(hard))), expected);
}

QTEST_GUILESS_MAIN(TestOpenFileLimit)
#include "tst_openfilelimit.moc"
