#include "logarchive.h"
#include "filesizelimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(content) == content.size() && file.flush();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

dev_t deviceOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : dev_t(-1);
}

} // namespace

class TestLogArchive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void selectsLogFilesOnly_data();
    void selectsLogFilesOnly();
    void selectionIsSortedIgnoringCase();

    void archiveMovesFilesWhole_data();
    void archiveMovesFilesWhole();
    void existingArchiveNameIsNeverReplaced_data();
    void existingArchiveNameIsNeverReplaced();
    void openWriterKeepsWritingIntoArchivedFile();
    void failedCrossDeviceCopyKeepsSource();

private:
    QString archiveDirFor(bool crossDevice) const;

    QScopedPointer<QTemporaryDir> m_logDir;
    QScopedPointer<QTemporaryDir> m_archiveDir;
    QScopedPointer<QTemporaryDir> m_otherFsDir;  // on another file system, if there is one
};

void TestLogArchive::initTestCase()
{
    QTemporaryDir probe;
    m_otherFsDir.reset(new QTemporaryDir(QStringLiteral("/dev/shm/tst_logarchive-XXXXXX")));
    if (!m_otherFsDir->isValid() || deviceOf(m_otherFsDir->path()) == deviceOf(probe.path()))
        m_otherFsDir.reset();
}

void TestLogArchive::init()
{
    m_logDir.reset(new QTemporaryDir);
    m_archiveDir.reset(new QTemporaryDir);
    QVERIFY(m_logDir->isValid());
    QVERIFY(m_archiveDir->isValid());
    if (m_otherFsDir) {
        for (const QString& name : entries(m_otherFsDir->path()))
            QVERIFY(QFile::remove(m_otherFsDir->filePath(name)));
    }
}

QString TestLogArchive::archiveDirFor(bool crossDevice) const
{
    if (!crossDevice)
        return m_archiveDir->path();
    return m_otherFsDir ? m_otherFsDir->path() : QString();
}

void TestLogArchive::selectsLogFilesOnly_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("selected");

    QTest::newRow("app.log") << "app.log" << "file" << true;
    QTest::newRow("upper case, rotated") << "App.LOG.1" << "file" << true;
    QTest::newRow("suffix after .log") << "x.logger" << "file" << true;
    QTest::newRow("symlink to a file") << "s.log" << "link" << true;
    QTest::newRow("starts with a digit") << "1.log" << "file" << false;
    QTest::newRow("no .log after the first letter") << "log.txt" << "file" << false;
    QTest::newRow("hidden") << ".a.log" << "file" << false;
    QTest::newRow("directory") << "b.log" << "dir" << false;
    QTest::newRow("fifo") << "c.log" << "fifo" << false;
    QTest::newRow("dangling symlink") << "d.log" << "dangling" << false;
}

void TestLogArchive::selectsLogFilesOnly()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(bool, selected);

    const QString path = m_logDir->filePath(name);
    const QByteArray encoded = QFile::encodeName(path);
    if (kind == QLatin1String("file")) {
        QVERIFY(writeFile(path, "line\n"));
    } else if (kind == QLatin1String("link")) {
        QVERIFY(writeFile(m_archiveDir->filePath(QStringLiteral("target")), "line\n"));
        QVERIFY(QFile::link(m_archiveDir->filePath(QStringLiteral("target")), path));
    } else if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(m_archiveDir->filePath(QStringLiteral("nothing")), path));
    } else if (kind == QLatin1String("dir")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(encoded.constData(), 0644), 0);
    }

    QCOMPARE(LogArchive::selectLogFiles(m_logDir->path()),
             selected ? QStringList() << name : QStringList());
}

void TestLogArchive::selectionIsSortedIgnoringCase()
{
    const QStringList names{QStringLiteral("Zed.log"), QStringLiteral("apple.log"),
                            QStringLiteral("App.LOG.1"), QStringLiteral("b.log"),
                            QStringLiteral("app.log")};
    for (const QString& name : names)
        QVERIFY(writeFile(m_logDir->filePath(name), "x"));

    QCOMPARE(LogArchive::selectLogFiles(m_logDir->path()),
             QStringList() << QStringLiteral("app.log") << QStringLiteral("App.LOG.1")
                           << QStringLiteral("apple.log") << QStringLiteral("b.log")
                           << QStringLiteral("Zed.log"));
}

void TestLogArchive::archiveMovesFilesWhole_data()
{
    QTest::addColumn<bool>("crossDevice");
    QTest::newRow("same file system") << false;
    QTest::newRow("other file system") << true;
}

void TestLogArchive::archiveMovesFilesWhole()
{
    QFETCH(bool, crossDevice);
    const QString archiveDir = archiveDirFor(crossDevice);
    if (archiveDir.isEmpty())
        QSKIP("/dev/shm is not a separate file system here");

    QByteArray big;
    for (int i = 0; i < 20000; ++i)
        big += "line " + QByteArray::number(i) + '\n';
    QVERIFY(writeFile(m_logDir->filePath(QStringLiteral("app.log")), big));
    QVERIFY(writeFile(m_logDir->filePath(QStringLiteral("Daemon.log.2")), "two\n"));
    QVERIFY(writeFile(m_logDir->filePath(QStringLiteral("keep.txt")), "not a log\n"));
    QCOMPARE(::chmod(QFile::encodeName(m_logDir->filePath(QStringLiteral("app.log"))).constData(), 0640), 0);

    LogArchive::archive(m_logDir->path(), archiveDir);

    QCOMPARE(entries(m_logDir->path()), QStringList() << QStringLiteral("keep.txt"));
    QCOMPARE(entries(archiveDir), QStringList() << QStringLiteral("Daemon.log.2") << QStringLiteral("app.log"));
    QCOMPARE(readFile(archiveDir + QStringLiteral("/app.log")), big);
    QCOMPARE(readFile(archiveDir + QStringLiteral("/Daemon.log.2")), QByteArray("two\n"));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(archiveDir + QStringLiteral("/app.log")).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
}

void TestLogArchive::existingArchiveNameIsNeverReplaced_data()
{
    archiveMovesFilesWhole_data();
}

void TestLogArchive::existingArchiveNameIsNeverReplaced()
{
    QFETCH(bool, crossDevice);
    const QString archiveDir = archiveDirFor(crossDevice);
    if (archiveDir.isEmpty())
        QSKIP("/dev/shm is not a separate file system here");

    const QString source = m_logDir->filePath(QStringLiteral("app.log"));
    const QString archived = archiveDir + QStringLiteral("/app.log");
    QVERIFY(writeFile(source, "new lines\n"));
    QVERIFY(writeFile(archived, "old lines\n"));

    QVERIFY(!LogArchive::moveNoReplace(source, archived));
    LogArchive::archive(m_logDir->path(), archiveDir);

    QCOMPARE(readFile(source), QByteArray("new lines\n"));
    QCOMPARE(readFile(archived), QByteArray("old lines\n"));
    QCOMPARE(entries(archiveDir), QStringList() << QStringLiteral("app.log"));
}

void TestLogArchive::openWriterKeepsWritingIntoArchivedFile()
{
    const QString source = m_logDir->filePath(QStringLiteral("app.log"));
    const int fd = ::open(QFile::encodeName(source).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    const bool firstWritten = ::write(fd, "before\n", 7) == 7;
    LogArchive::archive(m_logDir->path(), m_archiveDir->path());
    const bool secondWritten = ::write(fd, "after\n", 6) == 6;
    ::close(fd);
    QVERIFY(firstWritten && secondWritten);

    QVERIFY(!QFile::exists(source));
    QCOMPARE(readFile(m_archiveDir->filePath(QStringLiteral("app.log"))), QByteArray("before\nafter\n"));
}

void TestLogArchive::failedCrossDeviceCopyKeepsSource()
{
    if (!m_otherFsDir)
        QSKIP("/dev/shm is not a separate file system here");
    const QString source = m_logDir->filePath(QStringLiteral("app.log"));
    const QByteArray content(64 * 1024, 'l');
    QVERIFY(writeFile(source, content));

    bool moved = true;
    {
        // The archive "fills up" half-way through the copy.
        FileSizeLimit limit(rlim_t(content.size() / 2));
        QVERIFY(limit.isActive());
        moved = LogArchive::moveNoReplace(source, m_otherFsDir->filePath(QStringLiteral("app.log")));
    }
    QVERIFY(!moved);
    QCOMPARE(readFile(source), content);
    QVERIFY(entries(m_otherFsDir->path()).isEmpty());
}

QTEST_GUILESS_MAIN(TestLogArchive)
#include "tst_logarchive.moc"
