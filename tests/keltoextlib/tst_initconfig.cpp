/*
 * Checks which configuration file InitConfig reads, what its getters return when the file or a key
 * is unusable, and that changes written by one object reach the next. A typical test writes a file
 * into the shared m_dir, names it through KELTO_CONFIG or the constructor, builds an InitConfig
 * and compares its getters. init() and cleanup() bracket every test call and keep the environment
 * variable from leaking between them. The variable has to be set before the reader is built. Tests
 * that could block or print to standard error run the reader in another thread or under
 * StderrCapture.
 */
#include "initconfig.h"

#include <QMultiMap>
#include <QtTest>

#include <chrono>
#include <future>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestInitConfig : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void environmentOverridesConstructorPath();
    void emptyEnvironmentKeepsConstructorPath();
    void missingFileGivesDefaults();
    void onlyRegularFilesAreRead_data();
    void onlyRegularFilesAreRead();
    void oversizedFileIsNotRead_data();
    void oversizedFileIsNotRead();
    void missingOrBadKeysGiveDefaults_data();
    void missingOrBadKeysGiveDefaults();
    void ignoredLogsListsSeveralOutputsPerName();
    void changesReachTheFileAndLaterReaders();

private:
    bool writeConfig(const QString& path, const QByteArray& content);

    // One directory serves all test functions, so files written by earlier tests are still there;
    // names must differ or be safe to overwrite.
    QTemporaryDir m_dir;
    QByteArray m_savedConfig;
};

// QtTest runs this before each test function and each data row. A KELTO_CONFIG inherited from the
// shell would otherwise override the path a test passes to the constructor.
void TestInitConfig::init()
{
    QVERIFY(m_dir.isValid());
    m_savedConfig = qgetenv("KELTO_CONFIG");
    qunsetenv("KELTO_CONFIG");
}

void TestInitConfig::cleanup()
{
    // A variable that was unset comes back as set but empty, which InitConfig treats as no
    // override.
    qputenv("KELTO_CONFIG", m_savedConfig);
}

namespace {

// Captures what is written to standard error while alive.
class StderrCapture
{
public:
    // Duplicates the current standard error first, so that the destructor has something to put
    // back, then points the descriptor at the file.
    explicit StderrCapture(const QString& path)
        : m_saved(::dup(STDERR_FILENO))
    {
        // O_TRUNC drops the text captured by an earlier row that used the same path.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The checks run left to right, so standard error is not redirected unless a saved copy
        // exists to restore it.
        m_active = m_saved != -1 && fd != -1 && ::dup2(fd, STDERR_FILENO) != -1;
        // After dup2 the standard error descriptor keeps the file open by itself, so this one is
        // no longer needed.
        if (fd != -1)
            ::close(fd);
    }
    ~StderrCapture()
    {
        if (m_saved != -1) {
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
        }
    }
    bool isActive() const { return m_active; }

private:
    // Owned by this object; -1 if duplicating failed, in which case there is nothing to restore.
    int m_saved;
    bool m_active = false;
};

} // namespace

// Replaces the whole file, so a reused name such as given.conf keeps no old content. The result is
// true only if every byte was accepted and flushed, which is why callers wrap it in QVERIFY.
bool TestInitConfig::writeConfig(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size() && file.flush();
}

void TestInitConfig::environmentOverridesConstructorPath()
{
    const QString given = m_dir.filePath(QStringLiteral("given.conf"));
    const QString chosen = m_dir.filePath(QStringLiteral("chosen.conf"));
    QVERIFY(writeConfig(given, "workDir=/from/given\n"));
    QVERIFY(writeConfig(chosen, "workDir=/from/env\nloggerPath=/env/log\n"));
    qputenv("KELTO_CONFIG", QFile::encodeName(chosen));

    // Both files exist and are readable, so the result shows that the variable takes precedence,
    // not that it is a fallback.
    const InitConfig config(given);
    QCOMPARE(InitConfig::effectivePath(given), chosen);
    QCOMPARE(config.configPath(), chosen);
    QCOMPARE(config.workDir(), QStringLiteral("/from/env"));
    // No key sets this: it is the working directory with "/run" added.
    QCOMPARE(config.runPath(), QStringLiteral("/from/env/run"));
    QCOMPARE(config.loggerPath(), QStringLiteral("/env/log"));
}

void TestInitConfig::emptyEnvironmentKeepsConstructorPath()
{
    const QString given = m_dir.filePath(QStringLiteral("given.conf"));
    QVERIFY(writeConfig(given, "workDir=/from/given\n"));
    // Set but empty, unlike the unset state that init() leaves.
    qputenv("KELTO_CONFIG", QByteArray());

    const InitConfig config(given);
    QCOMPARE(config.configPath(), given);
    QCOMPARE(config.workDir(), QStringLiteral("/from/given"));
}

void TestInitConfig::missingFileGivesDefaults()
{
    // The parent directory is missing as well.
    const QString missing = m_dir.filePath(QStringLiteral("absent/none.conf"));
    const InitConfig config(missing);

    QCOMPARE(config.workDir(), QString::fromLatin1(InitConfig::DEFAULT_WORK_DIR));
    QCOMPARE(config.runPath(), QString::fromLatin1(InitConfig::DEFAULT_WORK_DIR) + "/run");
    QCOMPARE(config.loggerPath(), QString::fromLatin1(InitConfig::DEFAULT_LOGGER_PATH));
    QCOMPARE(config.versionsPath(), QString::fromLatin1(InitConfig::DEFAULT_VERSIONS_PATH));
    QCOMPARE(config.translationsPath(), QString::fromLatin1(InitConfig::DEFAULT_TRANSLATIONS_PATH));
    QCOMPARE(config.keepLogs(), InitConfig::DEFAULT_KEEP_LOGS);
    QCOMPARE(config.locale(), QLocale::system());
    QVERIFY(config.ignoredLogs().isEmpty());
    QCOMPARE(config.value(QStringLiteral("anything"), 7).toInt(), 7);
    // Reading must not create the file.
    QVERIFY(!QFile::exists(missing));
}

void TestInitConfig::oversizedFileIsNotRead_data()
{
    QTest::addColumn<qint64>("size");  // the file is a valid configuration, padded to this size
    QTest::addColumn<bool>("read");

    // The bound is inclusive: a file of exactly MAX_CONFIG_BYTES is still read.
    QTest::newRow("exactly the bound") << InitConfig::MAX_CONFIG_BYTES << true;
    QTest::newRow("one byte more") << InitConfig::MAX_CONFIG_BYTES + 1 << false;
    // The cast makes the value a qint64, because the type streamed into a row must match its
    // column.
    QTest::newRow("1 GiB, sparse") << (qint64(1) << 30) << false;
}

// Each reader used to read the whole file: a 1 GiB configuration cost every
// reader a gigabyte of memory and seconds, at every check.
void TestInitConfig::oversizedFileIsNotRead()
{
    QFETCH(qint64, size);
    QFETCH(bool, read);

    const QString path = m_dir.filePath(QStringLiteral("big-%1.conf").arg(size));
    QVERIFY(writeConfig(path, "workDir=/from/file\n"));
    // Blank lines after the key, then a hole: still the same configuration.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Growing the file leaves a hole that reads as zero bytes and takes little disk space. The
    // newline then goes to offset size - 1, which makes the length exactly size.
    QVERIFY(file.resize(size - 1));
    QVERIFY(file.seek(size - 1));
    QCOMPARE(file.write("\n"), qint64(1));
    file.close();
    QCOMPARE(QFileInfo(path).size(), size);
    qputenv("KELTO_CONFIG", QFile::encodeName(path));

    const QString stderrPath = m_dir.filePath(QStringLiteral("stderr"));
    QString first;
    QString second;
    {
        // The capture covers just the two reads; leaving the block restores standard error before
        // the captured text is examined.
        StderrCapture capture(stderrPath);
        QVERIFY(capture.isActive());
        // Two separate objects read the same file, so a message printed by every reader would be
        // counted twice below.
        first = InitConfig(QString::fromLatin1(InitConfig::DEVICE_CONFIG)).workDir();
        second = InitConfig(QString::fromLatin1(InitConfig::DEVICE_CONFIG)).workDir();
    }

    const QString expected = read ? QStringLiteral("/from/file") : QString::fromLatin1(InitConfig::DEFAULT_WORK_DIR);
    QCOMPARE(first, expected);
    QCOMPARE(second, expected);
    QFile err(stderrPath);
    QVERIFY(err.open(QIODevice::ReadOnly));
    const QByteArray said = err.readAll();
    // One message per process, however many readers.
    QCOMPARE(said.count("is larger than 1048576 bytes and is not read; the defaults apply"), read ? 0 : 1);
}

void TestInitConfig::onlyRegularFilesAreRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("workDir");
    QTest::newRow("FIFO") << "fifo" << QString::fromLatin1(InitConfig::DEFAULT_WORK_DIR);
    QTest::newRow("directory") << "dir" << QString::fromLatin1(InitConfig::DEFAULT_WORK_DIR);
    QTest::newRow("character device") << "device" << QString::fromLatin1(InitConfig::DEFAULT_WORK_DIR);
    // The link is followed, and the kind of its target decides.
    QTest::newRow("link to a regular file") << "link" << "/from/file";
}

// A FIFO at the configuration's path used to block the reader in open()
// until someone wrote to it.
void TestInitConfig::onlyRegularFilesAreRead()
{
    QFETCH(QString, kind);
    QFETCH(QString, workDir);
    QString path = m_dir.filePath(kind + QStringLiteral(".conf"));
    // Only the link row leads here; in the other rows this content must not show up in the result.
    QVERIFY(writeConfig(m_dir.filePath(QStringLiteral("real.conf")), "workDir=/from/file\nkeepLogs=3\n"));
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    else if (kind == QLatin1String("dir"))
        QVERIFY(QDir().mkdir(path));
    else if (kind == QLatin1String("device"))
        path = QStringLiteral("/dev/null");
    else
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("real.conf")), path));
    qputenv("KELTO_CONFIG", QFile::encodeName(path));

    // Reading in another thread lets the test notice a blocked open instead of hanging with it.
    // The variable is set before the thread starts, and the strings are returned by value because
    // config ends with the lambda.
    auto reading = std::async(std::launch::async, []() {
        const InitConfig config(QStringLiteral("/nonexistent/device.conf"));
        return std::make_pair(config.workDir(), config.configPath());
    });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Let the blocked open go on, so that the test ends.
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
        // The future from std::async waits for its thread when destroyed, so the test could not
        // return while the reader was still blocked.
        reading.wait();
        QFAIL("reading the configuration blocked");
    }
    const auto result = reading.get();
    QCOMPARE(result.first, workDir);
    // The chosen path is reported even when the file there was not read.
    QCOMPARE(result.second, path);
}

void TestInitConfig::missingOrBadKeysGiveDefaults_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("workDir");
    QTest::addColumn<QString>("versionsPath");
    QTest::addColumn<uint>("keepLogs");
    QTest::addColumn<QString>("localeName");

    QTest::newRow("all set") << QByteArray("workDir=/w\nversionsPath=/v\nkeepLogs=3\nlocale=de_DE\n")
                             << "/w" << "/v" << 3u << "de_DE";
    // The workDir key sits under [Other], so it does not count as the top-level one. The 0 is a
    // real setting and must not be mistaken for a missing value.
    QTest::newRow("only some set") << QByteArray("keepLogs=0\n[Other]\nworkDir=/not/top/level\n")
                                   << InitConfig::DEFAULT_WORK_DIR << InitConfig::DEFAULT_VERSIONS_PATH
                                   << 0u << QLocale::system().name();
    // Empty values act like missing keys. The -2 must give the default and not wrap round to a
    // huge unsigned number.
    QTest::newRow("empty and bad values")
            << QByteArray("workDir=\nkeepLogs=-2\nlocale=\n")
            << InitConfig::DEFAULT_WORK_DIR << InitConfig::DEFAULT_VERSIONS_PATH
            << InitConfig::DEFAULT_KEEP_LOGS << QLocale::system().name();
    // A bad value costs only its own key: the locale in the same file still applies.
    QTest::newRow("not a number") << QByteArray("keepLogs=many\nlocale=fr_FR\n")
                                  << InitConfig::DEFAULT_WORK_DIR << InitConfig::DEFAULT_VERSIONS_PATH
                                  << InitConfig::DEFAULT_KEEP_LOGS << "fr_FR";
    QTest::newRow("garbage file") << QByteArray("\x01\x02[[[\n=\n\xff\xfe")
                                  << InitConfig::DEFAULT_WORK_DIR << InitConfig::DEFAULT_VERSIONS_PATH
                                  << InitConfig::DEFAULT_KEEP_LOGS << QLocale::system().name();
}

void TestInitConfig::missingOrBadKeysGiveDefaults()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, workDir);
    QFETCH(QString, versionsPath);
    QFETCH(uint, keepLogs);
    QFETCH(QString, localeName);

    // The row name becomes the file name, for example "all set" gives all_set, so each row has its
    // own file.
    const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
    QVERIFY(writeConfig(path, content));
    qputenv("KELTO_CONFIG", QFile::encodeName(path));

    // Nothing exists at this path, so the values compared below can come only from the file named
    // by the variable or from the defaults.
    const InitConfig config(QStringLiteral("/nonexistent/ignored.conf"));
    QCOMPARE(config.workDir(), workDir);
    QCOMPARE(config.versionsPath(), versionsPath);
    QCOMPARE(config.keepLogs(), keepLogs);
    QCOMPARE(config.locale().name(), localeName);
}

void TestInitConfig::ignoredLogsListsSeveralOutputsPerName()
{
    const QString path = m_dir.filePath(QStringLiteral("ignored.conf"));
    // The entries cover a plain list, a single output, a quoted list with stray spaces and empty
    // parts, and a name with no output.
    QVERIFY(writeConfig(path,
                        "workDir=/w\n"
                        "[IgnoredLogs]\n"
                        "updater=file, console\n"
                        "watcher=console\n"
                        "quoted=\"file,  console ,,\"\n"
                        "blank=\n"));
    const InitConfig config(path);
    const QMultiMap<QString, QString> ignored(config.ignoredLogs());

    // QMultiMap::values() returns the most recently inserted value first, so the output listed
    // first in the file has to be inserted last for this order to hold.
    QCOMPARE(ignored.values(QStringLiteral("updater")), (QStringList{"file", "console"}));
    QCOMPARE(ignored.values(QStringLiteral("watcher")), QStringList{"console"});
    QCOMPARE(ignored.values(QStringLiteral("quoted")), (QStringList{"file", "console"}));
    QVERIFY(!ignored.contains(QStringLiteral("blank")));
    QVERIFY(!ignored.contains(QStringLiteral("workDir")));
    // Counts pairs, not names: 2 for updater, 1 for watcher, 2 for quoted and none for blank.
    QCOMPARE(ignored.size(), 5);
}

// Each object reads the file afresh: what one writes, the next one sees.
void TestInitConfig::changesReachTheFileAndLaterReaders()
{
    const QString path = m_dir.filePath(QStringLiteral("changed.conf"));
    QVERIFY(writeConfig(path, "locale=en_US\n"));
    {
        // The block ends this object before the reader is built, so its changes must be in the
        // file by then.
        InitConfig writer(path);
        writer.setlocale(QLocale(QStringLiteral("de_DE")));
        // The comma must survive the round trip as part of one string and not split the value into
        // a list.
        writer.setValue(QStringLiteral("Section/key"), QStringLiteral("a value, with comma"));
        // The writing object sees its own change at once, before it is destroyed.
        QCOMPARE(writer.locale().name(), QStringLiteral("de_DE"));
    }
    QVERIFY(QFile(path).size() > 0);
    const InitConfig reader(path);
    QCOMPARE(reader.locale().name(), QStringLiteral("de_DE"));
    QCOMPARE(reader.value(QStringLiteral("Section/key")).toString(), QStringLiteral("a value, with comma"));

    // Rewrites the file without going through InitConfig; a reader served from remembered values
    // would still report de_DE.
    QVERIFY(writeConfig(path, "locale=fr_FR\nworkDir=/rewritten\n"));
    const InitConfig afterRewrite(path);
    QCOMPARE(afterRewrite.locale().name(), QStringLiteral("fr_FR"));
    QCOMPARE(afterRewrite.workDir(), QStringLiteral("/rewritten"));
}

QTEST_GUILESS_MAIN(TestInitConfig)
#include "tst_initconfig.moc"
