/*
 * Pins down how AppVersion values are ordered, first by version text through compareVersions() and
 * then by build text through operator<. The two table-driven tests take rows from their _data
 * functions and check each pair in both directions, so an answer that depends on argument order
 * fails. The remaining ordering tests build their own lists and check what std::sort relies on,
 * and a last test checks the VERSION and BUILD constants. The tests share no state and can run in
 * any order.
 */
#include "appversion.h"

#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <vector>

class TestAppVersion : public QObject
{
    Q_OBJECT

private slots:
    void compareVersionsOrdersNumerically_data();
    void compareVersionsOrdersNumerically();
    void buildTextBreaksTies_data();
    void buildTextBreaksTies();
    void sortPutsGreatestLast();
    void orderingIsStrictWeak();
    void buildInfoComesFromTheProject();
};

void TestAppVersion::compareVersionsOrdersNumerically_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");

    QTest::newRow("minor by value, not text") << "4.10.0" << "4.9.2" << 1;
    QTest::newRow("missing component is zero") << "4.2" << "4.2.0" << 0;
    QTest::newRow("missing component below one") << "4.2" << "4.2.1" << -1;
    QTest::newRow("leading zeros") << "4.02.0" << "4.2" << 0;
    QTest::newRow("equal") << "1.2.3" << "1.2.3" << 0;
    QTest::newRow("major wins") << "5.0" << "4.99.99" << 1;
    // Both second components are too large for a signed 64-bit integer. Plain text order would
    // also get this wrong, because '9' sorts after '1' although the first number has more digits.
    QTest::newRow("huge component") << "1.123456789012345678901234567890" << "1.99999999999999999999" << 1;
    // Leading zeros must go before lengths are compared, or the first text would look like the
    // larger number.
    QTest::newRow("huge equal with zeros") << "00098765432109876543210" << "98765432109876543210" << 0;
    QTest::newRow("suffix after equal number") << "4.2.0-rc1" << "4.2.0-rc2" << -1;
    // The numbers 10 and 9 decide before the letters are looked at; comparing suffixes first would
    // put "z" on top.
    QTest::newRow("number before suffix") << "4.2.10a" << "4.2.9z" << 1;
    QTest::newRow("suffix above bare number") << "4.2.0a" << "4.2.0" << 1;
    // "x" has no leading digits, so its number is 0 and loses to 1.
    QTest::newRow("text component counts as zero") << "4.x" << "4.1" << -1;
    QTest::newRow("empty equals zero") << "" << "0.0" << 0;
}

void TestAppVersion::compareVersionsOrdersNumerically()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);

    const int forward = AppVersion::compareVersions(a, b);
    const int backward = AppVersion::compareVersions(b, a);
    // Only the sign of the result counts, so it is reduced to -1, 0 or 1: a return value of 7
    // becomes 1 - 0 = 1.
    QCOMPARE((forward > 0) - (forward < 0), expected);
    QCOMPARE((backward > 0) - (backward < 0), -expected);
}

void TestAppVersion::buildTextBreaksTies_data()
{
    QTest::addColumn<QString>("versionA");
    QTest::addColumn<QString>("buildA");
    QTest::addColumn<QString>("versionB");
    QTest::addColumn<QString>("buildB");
    QTest::addColumn<bool>("aBeforeB");
    QTest::addColumn<bool>("bBeforeA");

    QTest::newRow("version before build") << "4.9" << "zzz" << "4.10" << "aaa" << true << false;
    // The versions are equal, so the builds decide; as text "10" would come before "9".
    QTest::newRow("build numbers by value") << "4.2" << "9" << "4.2.0" << "10" << true << false;
    QTest::newRow("build ids as text") << "4.2" << "3b84e1e" << "4.2" << "a1b2c3d" << true << false;
    // An empty build is not the number zero: it sorts strictly before "0".
    QTest::newRow("empty build first") << "4.2" << "" << "4.2" << "0" << true << false;
    // Neither is less than the other, so the objects are equivalent although their version texts
    // differ.
    QTest::newRow("same version and build") << "4.2.0" << "abc" << "4.2" << "abc" << false << false;
}

void TestAppVersion::buildTextBreaksTies()
{
    QFETCH(QString, versionA);
    QFETCH(QString, buildA);
    QFETCH(QString, versionB);
    QFETCH(QString, buildB);
    QFETCH(bool, aBeforeB);
    QFETCH(bool, bBeforeA);

    const AppVersion a(versionA, buildA);
    const AppVersion b(versionB, buildB);
    QCOMPARE(a < b, aBeforeB);
    QCOMPARE(b < a, bBeforeA);
}

void TestAppVersion::sortPutsGreatestLast()
{
    // No two entries are equivalent, so there is one valid result even though std::sort is not
    // stable. 4.10.0 and 4.10 are the same version and are separated by builds "a" and "b".
    std::vector<AppVersion> versions{
        {"4.9.2", "b"}, {"4.10.0", "a"}, {"4.2", "x"}, {"4.10", "b"}, {"10.0", ""}, {"4.9.10", "a"}};
    std::sort(versions.begin(), versions.end());

    QStringList order;
    for (const AppVersion& v : versions)
        order << v.version() + QLatin1Char('/') + v.build();
    QCOMPARE(order, (QStringList{"4.2/x", "4.9.2/b", "4.9.10/a", "4.10.0/a", "4.10/b", "10.0/"}));
}

// std::sort misbehaves on an ordering that is not transitive; mixed build
// kinds ("2", "10", "1a") and versions with text parts are where it breaks.
void TestAppVersion::orderingIsStrictWeak()
{
    std::vector<AppVersion> all;
    const QStringList versionTexts{"4.2", "4.2.0", "4.10", "4.9.2", "4.2a", "4.x", "04.2", ""};
    // Comparing numbers by value and everything else as text can form a cycle: 2 < 10 by value,
    // but "10" < "1a" < "2" as text. The repeated "2" puts equal objects at different positions.
    const QStringList builds{"", "2", "10", "1a", "b", "010", "2"};
    for (const QString& v : versionTexts) {
        for (const QString& b : builds)
            all.emplace_back(v, b);
    }
    // The 8 versions and 7 builds give 56 objects and 56 * 56 * 56 = 175616 triples, so a failure
    // has to name the objects involved.
    const auto name = [](const AppVersion& v) { return v.version() + QLatin1Char('/') + v.build(); };
    for (const AppVersion& a : all) {
        QVERIFY2(!(a < a), qPrintable(name(a)));
        for (const AppVersion& b : all) {
            if (a < b)
                QVERIFY2(!(b < a), qPrintable(name(a) + " <> " + name(b)));
            for (const AppVersion& c : all) {
                const QString triple = name(a) + ", " + name(b) + ", " + name(c);
                const bool equivalentAB = !(a < b) && !(b < a);
                const bool equivalentBC = !(b < c) && !(c < b);
                if (a < b && b < c)
                    QVERIFY2(a < c, qPrintable(triple));
                // Equivalence must carry over too: if a ties with b and b with c, then a must tie
                // with c. "4.2", "4.2.0" and "04.2" with the same build form such a group.
                if (equivalentAB && equivalentBC)
                    QVERIFY2(!(a < c) && !(c < a), qPrintable(triple));
            }
        }
    }
}

void TestAppVersion::buildInfoComesFromTheProject()
{
    QCOMPARE(AppVersion::VERSION, QStringLiteral(PROJECT_VERSION_TEXT));
    // The star also accepts an empty BUILD; otherwise only digits and lower-case a to f may occur.
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]*$")).match(AppVersion::BUILD).hasMatch(),
             qPrintable(AppVersion::BUILD));
}

QTEST_APPLESS_MAIN(TestAppVersion)
#include "tst_appversion.moc"
