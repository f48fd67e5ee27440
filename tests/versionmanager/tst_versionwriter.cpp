#include "appversion.h"
#include "devicetree.h"
#include "filesizelimit.h"
#include "versionmanager.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

QByteArray entry(const QByteArray& application, const QByteArray& build,
                 const QByteArray& exepath, const QByteArray& version)
{
    return "{\"application\":\"" + application + "\",\"build\":\"" + build
            + "\",\"exepath\":\"" + exepath + "\",\"version\":\"" + version + "\"}";
}

class Umask
{
public:
    explicit Umask(mode_t mask) : m_old(::umask(mask)) {}
    ~Umask() { ::umask(m_old); }

private:
    mode_t m_old;
};

} // namespace

class TestVersionWriter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void qtEntryIsExactCompactJson();
    void saveQtVersionRecordsRunningQt();
    void textIsEscapedAndReadsBack_data();
    void textIsEscapedAndReadsBack();
    void rewriteLeavesExactlyTheFourMembers();
    void programThatDoesNotExistWritesNothing_data();
    void programThatDoesNotExistWritesNothing();
    void relativeProgramPathIsKeptAsGiven();
    void missingVersionsDirectoryFailsWithoutCreatingIt();
    void fileGetsUsualPermissions_data();
    void fileGetsUsualPermissions();
    void fullDiskKeepsOldFileAndFails();

private:
    QString versionFile(const QString& appName) const
    {
        return m_tree->versionsDir() + QLatin1Char('/') + appName + QStringLiteral(".ver");
    }
    QStringList versionsDirEntries() const
    {
        return QDir(m_tree->versionsDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                     | QDir::NoDotAndDotDot);
    }

    std::unique_ptr<DeviceTree> m_tree;
};

void TestVersionWriter::init()
{
    m_tree.reset(new DeviceTree);
    QVERIFY(m_tree->isValid());
}

void TestVersionWriter::cleanup()
{
    m_tree.reset();
}

void TestVersionWriter::qtEntryIsExactCompactJson()
{
    QVERIFY(VersionManager::saveAppVersion(QStringLiteral("Qt"), QStringLiteral("5.3.2"), QString(), QString()));
    QCOMPARE(DeviceTree::readFile(versionFile(QStringLiteral("Qt"))),
             QByteArray(R"({"application":"Qt","build":"","exepath":"","version":"5.3.2"})"));
}

void TestVersionWriter::saveQtVersionRecordsRunningQt()
{
    QCOMPARE(VersionManager::QT_APP_NAME, QStringLiteral("Qt"));
    QVERIFY(VersionManager::saveQtVersion());
    QCOMPARE(DeviceTree::readFile(versionFile(QStringLiteral("Qt"))), entry("Qt", "", "", qVersion()));
}

void TestVersionWriter::textIsEscapedAndReadsBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("json");

    QTest::newRow("quote") << QStringLiteral("1.0 \"beta\"") << QByteArray(R"(1.0 \"beta\")");
    QTest::newRow("backslash") << QStringLiteral("C:\\dir") << QByteArray(R"(C:\\dir)");
    QTest::newRow("newline") << QStringLiteral("1.0\n2.0") << QByteArray(R"(1.0\n2.0)");
    QTest::newRow("slash plain") << QStringLiteral("/usr/bin/x") << QByteArray("/usr/bin/x");
    QTest::newRow("non-ASCII as UTF-8") << QString::fromUtf8("\xc3\xa9t\xc3\xa9 \xe2\x82\xac")
                                        << QByteArray("\xc3\xa9t\xc3\xa9 \xe2\x82\xac");
}

void TestVersionWriter::textIsEscapedAndReadsBack()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, json);

    QVERIFY(VersionManager::saveAppVersion(QStringLiteral("app"), text, text, text));
    QCOMPARE(DeviceTree::readFile(versionFile(QStringLiteral("app"))), entry("app", json, json, json));

    QMap<QString, QVariant> values;
    QVERIFY(VersionManager::loadVersion(QStringLiteral("app"), values));
    QCOMPARE(values.value(QStringLiteral("version")).toString(), text);
    QCOMPARE(values.value(QStringLiteral("build")).toString(), text);
    QCOMPARE(values.value(QStringLiteral("exepath")).toString(), text);
}

void TestVersionWriter::rewriteLeavesExactlyTheFourMembers()
{
    // Longer than the new entry, so that a write in place would leave a tail.
    const QByteArray old = R"({"application":"app","build":"b0","exepath":"/old/path","version":"0.1",)"
                           R"("installed":"2014-01-01","notes":")" + QByteArray(200, 'x') + R"("})";
    QVERIFY(DeviceTree::writeFile(versionFile(QStringLiteral("app")), old));

    QVERIFY(VersionManager::saveAppVersion(QStringLiteral("app"), QStringLiteral("2.0"),
                                           QStringLiteral("b2"), QStringLiteral("/bin/app")));
    QCOMPARE(DeviceTree::readFile(versionFile(QStringLiteral("app"))), entry("app", "b2", "/bin/app", "2.0"));
}

void TestVersionWriter::programThatDoesNotExistWritesNothing_data()
{
    QTest::addColumn<int>("argc");
    QTest::addColumn<QByteArray>("program");  // null: argv[0] is a null pointer

    QTest::newRow("no arguments") << 0 << QByteArray("/bin/sh");
    QTest::newRow("null argv[0]") << 1 << QByteArray();
    QTest::newRow("empty argv[0]") << 1 << QByteArray("");
    QTest::newRow("missing program") << 1 << QByteArray("/no/such/program");
}

void TestVersionWriter::programThatDoesNotExistWritesNothing()
{
    QFETCH(int, argc);
    QFETCH(QByteArray, program);

    char* argv[] = {program.isNull() ? nullptr : program.data(), nullptr};
    QVERIFY(!VersionManager::saveAppVersion(argc, argv));
    QCOMPARE(versionsDirEntries(), QStringList());
}

void TestVersionWriter::relativeProgramPathIsKeptAsGiven()
{
    const QString oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_tree->root()));
    QByteArray program = QFileInfo(m_tree->binDir()).fileName().toLocal8Bit() + "/../bin/ps";
    char* argv[] = {program.data(), nullptr};
    const bool saved = VersionManager::saveAppVersion(1, argv);
    QVERIFY(QDir::setCurrent(oldCwd));

    QVERIFY(saved);
    QCOMPARE(DeviceTree::readFile(versionFile(QStringLiteral("tendwell"))),
             entry("tendwell", AppVersion::BUILD.toUtf8(), program, AppVersion::VERSION.toUtf8()));
}

void TestVersionWriter::missingVersionsDirectoryFailsWithoutCreatingIt()
{
    const QString missingParent = m_tree->root() + QStringLiteral("/missing");
    m_tree->setConfig(QStringLiteral("versionsPath"), missingParent + QStringLiteral("/versions"));

    QVERIFY(!VersionManager::saveAppVersion(QStringLiteral("app"), QStringLiteral("1.0"), QString(), QString()));
    QVERIFY(!VersionManager::saveQtVersion());
    QVERIFY(!QFileInfo::exists(missingParent));
}

void TestVersionWriter::fileGetsUsualPermissions_data()
{
    QTest::addColumn<int>("existingMode");  // -1: no file before
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("expectedMode");

    QTest::newRow("new, umask 022") << -1 << 022 << 0644;
    QTest::newRow("new, umask 027") << -1 << 027 << 0640;
    QTest::newRow("new, umask 000") << -1 << 0 << 0666;
    QTest::newRow("existing keeps its mode") << 0604 << 022 << 0604;
}

void TestVersionWriter::fileGetsUsualPermissions()
{
    QFETCH(int, existingMode);
    QFETCH(int, mask);
    QFETCH(int, expectedMode);

    const QString path = versionFile(QStringLiteral("app"));
    if (existingMode >= 0) {
        QVERIFY(DeviceTree::writeFile(path, "{}"));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(existingMode)), 0);
    }
    bool saved;
    {
        Umask scopedMask(static_cast<mode_t>(mask));
        saved = VersionManager::saveAppVersion(QStringLiteral("app"), QStringLiteral("1.0"), QString(), QString());
    }
    QVERIFY(saved);

    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), expectedMode);
}

void TestVersionWriter::fullDiskKeepsOldFileAndFails()
{
    const QString path = versionFile(QStringLiteral("app"));
    QVERIFY(VersionManager::saveAppVersion(QStringLiteral("app"), QStringLiteral("1.0"), QString(), QString()));
    const QByteArray old = DeviceTree::readFile(path);

    bool saved;
    {
        // Files cannot grow past 4 KiB: the write runs out of room midway.
        FileSizeLimit limit(4096);
        QVERIFY(limit.isActive());
        saved = VersionManager::saveAppVersion(QStringLiteral("app"), QString(10000, QLatin1Char('9')),
                                               QString(), QString());
    }
    QVERIFY(!saved);
    QCOMPARE(DeviceTree::readFile(path), old);
    QCOMPARE(versionsDirEntries(), QStringList{QStringLiteral("app.ver")});
}

QTEST_GUILESS_MAIN(TestVersionWriter)
#include "tst_versionwriter.moc"
