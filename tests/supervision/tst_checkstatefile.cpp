#include "checkstatefile.h"
#include "filesizelimit.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

const QByteArray oldContent =
        "[checks]\n"
        "lastRun=2024-01-01\n"
        "failures=3\n"
        "\n"
        "[daemons]\n"
        "alpha=running\n"
        "beta=\"stopped, twice\"\n";

typedef QMap<QString, QString> KeyValues;

} // namespace

class TestCheckStateFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void saveSetsOneKeyAndKeepsTheRest_data();
    void saveSetsOneKeyAndKeepsTheRest();
    void saveKeepsPermissions();
    void fullDiskKeepsOldFile();
    void missingDirectoryFails();

private:
    // Reads an INI file through a name QSettings has never seen, so that
    // its cache cannot answer in place of the file.
    KeyValues readIni(const QString& path);
    QString filePath() const { return m_dir->filePath(QStringLiteral("checks.ini")); }
    bool writeOld();

    QScopedPointer<QTemporaryDir> m_dir;
    QTemporaryDir m_readDir;
    int m_reads = 0;
};

void TestCheckStateFile::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

bool TestCheckStateFile::writeOld()
{
    QFile file(filePath());
    return file.open(QIODevice::WriteOnly) && file.write(oldContent) == oldContent.size()
            && file.flush();
}

KeyValues TestCheckStateFile::readIni(const QString& path)
{
    const QString copy = m_readDir.filePath(QStringLiteral("read%1.ini").arg(++m_reads));
    KeyValues result;
    if (!QFile::copy(path, copy))
        return result;
    QSettings settings(copy, QSettings::IniFormat);
    for (const QString& key : settings.allKeys())
        result.insert(key, settings.value(key).toString());
    return result;
}

void TestCheckStateFile::saveSetsOneKeyAndKeepsTheRest_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    QTest::newRow("new key beside another in a section") << true << "checks" << "hwclock" << "ok";
    QTest::newRow("existing key replaced") << true << "checks" << "failures" << "0";
    QTest::newRow("new section added") << true << "session" << "restarted" << "yes";
    QTest::newRow("value needing escaping")
            << true << "checks" << "note"
            << QString::fromUtf8("a=b; c,\"d\" \\e [f]\n\tg \xc3\xa9 #h");
    QTest::newRow("file created") << false << "checks" << "hwclock" << "ok";
}

void TestCheckStateFile::saveSetsOneKeyAndKeepsTheRest()
{
    QFETCH(bool, existing);
    QFETCH(QString, group);
    QFETCH(QString, key);
    QFETCH(QString, value);

    KeyValues expected;
    if (existing) {
        QVERIFY(writeOld());
        expected = readIni(filePath());
        QCOMPARE(expected.size(), 4);
    }
    expected.insert(group + QLatin1Char('/') + key, value);

    QVERIFY(CheckStateFile::save(filePath(), group, key, value));
    QCOMPARE(readIni(filePath()), expected);
    // No temporary or lock file stays behind.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList() << QStringLiteral("checks.ini"));
}

void TestCheckStateFile::saveKeepsPermissions()
{
    QVERIFY(writeOld());
    const QByteArray name = QFile::encodeName(filePath());
    QCOMPARE(::chmod(name.constData(), 0640), 0);
    QVERIFY(CheckStateFile::save(filePath(), QStringLiteral("checks"), QStringLiteral("a"), QStringLiteral("1")));
    struct stat st;
    QCOMPARE(::stat(name.constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));

    QVERIFY(QFile::remove(filePath()));
    const mode_t oldMask = ::umask(027);
    const bool saved = CheckStateFile::save(filePath(), QStringLiteral("checks"), QStringLiteral("a"), QStringLiteral("1"));
    ::umask(oldMask);
    QVERIFY(saved);
    QCOMPARE(::stat(name.constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
}

void TestCheckStateFile::fullDiskKeepsOldFile()
{
    QVERIFY(writeOld());
    const QString big(4000, QLatin1Char('x'));
    bool saved = true;
    {
        // Room for a copy of the old file, not for the new one.
        FileSizeLimit limit(rlim_t(oldContent.size() + 100));
        QVERIFY(limit.isActive());
        saved = CheckStateFile::save(filePath(), QStringLiteral("checks"), QStringLiteral("big"), big);
    }
    QVERIFY(!saved);
    QFile file(filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), oldContent);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList() << QStringLiteral("checks.ini"));
}

void TestCheckStateFile::missingDirectoryFails()
{
    const QString path = m_dir->filePath(QStringLiteral("missing/checks.ini"));
    QVERIFY(!CheckStateFile::save(path, QStringLiteral("checks"), QStringLiteral("a"), QStringLiteral("1")));
    QVERIFY(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

QTEST_GUILESS_MAIN(TestCheckStateFile)
#include "tst_checkstatefile.moc"
