// What the service writes, under a full disk and beside broken neighbours.
// A full disk is a file size limit (RLIMIT_FSIZE) on the service with
// SIGXFSZ ignored: writes past it fail with EFBIG, as they would with
// ENOSPC. Old files must stay whole, nothing may be left half-written, and
// the service must run on.

#include "devicetree.h"
#include "fakeclockservice.h"
#include "runrecord.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

enum Target { Versions, CheckState, Archive };

const QString guiPid = QStringLiteral("4003");

QStringList fileSizeLimit(int bytes)
{
    return {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("trap '' XFSZ; exec \"$@\""),
            QStringLiteral("sh"), QStringLiteral("prlimit"), QStringLiteral("--fsize=%1").arg(bytes)};
}

QStringList entriesOf(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QJsonObject jsonOf(const QString& path)
{
    return QJsonDocument::fromJson(DeviceTree::readFile(path)).object();
}

QByteArray bigCheckState()
{
    QByteArray text;
    for (int i = 0; i < 40; ++i)
        text += "[daemon" + QByteArray::number(i) + "]\nlastCheckDt=2020-01-01T00:00:00\nlastErrorDt=2020-01-01T00:00:00\n\n";
    return text;
}

dev_t deviceOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : dev_t(-1);
}

} // namespace

class TestE2eStorage : public QObject
{
    Q_OBJECT
private slots:
    void fullDiskLeavesOldFilesWhole_data();
    void fullDiskLeavesOldFilesWhole();
    void versionDirectoryWithBadEntries_data();
    void versionDirectoryWithBadEntries();
};

void TestE2eStorage::fullDiskLeavesOldFilesWhole_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("oldFile");
    // Qt.ver (63 bytes) fits under 80, the service's own entry does not.
    QTest::newRow("version registry, entry before") << int(Versions) << 80 << true;
    QTest::newRow("version registry, no entry before") << int(Versions) << 80 << false;
    QTest::newRow("check state file, file before") << int(CheckState) << 1000 << true;
    // 20 bytes: two ps calls are still recorded, no check state file fits.
    QTest::newRow("check state file, no file before") << int(CheckState) << 20 << false;
    QTest::newRow("log archive on another file system") << int(Archive) << 1000 << true;
}

void TestE2eStorage::fullDiskLeavesOldFilesWhole()
{
    QFETCH(int, target);
    QFETCH(int, limit);
    QFETCH(bool, oldFile);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    const QString ownVersion = tree.versionsDir() + QStringLiteral("/tendwell.ver");
    const QByteArray oldVersion = "{\"application\":\"tendwell\",\"build\":\"old\",\"exepath\":\"/usr/sbin/tendwell\",\"version\":\"4.0.0\"}";
    const QString watcher = tree.runDir() + QStringLiteral("/watcher.dat");
    const QByteArray oldState = bigCheckState();
    const QString log = tree.logDir() + QLatin1Char('/');
    const QByteArray smallLog(40, 's');
    const QByteArray bigLog(limit * 4, 'b');
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/tendwell-e2e-XXXXXX"));

    switch (target) {
    case Versions:
        if (oldFile)
            QVERIFY(DeviceTree::writeFile(ownVersion, oldVersion));
        break;
    case CheckState:
        QVERIFY(DeviceTree::writeFile(tree.runDir() + QStringLiteral("/orvaneguiwrapper.pid"), guiPid.toUtf8()));
        if (oldFile)
            QVERIFY(DeviceTree::writeFile(watcher, oldState));
        QVERIFY(oldState.size() > limit);
        break;
    case Archive:
        if (!elsewhere.isValid() || deviceOf(elsewhere.path()) == deviceOf(tree.logDir()))
            QSKIP("no second file system at /dev/shm: the archive would only rename");
        QVERIFY(QFile::link(elsewhere.path(), log + QStringLiteral("old")));
        QVERIFY(DeviceTree::writeFile(log + QStringLiteral("small.log"), smallLog));
        QVERIFY(DeviceTree::writeFile(log + QStringLiteral("big.log"), bigLog));
        break;
    }

    FakeClockService service(tree, QStringList(), fileSizeLimit(limit));
    QVERIFY(service.start());
    QVERIFY(service.waitUntilIdle());
    if (target == CheckState) {
        // The second GUI check starts once the first is over.
        QTRY_VERIFY_WITH_TIMEOUT(RunRecord::countOf(tree.calls(QStringLiteral("ps")), {QStringLiteral("-fp"), guiPid}) >= 2,
                                 20000);
    }
    QVERIFY(service.isRunning());
    QCOMPARE(service.terminate(), 0);

    switch (target) {
    case Versions: {
        if (oldFile)
            QCOMPARE(DeviceTree::readFile(ownVersion), oldVersion);
        else
            QVERIFY(!QFileInfo::exists(ownVersion));
        // What fits is written whole.
        QCOMPARE(jsonOf(tree.versionsDir() + QStringLiteral("/Qt.ver")).value(QStringLiteral("version")).toString(),
                 QString::fromLatin1(qVersion()));
        const QStringList expected = oldFile ? QStringList{QStringLiteral("Qt.ver"), QStringLiteral("tendwell.ver")}
                                             : QStringList{QStringLiteral("Qt.ver")};
        QCOMPARE(entriesOf(tree.versionsDir()), expected);
        break;
    }
    case CheckState: {
        if (oldFile)
            QCOMPARE(DeviceTree::readFile(watcher), oldState);
        else
            QVERIFY(!QFileInfo::exists(watcher));
        const QStringList left = entriesOf(tree.runDir()).filter(QStringLiteral("watcher"));
        QCOMPARE(left, oldFile ? QStringList{QStringLiteral("watcher.dat")} : QStringList());
        break;
    }
    case Archive: {
        QCOMPARE(DeviceTree::readFile(log + QStringLiteral("old/small.log")), smallLog);
        QVERIFY(!QFileInfo::exists(log + QStringLiteral("small.log")));
        QCOMPARE(DeviceTree::readFile(log + QStringLiteral("big.log")), bigLog);
        const QStringList archived = entriesOf(elsewhere.path()).filter(QStringLiteral("big"));
        QCOMPARE(archived, QStringList());
        break;
    }
    }
}

void TestE2eStorage::versionDirectoryWithBadEntries_data()
{
    QTest::addColumn<QString>("own");
    QTest::newRow("bad neighbours") << QString();
    QTest::newRow("own entry is a directory") << QStringLiteral("directory");
    QTest::newRow("own entry is a FIFO") << QStringLiteral("fifo");
}

void TestE2eStorage::versionDirectoryWithBadEntries()
{
    QFETCH(QString, own);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    const QString dir = tree.versionsDir() + QLatin1Char('/');
    QVERIFY(DeviceTree::writeFile(dir + QStringLiteral("other.ver"),
                                  "{\"application\":\"other\",\"build\":\"\",\"exepath\":\"/usr/bin/other\",\"version\":\"1.2.3\"}"));
    QVERIFY(DeviceTree::writeFile(dir + QStringLiteral("broken.ver"), QByteArray("\x00{\"version\":\xff", 13)));
    QVERIFY(DeviceTree::writeFile(dir + QStringLiteral("Qt.ver"),
                                  "{\"application\":\"Qt\",\"build\":\"\",\"exepath\":\"\",\"version\":\"5.0.0\"}"));
    QVERIFY(QDir().mkpath(dir + QStringLiteral("dir.ver")));
    QVERIFY(::mkfifo(QFile::encodeName(dir + QStringLiteral("fifo.ver")).constData(), 0644) == 0);
    QVERIFY(QFile::link(tree.root() + QStringLiteral("/nowhere"), dir + QStringLiteral("dangling.ver")));
    if (own == QLatin1String("directory"))
        QVERIFY(DeviceTree::writeFile(dir + QStringLiteral("tendwell.ver/keep"), "kept"));
    else if (own == QLatin1String("fifo"))
        QVERIFY(::mkfifo(QFile::encodeName(dir + QStringLiteral("tendwell.ver")).constData(), 0644) == 0);
    QMap<QString, QByteArray> before;
    for (const QString& name : entriesOf(tree.versionsDir())) {
        if (name != QLatin1String("Qt.ver") && (name != QLatin1String("tendwell.ver") || own == QLatin1String("directory")))
            before.insert(name, RunRecord::fingerprint(dir + name));
    }

    FakeClockService service(tree);
    QVERIFY(service.start());
    QVERIFY(service.waitUntilIdle());
    QCOMPARE(service.terminate(), 0);

    const QJsonObject qt = jsonOf(dir + QStringLiteral("Qt.ver"));
    QCOMPARE(qt.value(QStringLiteral("version")).toString(), QString::fromLatin1(qVersion()));
    if (own.isEmpty()) {
        const QJsonObject entry = jsonOf(dir + QStringLiteral("tendwell.ver"));
        QCOMPARE(entry.value(QStringLiteral("application")).toString(), QStringLiteral("tendwell"));
        QCOMPARE(entry.value(QStringLiteral("version")).toString(), QStringLiteral(PROJECT_VERSION_TEXT));
        QCOMPARE(entry.value(QStringLiteral("exepath")).toString(), service.binaryPath());
    } else if (own == QLatin1String("directory")) {
        QCOMPARE(DeviceTree::readFile(dir + QStringLiteral("tendwell.ver/keep")), QByteArray("kept"));
    } else {
        // Replaced by a whole entry, or left alone; never half-written.
        const QFileInfo entry(dir + QStringLiteral("tendwell.ver"));
        if (entry.isFile())
            QCOMPARE(jsonOf(entry.filePath()).value(QStringLiteral("application")).toString(), QStringLiteral("tendwell"));
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY2(RunRecord::fingerprint(dir + it.key()) == it.value(), qPrintable(it.key()));
    QStringList expected = before.keys();
    expected << QStringLiteral("Qt.ver") << QStringLiteral("tendwell.ver");
    expected.removeDuplicates();
    expected.sort();
    QStringList found = entriesOf(tree.versionsDir());
    found.sort();
    QCOMPARE(found, expected);
}

QTEST_GUILESS_MAIN(TestE2eStorage)
#include "tst_e2e_storage.moc"
