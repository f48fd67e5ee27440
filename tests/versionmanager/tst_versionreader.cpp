/*
 * Checks how VersionManager reads version entries, one file at a time and as a whole directory.
 * Each test row gets a fresh DeviceTree, puts files into its versions directory and then calls the
 * static readers, which find that directory through the configuration. Two failure rules run
 * through the tests: reading a single entry leaves the caller's values alone when it fails, while
 * a listing first empties its map and then keeps whatever could be read. Outputs are therefore
 * filled with marker values beforehand, to tell "not touched" from "emptied".
 */
#include "appversion.h"
#include "devicetree.h"
#include "finishessoon.h"
#include "versionmanager.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Joins the JSON by hand without escaping, so neither argument may hold a quote or a backslash.
// The empty build has to be there, as an entry without that member is refused.
QByteArray entry(const QByteArray& application, const QByteArray& version)
{
    return R"({"application":")" + application + R"(","build":"","exepath":"","version":")" + version + R"("})";
}

// Markers put into outputs before a call; finding them afterwards shows that a failed read wrote
// nothing.
const QString untouchedName = QStringLiteral("untouched");
const QMap<QString, QVariant> untouchedValues{{QStringLiteral("untouched"), true}};

} // namespace

// Qt Test runs the private slots as tests, with init() and cleanup() around each data row. A slot
// ending in _data fills the table for the slot of the same name without that ending.
class TestVersionReader : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fileContentDecidesValidity_data();
    void fileContentDecidesValidity();
    void loadVersionReadsTheApplicationsFile();
    void laterFileOfSameApplicationWins();
    void listingTakesOnlyVisibleVerFiles();
    void unreadableEntriesAreNamedTheRestListed();
    void onlyRegularFilesOfEntrySizeAreRead_data();
    void onlyRegularFilesOfEntrySizeAreRead();
    void keepApplicationDecidesWhetherNameStays_data();
    void keepApplicationDecidesWhetherNameStays();
    void greatestVersionIgnoresQt_data();
    void greatestVersionIgnoresQt();
    void nothingToListEmptiesMaps_data();
    void nothingToListEmptiesMaps();

private:
    bool writeVersion(const QString& fileName, const QByteArray& content) const
    {
        return DeviceTree::writeFile(m_tree->versionsDir() + QLatin1Char('/') + fileName, content);
    }

    // Set only between init() and cleanup(), so writeVersion() may be used only inside a test.
    std::unique_ptr<DeviceTree> m_tree;
};

void TestVersionReader::init()
{
    m_tree.reset(new DeviceTree);
    QVERIFY(m_tree->isValid());
}

void TestVersionReader::cleanup()
{
    // Runs after a failed test too, so the old tree is gone before init() builds the next one.
    m_tree.reset();
}

// For rows that are not valid the expected columns stay empty and are not used: the test then
// compares with the markers instead.
void TestVersionReader::fileContentDecidesValidity_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("appName");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("build");
    QTest::addColumn<QVariantMap>("values");

    const QString app = QStringLiteral("app");
    const QString v = QStringLiteral("1.2");
    const QString b = QStringLiteral("abc1234");
    const QVariantMap none;

    QTest::newRow("valid")
            << QByteArray(R"({"application":"app","build":"abc1234","exepath":"/bin/app","version":"1.2"})" "\n")
            << true << app << v << b
            << QVariantMap{{"application", app}, {"build", b}, {"exepath", "/bin/app"}, {"version", v}};
    // Only application, build and version are required. A missing exepath is no error, and an
    // unknown member is kept in the map.
    QTest::newRow("no exepath, extra member")
            << QByteArray(R"({"version":"1.2","build":"abc1234","application":"app","extra":"x"})")
            << true << app << v << b
            << QVariantMap{{"application", app}, {"build", b}, {"extra", "x"}, {"version", v}};
    // The members have to be present, but their type is not checked. A value that is no string
    // reads as an empty string, while the map keeps it: 7 as the double 7.0, null as an invalid
    // QVariant.
    QTest::newRow("non-string members")
            << QByteArray(R"({"application":7,"build":null,"version":{"major":4},"exepath":[1,"x"],"flag":true})")
            << true << QString() << QString() << QString()
            << QVariantMap{{"application", 7.0}, {"build", QVariant()},
                           {"version", QVariantMap{{"major", 4.0}}},
                           {"exepath", QVariantList{1.0, "x"}}, {"flag", true}};
    QTest::newRow("no build")
            << QByteArray(R"({"application":"app","exepath":"","version":"1.2"})")
            << false << QString() << QString() << QString() << none;
    QTest::newRow("no version")
            << QByteArray(R"({"application":"app","build":"","exepath":""})")
            << false << QString() << QString() << QString() << none;
    QTest::newRow("no application")
            << QByteArray(R"({"build":"","exepath":"","version":"1.2"})")
            << false << QString() << QString() << QString() << none;
    // Well-formed JSON, but an array has no members of its own, so the required ones are not found
    // even though its element has them.
    QTest::newRow("top-level array")
            << QByteArray(R"([{"application":"app","build":"","exepath":"","version":"1.2"}])")
            << false << QString() << QString() << QString() << none;
    QTest::newRow("text after the brace")
            << QByteArray(R"({"application":"app","build":"","exepath":"","version":"1.2"}x)")
            << false << QString() << QString() << QString() << none;
    // A prefix of an entry, such as an interrupted write in place leaves behind, must not pass for
    // a valid one.
    QTest::newRow("truncated")
            << QByteArray(R"({"application":"app","build":"","exepath":"","vers)")
            << false << QString() << QString() << QString() << none;
    QTest::newRow("empty") << QByteArray() << false << QString() << QString() << QString() << none;
}

// Sends the same content through both loadVersionFromFile() overloads and parse(), which have to
// agree on whether it is valid and on the values.
void TestVersionReader::fileContentDecidesValidity()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, valid);
    QFETCH(QString, appName);
    QFETCH(QString, version);
    QFETCH(QString, build);
    QFETCH(QVariantMap, values);

    const QString path = m_tree->versionsDir() + QStringLiteral("/app.ver");
    QVERIFY(DeviceTree::writeFile(path, content));

    QString readName = untouchedName;
    AppVersion readVersion(QStringLiteral("0.0"), QStringLiteral("untouched"));
    QCOMPARE(VersionManager::loadVersionFromFile(path, readName, readVersion), valid);
    QCOMPARE(readName, valid ? appName : untouchedName);
    QCOMPARE(readVersion.version(), valid ? version : QStringLiteral("0.0"));
    QCOMPARE(readVersion.build(), valid ? build : QStringLiteral("untouched"));

    QMap<QString, QVariant> fromFile = untouchedValues;
    QMap<QString, QVariant> parsed = untouchedValues;
    QCOMPARE(VersionManager::loadVersionFromFile(path, fromFile), valid);
    // Takes the bytes directly, so a difference from fromFile would point at the file reading and
    // not at the JSON.
    QCOMPARE(VersionManager::parse(content, parsed), valid);
    const QVariantMap expected = valid ? values : untouchedValues;
    QCOMPARE(fromFile, expected);
    QCOMPARE(parsed, expected);
    // QVariant's == converts between numeric types and ignores null-ness.
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        // Without this a 7 read as qlonglong would pass for the expected double 7.0.
        QCOMPARE(fromFile.value(it.key()).userType(), it.value().userType());
        QCOMPARE(fromFile.value(it.key()).isValid(), it.value().isValid());
    }
}

void TestVersionReader::loadVersionReadsTheApplicationsFile()
{
    QVERIFY(writeVersion(QStringLiteral("My App.ver"), entry("My App", "3.1")));

    QMap<QString, QVariant> values;
    QVERIFY(VersionManager::loadVersion(QStringLiteral("My App"), values));
    QCOMPARE(values.value(QStringLiteral("version")).toString(), QStringLiteral("3.1"));

    values = untouchedValues;
    // The application name becomes part of the file name, so its case counts: there is "My
    // App.ver" but no "my app.ver", and the failed read leaves the marker in place.
    QVERIFY(!VersionManager::loadVersion(QStringLiteral("my app"), values));
    QCOMPARE(values, untouchedValues);
}

void TestVersionReader::laterFileOfSameApplicationWins()
{
    // By name ignoring case a.ver comes first; by byte value B.ver would.
    QVERIFY(writeVersion(QStringLiteral("a.ver"), entry("app", "1.0")));
    // Read second, so its 2.0 replaces the 1.0 stored under the same key. In byte order "B" (0x42)
    // would come before "a" (0x61) and 1.0 would be left.
    QVERIFY(writeVersion(QStringLiteral("B.ver"), entry("app", "2.0")));

    QMap<QString, QVariant> values;
    QVERIFY(VersionManager::loadVersions(values, true));
    QCOMPARE(values.keys(), QStringList{QStringLiteral("app")});
    QCOMPARE(values.value(QStringLiteral("app")).toMap().value(QStringLiteral("version")).toString(),
             QStringLiteral("2.0"));

    QMap<QString, AppVersion> versions;
    QVERIFY(VersionManager::loadVersions(versions));
    QCOMPARE(versions.keys(), QStringList{QStringLiteral("app")});
    QCOMPARE(versions.value(QStringLiteral("app")).version(), QStringLiteral("2.0"));
}

void TestVersionReader::listingTakesOnlyVisibleVerFiles()
{
    QVERIFY(writeVersion(QStringLiteral("plain.ver"), entry("plain", "1.0")));
    // QDir matches name filters without regard to case unless told otherwise, so "*.ver" takes
    // this one as well.
    QVERIFY(writeVersion(QStringLiteral("X.VER"), entry("capital", "1.0")));
    // The pattern would match, but a name that starts with a dot is hidden and the listing does
    // not ask for hidden files.
    QVERIFY(writeVersion(QStringLiteral(".ver"), entry("hidden", "1.0")));
    QVERIFY(writeVersion(QStringLiteral("notes.txt"), entry("text", "1.0")));
    // Left out by the QDir::Files filter before any attempt to read it, so it does not count as
    // unreadable either.
    QVERIFY(QDir(m_tree->versionsDir()).mkdir(QStringLiteral("d.ver")));
    // Only the link's name has to end in .ver; the target may lie elsewhere under any name.
    const QString outside = m_tree->root() + QStringLiteral("/linked-target");
    QVERIFY(DeviceTree::writeFile(outside, entry("linked", "1.0")));
    QVERIFY(QFile::link(outside, m_tree->versionsDir() + QStringLiteral("/link.ver")));
    QVERIFY(QFile::link(m_tree->root() + QStringLiteral("/nowhere"),
                        m_tree->versionsDir() + QStringLiteral("/broken.ver")));

    // In the order of the map's keys, which are the application names, and not in the order the
    // files are read.
    const QStringList expected{QStringLiteral("capital"), QStringLiteral("linked"), QStringLiteral("plain")};
    QMap<QString, QVariant> values;
    // True also shows that the entries left out were never tried, since a single failed read would
    // make the result false.
    QVERIFY(VersionManager::loadVersions(values, true));
    QCOMPARE(values.keys(), expected);
    QMap<QString, AppVersion> versions;
    QVERIFY(VersionManager::loadVersions(versions));
    QCOMPARE(versions.keys(), expected);
}

void TestVersionReader::unreadableEntriesAreNamedTheRestListed()
{
    QVERIFY(writeVersion(QStringLiteral("a.ver"), entry("first", "1.0")));
    // Valid JSON, but without build and version; d.ver below is not even complete JSON. Both kinds
    // count as unreadable.
    QVERIFY(writeVersion(QStringLiteral("b.ver"), "{\"application\":\"bad\"}"));
    QVERIFY(writeVersion(QStringLiteral("c.ver"), entry("after", "2.0")));
    QVERIFY(writeVersion(QStringLiteral("d.ver"), "{"));

    // The stale key must vanish, as the listing clears the map before it reads.
    QMap<QString, QVariant> values{{QStringLiteral("stale"), 1}};
    QString error;
    // False here means incomplete, not empty: the readable entries are in the map all the same.
    QVERIFY(!VersionManager::loadVersions(values, true, &error));
    // The extra parentheses keep the macro from taking the comma inside the braces as one between
    // its arguments.
    QCOMPARE(values.keys(), (QStringList{QStringLiteral("after"), QStringLiteral("first")}));
    const QStringList lines = error.split(QLatin1Char('\n'));
    // One line for each unreadable file, in listing order, so b.ver is named before d.ver.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).contains(QStringLiteral("/b.ver")), qPrintable(error));
    QVERIFY2(lines.at(1).contains(QStringLiteral("/d.ver")), qPrintable(error));

    QMap<QString, AppVersion> versions{{QStringLiteral("stale"), AppVersion()}};
    QString sameError;
    QVERIFY(!VersionManager::loadVersions(versions, &sameError));
    QCOMPARE(versions.keys(), (QStringList{QStringLiteral("after"), QStringLiteral("first")}));
    QCOMPARE(sameError, error);

    // The greatest of what could be read.
    QString versionText;
    // Succeeds although the listing behind it returns false, since one usable version is enough.
    QVERIFY(VersionManager::loadVersion(versionText));
    QCOMPARE(versionText, QStringLiteral("2.0"));

    // Once the bad entries are gone, nothing is reported.
    QVERIFY(QFile::remove(m_tree->versionsDir() + QStringLiteral("/b.ver")));
    QVERIFY(QFile::remove(m_tree->versionsDir() + QStringLiteral("/d.ver")));
    // error still holds the two lines from before; the call has to clear it even when it succeeds.
    QVERIFY(VersionManager::loadVersions(values, true, &error));
    QCOMPARE(error, QString());
}

enum Special { Fifo, Oversized };
// Lets the enum be stored in a QVariant, which the test table needs. It has to stand at global
// scope and before addColumn() and QFETCH use the type.
Q_DECLARE_METATYPE(Special)

void TestVersionReader::onlyRegularFilesOfEntrySizeAreRead_data()
{
    QTest::addColumn<Special>("special");
    QTest::addColumn<bool>("byName");  // loadVersion(name) rather than the listing

    QTest::newRow("FIFO, by name") << Fifo << true;
    QTest::newRow("FIFO, listed") << Fifo << false;
    QTest::newRow("valid entry padded past the bound, by name") << Oversized << true;
    QTest::newRow("valid entry padded past the bound, listed") << Oversized << false;
}

void TestVersionReader::onlyRegularFilesOfEntrySizeAreRead()
{
    QFETCH(Special, special);
    QFETCH(bool, byName);

    // A sound entry beside the special one, to show that the listing carries on past what it
    // refuses.
    QVERIFY(writeVersion(QStringLiteral("good.ver"), entry("good", "1.0")));
    const QString path = m_tree->versionsDir() + QStringLiteral("/tendwell.ver");
    if (special == Fifo) {
        // Nobody opens the FIFO for writing, so a plain blocking open for reading would never
        // return.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0666), 0);
    } else {
        QByteArray padded = entry("tendwell", "9.0");
        // Spaces after the object leave the JSON valid, so only the size can be the reason for
        // refusal. The file exceeds the bound by exactly the length of the entry.
        padded.append(QByteArray(int(VersionManager::MAX_ENTRY_BYTES), ' '));
        QVERIFY(writeVersion(QStringLiteral("tendwell.ver"), padded));
    }

    QMap<QString, QVariant> values;
    // Starts as true, so the check for false below cannot pass on the initial value.
    bool loaded = true;
    const bool inTime = finishesSoon([&] {
        return byName ? VersionManager::loadVersion(QStringLiteral("tendwell"), values)
                      : VersionManager::loadVersions(values, true);
    }, path, &loaded);

    // Has to come first: loaded and values say something only once the call has ended.
    QVERIFY2(inTime, "the reader waited for a writer of the FIFO");
    if (byName) {
        QVERIFY(!loaded);
        QVERIFY(values.isEmpty());
    } else {
        QCOMPARE(values.keys(), QStringList{QStringLiteral("good")});
    }
}

void TestVersionReader::keepApplicationDecidesWhetherNameStays_data()
{
    QTest::addColumn<bool>("keepApplication");
    QTest::addColumn<QStringList>("members");

    QTest::newRow("keep") << true
                          << QStringList{"application", "build", "exepath", "version"};
    // Only the inner map loses the name. The outer key is taken before the member is removed, so
    // the entry is still found under "app".
    QTest::newRow("drop") << false << QStringList{"build", "exepath", "version"};
}

void TestVersionReader::keepApplicationDecidesWhetherNameStays()
{
    QFETCH(bool, keepApplication);
    QFETCH(QStringList, members);

    // The key is the name inside the file, not the file's name.
    QVERIFY(writeVersion(QStringLiteral("file.ver"), entry("app", "1.0")));

    QMap<QString, QVariant> values;
    QVERIFY(VersionManager::loadVersions(values, keepApplication));
    QCOMPARE(values.keys(), QStringList{QStringLiteral("app")});
    // QMap gives its keys sorted, so the rows have to list the members alphabetically.
    QCOMPARE(values.value(QStringLiteral("app")).toMap().keys(), members);
}

void TestVersionReader::greatestVersionIgnoresQt_data()
{
    QTest::addColumn<QStringList>("entries");  // application=version
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("greatest");

    QTest::newRow("only Qt") << QStringList{"Qt=5.15.8"} << false << QString();
    // The versions have to be compared by number: as text "4.9.2" would come after "4.10.0". Qt's
    // 9.9.9 is greater than both but does not count.
    QTest::newRow("several")
            << QStringList{"Qt=9.9.9", "tendwell=4.9.2", "helper=4.10.0", "tool=4.2.5"}
            << true << QStringLiteral("4.10.0");
    // The name is compared with its case, so "qt" is an application like any other and its 5.0
    // beats 4.2.5.
    QTest::newRow("only exact Qt is skipped")
            << QStringList{"Qt=9.9.9", "qt=5.0", "tendwell=4.2.5"} << true << QStringLiteral("5.0");
}

void TestVersionReader::greatestVersionIgnoresQt()
{
    QFETCH(QStringList, entries);
    QFETCH(bool, found);
    QFETCH(QString, greatest);

    int n = 0;
    QStringList names;
    for (const QString& e : entries) {
        const QStringList parts = e.split(QLatin1Char('='));
        // Files are named 1.ver, 2.ver and so on, which ties the result to the names inside them.
        // The split takes the first two parts, so neither may hold a "=".
        QVERIFY(writeVersion(QStringLiteral("%1.ver").arg(++n), entry(parts[0].toUtf8(), parts[1].toUtf8())));
        names << parts[0];
    }
    // Sorts by case as the map's keys do, which puts capitals first: Qt, helper, tendwell, tool.
    names.sort();

    // Qt's entry alone is still an entry: the listing reads succeed.
    QMap<QString, QVariant> values;
    QVERIFY(VersionManager::loadVersions(values, true));
    QCOMPARE(values.keys(), names);
    QMap<QString, AppVersion> versions;
    QVERIFY(VersionManager::loadVersions(versions));
    QCOMPARE(versions.keys(), names);

    QString versionText = untouchedName;
    QCOMPARE(VersionManager::loadVersion(versionText), found);
    // When only Qt is registered the text keeps its marker; it is not set to an empty string.
    QCOMPARE(versionText, found ? greatest : untouchedName);
}

void TestVersionReader::nothingToListEmptiesMaps_data()
{
    QTest::addColumn<QString>("subdir");
    QTest::addColumn<bool>("listed");  // the directory itself could be read

    QTest::newRow("empty directory") << QStringLiteral("/versions") << true;
    QTest::newRow("missing directory") << QStringLiteral("/missing") << false;
}

void TestVersionReader::nothingToListEmptiesMaps()
{
    QFETCH(QString, subdir);
    QFETCH(bool, listed);

    // Takes effect with the next call, as the readers look up the path in the configuration each
    // time.
    m_tree->setConfig(QStringLiteral("versionsPath"), m_tree->root() + subdir);
    // Does not match "*.ver", so it must not count as an entry.
    QVERIFY(writeVersion(QStringLiteral("ignored.txt"), entry("ignored", "1.0")));

    QMap<QString, QVariant> values{{QStringLiteral("stale"), 1}};
    // Not empty at first, so finding it empty later proves that the call cleared it.
    QString error = QStringLiteral("stale");
    // Neither holds a version: both give false with an emptied map; only
    // the missing one is an error worth naming.
    QVERIFY(!VersionManager::loadVersions(values, true, &error));
    QVERIFY(values.isEmpty());
    if (listed)
        QCOMPARE(error, QString());
    else
        QVERIFY2(error.contains(m_tree->root() + subdir), qPrintable(error));

    QMap<QString, AppVersion> versions{{QStringLiteral("stale"), AppVersion()}};
    // Called without an error string, which is optional: the listing then gives the same result
    // and reports nothing.
    QVERIFY(!VersionManager::loadVersions(versions));
    QVERIFY(versions.isEmpty());

    QString versionText = untouchedName;
    QVERIFY(!VersionManager::loadVersion(versionText));
    QCOMPARE(versionText, untouchedName);
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestVersionReader)
#include "tst_versionreader.moc"
