/*
 * Checks how log files are chosen by name and type and then moved from a log directory into an
 * archive directory. Every test row starts with a fresh log directory and archive directory; a
 * third directory on /dev/shm, kept for the whole run, stands for an archive on another file
 * system, where a rename cannot work and the content must be copied. Tests that need it are
 * skipped when /dev/shm is not separate. Most tests lay out files or links, call LogArchive, and
 * then compare both directories by listing and content, so that lost files, leftovers and replaced
 * files show.
 */
#include "logarchive.h"
#include "filesizelimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <cerrno>
#include <cstring>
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

// The marker makes a missing file differ from an empty one, and it shows up in the message of a
// failed comparison.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Hidden and System bring in dot files, fifos and dangling links, so a leftover of any such kind
// is noticed. The order is case-sensitive: "Daemon.log.2" comes before "app.log".
QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

// A path that cannot be examined gives dev_t(-1), so two failures compare as the same device and
// count as no second file system.
dev_t deviceOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : dev_t(-1);
}

} // namespace

// initTestCase() runs once, init() before every test and again before each of its rows; a test may
// therefore fill the directories without cleaning up.
class TestLogArchive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void selectsLogFilesOnly_data();
    void selectsLogFilesOnly();
    void selectionIsSortedIgnoringCase();
    void nameTestAgreesWithPatterns_data();
    void nameTestAgreesWithPatterns();

    void archiveRefusesOldThatIsNoDirectoryOfItsOwn_data();
    void archiveRefusesOldThatIsNoDirectoryOfItsOwn();
    void archiveFollowsOwnLinkToDirectory_data();
    void archiveFollowsOwnLinkToDirectory();
    void runningLogStaysInPlace_data();
    void runningLogStaysInPlace();
    void linkInLogDirectoryIsNeverFollowed_data();
    void linkInLogDirectoryIsNeverFollowed();
    void sparseFileKeepsItsHoles_data();
    void sparseFileKeepsItsHoles();

    void archiveMovesFilesWhole_data();
    void archiveMovesFilesWhole();
    void existingArchiveNameIsNeverReplaced_data();
    void existingArchiveNameIsNeverReplaced();
    void fileThatStaysNamedOnOneLine_data();
    void fileThatStaysNamedOnOneLine();
    void openWriterKeepsWritingIntoArchivedFile();
    void failedCrossDeviceCopyKeepsSource();

private:
    // Returns an empty string when a second file system is wanted but there is none; callers must
    // check for that and skip.
    QString archiveDirFor(bool crossDevice) const;

    // Held by pointer so that init() can put a new directory in place; the reset deletes the old
    // one with its content.
    QScopedPointer<QTemporaryDir> m_logDir;
    QScopedPointer<QTemporaryDir> m_archiveDir;
    QScopedPointer<QTemporaryDir> m_otherFsDir;  // on another file system, if there is one
};

void TestLogArchive::initTestCase()
{
    // Made in the default temporary location, as the log and archive directories of init() are, so
    // its device stands for theirs.
    QTemporaryDir probe;
    m_otherFsDir.reset(new QTemporaryDir(QStringLiteral("/dev/shm/tst_logarchive-XXXXXX")));
    // On the same device a rename would succeed and the copying path would go untested under a row
    // that claims otherwise. The null pointer makes those rows skip.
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
        // This directory outlives the rows, so it is emptied by hand. QFile::remove() takes files
        // and links but no directories; tests must not create any in it.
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
    // Nothing ties ".log" to the end of the name, so rotated and longer suffixes are selected too.
    QTest::newRow("suffix after .log") << "x.logger" << "file" << true;
    QTest::newRow("symlink to a file") << "s.log" << "link" << true;
    QTest::newRow("starts with a digit") << "1.log" << "file" << false;
    // The name begins with a letter but has no ".log" after it; "log" without the dot in front
    // does not count.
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
        // The target lies outside the log directory, so that the entry under test is the only one
        // there and the expected list is that name or nothing.
        QVERIFY(writeFile(m_archiveDir->filePath(QStringLiteral("target")), "line\n"));
        QVERIFY(QFile::link(m_archiveDir->filePath(QStringLiteral("target")), path));
    } else if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(m_archiveDir->filePath(QStringLiteral("nothing")), path));
    } else if (kind == QLatin1String("dir")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QLatin1String("fifo")) {
        // A blocking open of a fifo waits for a writer, so a selection that opened what it finds
        // could hang on this row.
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

    // Without case, "app.log" is the beginning of "app.log.1" and so comes first, and the dot
    // sorts before the "l" of "apple.log". A case-sensitive sort would put "App.LOG.1" and
    // "Zed.log" ahead of the rest.
    QCOMPARE(LogArchive::selectLogFiles(m_logDir->path()),
             QStringList() << QStringLiteral("app.log") << QStringLiteral("App.LOG.1")
                           << QStringLiteral("apple.log") << QStringLiteral("b.log")
                           << QStringLiteral("Zed.log"));
}

void TestLogArchive::nameTestAgreesWithPatterns_data()
{
    // Names are bytes here, since some rows are not valid UTF-8 and would not survive as a
    // QString.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("selected");

    QTest::newRow("plain") << QByteArray("app.log") << true;
    QTest::newRow("shortest") << QByteArray("a.log") << true;
    QTest::newRow("mixed case") << QByteArray("Z.LoG") << true;
    QTest::newRow("letter l before .log") << QByteArray("l.log") << true;
    QTest::newRow(".log in the middle") << QByteArray("x.logger.gz") << true;
    QTest::newRow("two dots") << QByteArray("a..log") << true;
    QTest::newRow("invalid UTF-8 after the letter") << QByteArray("a\xff\xfe.log") << true;
    // The bytes are U+212A, whose lower case is the ASCII letter k. A case-insensitive match of a
    // letter range accepts it, so the test on bytes has to as well.
    QTest::newRow("Kelvin sign folds to k") << QByteArray("\xE2\x84\xAA.log") << true;
    // U+017F, which folds to s in the same way. Its first byte alone, as in the next row, is no
    // character and must not pass.
    QTest::newRow("long s folds to s") << QByteArray("\xC5\xBFystem.log") << true;
    QTest::newRow("long s cut short") << QByteArray("\xC5.log") << false;
    // U+1E9E folds to the sharp s, which lies outside a to z, so being a foldable letter is not
    // enough.
    QTest::newRow("capital sharp s") << QByteArray("\xE1\xBA\x9E.log") << false;
    QTest::newRow("first letter only in .log") << QByteArray(".log") << false;
    QTest::newRow("hidden") << QByteArray(".a.log") << false;
    QTest::newRow("digit first") << QByteArray("1.log") << false;
    QTest::newRow("no dot") << QByteArray("alog") << false;
    QTest::newRow("cut short") << QByteArray("a.lo") << false;
    QTest::newRow("log.txt") << QByteArray("log.txt") << false;
    QTest::newRow("letter with umlaut") << QByteArray("\xC3\xA4.log") << false;
    QTest::newRow("Kelvin sign cut short") << QByteArray("\xE2\x84.log") << false;
    QTest::newRow("dotless capital I") << QByteArray("\xC4\xB0.log") << false;
    // In a file name these characters stand for themselves; the name is selected because ".log"
    // follows the first letter.
    QTest::newRow("wildcard characters") << QByteArray("a*[.log]") << true;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestLogArchive::nameTestAgreesWithPatterns()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, selected);

    // The name is passed with its length, so the test does not depend on a terminating zero byte.
    QCOMPARE(LogArchive::isLogName(name.constData(), size_t(name.size())), selected);
    // The listing the test replaced, on the name as Qt decodes it.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    // decodeName() uses the codec set above. In a C locale the three bytes of the Kelvin sign
    // would otherwise not become one character and the two answers would differ. The codec stays
    // set for the tests that follow.
    QCOMPARE(QDir::match(LogArchive::namePatterns(), QFile::decodeName(name)), selected);
}

void TestLogArchive::archiveRefusesOldThatIsNoDirectoryOfItsOwn_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("link of another user") << "foreign link" << "symbolic link of user 65534";
    QTest::newRow("own link to a link") << "link to link" << "more than one symbolic link";
    QTest::newRow("own dangling link") << "dangling" << "cannot be opened";
    QTest::newRow("own link to a file") << "link to file" << "not a directory";
    QTest::newRow("plain file") << "file" << "not a directory";
}

// Someone else's link at "old" would send every log elsewhere, and the
// logger's retention would then delete there.
void TestLogArchive::archiveRefusesOldThatIsNoDirectoryOfItsOwn()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    const QString old = m_logDir->filePath(QStringLiteral("old"));
    QVERIFY(writeFile(m_logDir->filePath(QStringLiteral("app.log")), "stays\n"));
    if (kind == QLatin1String("foreign link")) {
        // Giving a link to another user takes root, so this row is skipped for everyone else.
        if (::geteuid() != 0)
            QSKIP("a link of another user needs root to make");
        QVERIFY(QFile::link(m_archiveDir->path(), old));
        // lchown() changes the link itself; chown() would follow it and change the archive
        // directory instead.
        QCOMPARE(::lchown(QFile::encodeName(old).constData(), 65534, 65534), 0);
    } else if (kind == QLatin1String("link to link")) {
        // Two steps lead to a real directory here. Both links belong to the caller, so it is the
        // second step alone that has to be refused.
        const QString middle = m_logDir->filePath(QStringLiteral("middle"));
        QVERIFY(QFile::link(m_archiveDir->path(), middle));
        QVERIFY(QFile::link(middle, old));
    } else if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(m_archiveDir->filePath(QStringLiteral("nothing")), old));
    } else if (kind == QLatin1String("link to file")) {
        QVERIFY(writeFile(m_archiveDir->filePath(QStringLiteral("file")), "a file\n"));
        QVERIFY(QFile::link(m_archiveDir->filePath(QStringLiteral("file")), old));
    } else {
        QVERIFY(writeFile(old, "not a directory\n"));
    }
    // Listed after the setup, because one kind puts its own file into this directory.
    const QStringList archivedBefore = entries(m_archiveDir->path());

    QString error;
    // A relative archive name is taken from the log directory, not from the working directory; the
    // error must give the full path.
    QVERIFY(!LogArchive::archive(m_logDir->path(), QStringLiteral("old"), &error));
    QVERIFY2(error.contains(old) && error.contains(reason), qPrintable(error));
    QCOMPARE(readFile(m_logDir->filePath(QStringLiteral("app.log"))), QByteArray("stays\n"));
    QCOMPARE(entries(m_archiveDir->path()), archivedBefore);

    // A real directory there is used.
    QVERIFY(QFile::remove(old));
    // Same log directory and same log, but a real directory at "old": success now shows that the
    // refusal was due to that entry alone. Removing a link above left its target untouched.
    QVERIFY(QDir().mkdir(old));
    QVERIFY(LogArchive::archive(m_logDir->path(), QStringLiteral("old"), &error));
    QCOMPARE(entries(old), QStringList{QStringLiteral("app.log")});
}

void TestLogArchive::archiveFollowsOwnLinkToDirectory_data()
{
    QTest::addColumn<bool>("relative");
    QTest::newRow("absolute target") << false;
    QTest::newRow("relative target") << true;
}

// A device image may ship "old" as a link to a larger partition.
void TestLogArchive::archiveFollowsOwnLinkToDirectory()
{
    QFETCH(bool, relative);
    const QString old = m_logDir->filePath(QStringLiteral("old"));
    // A relative link target is resolved from the directory that holds the link, here the log
    // directory, wherever the process itself is.
    const QString target = relative ? QDir(m_logDir->path()).relativeFilePath(m_archiveDir->path())
                                    : m_archiveDir->path();
    QVERIFY(QFile::link(target, old));
    QVERIFY(writeFile(m_logDir->filePath(QStringLiteral("app.log")), "moves\n"));

    QString error;
    QVERIFY2(LogArchive::archive(m_logDir->path(), QStringLiteral("old"), &error), qPrintable(error));
    QCOMPARE(readFile(m_archiveDir->filePath(QStringLiteral("app.log"))), QByteArray("moves\n"));
    // The archive was reached through the link; the link was not replaced by a directory.
    QVERIFY(QFileInfo(old).isSymLink());
    QVERIFY(!QFile::exists(m_logDir->filePath(QStringLiteral("app.log"))));
}

void TestLogArchive::runningLogStaysInPlace_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("stays");
    QTest::newRow("the logger's own file") << "file" << true;
    QTest::newRow("hard link planted at its name") << "hardlink" << false;
    QTest::newRow("symbolic link planted at its name") << "symlink" << false;
}

// The log the running instance writes stays; every other one goes, and so
// does anything planted at its name, so that the logger gets the name back.
void TestLogArchive::runningLogStaysInPlace()
{
    QFETCH(QString, kind);
    QFETCH(bool, stays);
    const QString running = QStringLiteral("tendwell_20260102-000000.log");
    const QString path = m_logDir->filePath(running);
    QVERIFY(writeFile(m_logDir->filePath(QStringLiteral("tendwell_20260101-000000.log")), "earlier run\n"));
    const QString elsewhere = m_archiveDir->filePath(QStringLiteral("elsewhere"));
    if (kind == QLatin1String("file")) {
        // Empty, as a log is before its first line; being empty must not get it moved.
        QVERIFY(writeFile(path, ""));
    } else {
        QVERIFY(writeFile(elsewhere, "someone's\n"));
        // A hard link is a regular file by type and shares its inode with the other name. Its link
        // count of two is what sets it apart from a log that has just been created.
        if (kind == QLatin1String("hardlink"))
            QCOMPARE(::link(QFile::encodeName(elsewhere).constData(), QFile::encodeName(path).constData()), 0);
        else
            QVERIFY(QFile::link(elsewhere, path));
    }
    // A subdirectory, so that "elsewhere", which lies beside it, does not appear among the
    // archived files.
    const QString archive = m_archiveDir->filePath(QStringLiteral("old"));
    QVERIFY(QDir().mkdir(archive));

    QString error;
    // The name of the running log is handed over as the bytes of the file name, without a
    // directory.
    QVERIFY2(LogArchive::archive(m_logDir->path(), archive, &error, QFile::encodeName(running)), qPrintable(error));
    QCOMPARE(entries(m_logDir->path()), stays ? QStringList{running} : QStringList());
    // The date in the names puts the earlier run first, which is also the order entries() returns.
    const QStringList archived = stays ? QStringList{QStringLiteral("tendwell_20260101-000000.log")}
                                       : QStringList{QStringLiteral("tendwell_20260101-000000.log"), running};
    QCOMPARE(entries(archive), archived);
}

void TestLogArchive::linkInLogDirectoryIsNeverFollowed_data()
{
    // Uses the same two rows, so the column crossDevice must keep its name and type there.
    archiveMovesFilesWhole_data();
}

// A link planted in the log directory to a file in a private directory:
// it must not turn into a copy of that file that others may read.
void TestLogArchive::linkInLogDirectoryIsNeverFollowed()
{
    QFETCH(bool, crossDevice);
    const QString archiveDir = archiveDirFor(crossDevice);
    if (archiveDir.isEmpty())
        QSKIP("/dev/shm is not a separate file system here");

    QTemporaryDir privateDir;
    QVERIFY(privateDir.isValid());
    QCOMPARE(::chmod(QFile::encodeName(privateDir.path()).constData(), 0700), 0);
    const QString secret = privateDir.filePath(QStringLiteral("secret"));
    QVERIFY(writeFile(secret, "secret\n"));
    // The file itself may be read by everyone; the mode 0700 of its directory is all that protects
    // it. A copy that kept mode 0644 in an open archive directory would give the content away.
    QCOMPARE(::chmod(QFile::encodeName(secret).constData(), 0644), 0);
    const QString link = m_logDir->filePath(QStringLiteral("planted.log"));
    QVERIFY(QFile::link(secret, link));

    QString error;
    // Stored first, because success is right on one file system and wrong across two.
    const bool archived = LogArchive::archive(m_logDir->path(), archiveDir, &error);

    QCOMPARE(readFile(secret), QByteArray("secret\n"));
    if (crossDevice) {
        // Left where it was, and said so.
        QVERIFY(!archived);
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(entries(archiveDir), QStringList());
        QVERIFY2(error.contains(QStringLiteral("planted.log")) && error.contains(QStringLiteral("symbolic link")),
                 qPrintable(error));
    } else {
        // Renamed as the link it is.
        QVERIFY2(archived, qPrintable(error));
        // exists() follows a link while isSymLink() looks at the link itself. Both are needed to
        // say that the name is gone, as a dangling link would satisfy the first alone.
        QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo(archiveDir + QStringLiteral("/planted.log")).isSymLink());
    }
}

void TestLogArchive::sparseFileKeepsItsHoles_data()
{
    QTest::addColumn<bool>("crossDevice");
    QTest::newRow("copy function, same file system") << false;
    QTest::newRow("archived to another file system") << true;
}

void TestLogArchive::sparseFileKeepsItsHoles()
{
    QFETCH(bool, crossDevice);
    if (crossDevice && !m_otherFsDir)
        QSKIP("/dev/shm is not a separate file system here");

    // 64 MiB in size with 8 KiB of data: 4096 bytes at the start and 4096 at 32 MiB. The rest is
    // never written.
    const qint64 size = 64 * 1024 * 1024;
    const QString source = m_logDir->filePath(QStringLiteral("sparse.log"));
    const QByteArray head(4096, 'h');
    const QByteArray middle(4096, 'm');
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(head) == head.size());
        QVERIFY(file.seek(size / 2) && file.write(middle) == middle.size());
        // A hole at the end too: only the size says it is there.
        QVERIFY(file.resize(size));
    }
    struct stat before;
    QCOMPARE(::stat(QFile::encodeName(source).constData(), &before), 0);
    // st_blocks counts units of 512 bytes whatever the block size of the file system. If 32 MiB or
    // more are allocated, the holes were filled at creation and there is nothing to keep.
    if (qint64(before.st_blocks) * 512 >= size / 2)
        QSKIP("the log directory's file system keeps no holes");
    const QByteArray expected = readFile(source);

    const QString target = (crossDevice ? m_otherFsDir->path() : m_archiveDir->path()) + QStringLiteral("/sparse.log");
    // Within one file system a move can be a plain rename, which copies nothing, so the copy
    // function is called directly there.
    if (crossDevice) {
        QVERIFY(LogArchive::moveNoReplace(source, target));
        QVERIFY(!QFile::exists(source));
    } else {
        const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
        // O_EXCL makes sure the copy starts from a new file: blocks left in an old one would spoil
        // the count below.
        const int out = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const bool copied = in >= 0 && out >= 0 && LogArchive::copyKeepingHoles(in, out);
        ::close(in);
        ::close(out);
        QVERIFY(copied);
    }

    struct stat after;
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &after), 0);
    QCOMPARE(qint64(after.st_size), size);
    // 1 MiB leaves room for rounding to large blocks around the 8 KiB of data, and is still far
    // below the 64 MiB that written-out zeros would take.
    QVERIFY2(qint64(after.st_blocks) * 512 <= 1024 * 1024,
             qPrintable(QStringLiteral("%1 bytes allocated").arg(qint64(after.st_blocks) * 512)));
    // Holes read as zeros, so equal content proves that the data landed at the right offsets and
    // that the hole at the end is there.
    QVERIFY(readFile(target) == expected);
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

    // 20000 numbered lines, 208890 bytes in all. As every line is different, a block that is lost,
    // doubled or out of place changes the content.
    QByteArray big;
    for (int i = 0; i < 20000; ++i)
        big += "line " + QByteArray::number(i) + '\n';
    QVERIFY(writeFile(m_logDir->filePath(QStringLiteral("app.log")), big));
    QVERIFY(writeFile(m_logDir->filePath(QStringLiteral("Daemon.log.2")), "two\n"));
    QVERIFY(writeFile(m_logDir->filePath(QStringLiteral("keep.txt")), "not a log\n"));
    // A mode that a newly created file would not usually get, so it arrives only if the move
    // carries it over.
    QCOMPARE(::chmod(QFile::encodeName(m_logDir->filePath(QStringLiteral("app.log"))).constData(), 0640), 0);

    LogArchive::archive(m_logDir->path(), archiveDir);

    QCOMPARE(entries(m_logDir->path()), QStringList() << QStringLiteral("keep.txt"));
    QCOMPARE(entries(archiveDir), QStringList() << QStringLiteral("Daemon.log.2") << QStringLiteral("app.log"));
    QCOMPARE(readFile(archiveDir + QStringLiteral("/app.log")), big);
    QCOMPARE(readFile(archiveDir + QStringLiteral("/Daemon.log.2")), QByteArray("two\n"));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(archiveDir + QStringLiteral("/app.log")).constData(), &st), 0);
    // The mask drops the file type and leaves the permission bits with setuid, setgid and sticky.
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

    // A plain rename() would replace the existing file without an error. Both ways in are tried on
    // the same conflict, the single move and the whole archive run.
    QVERIFY(!LogArchive::moveNoReplace(source, archived));
    LogArchive::archive(m_logDir->path(), archiveDir);

    QCOMPARE(readFile(source), QByteArray("new lines\n"));
    QCOMPARE(readFile(archived), QByteArray("old lines\n"));
    // One entry means that the refused move also left no partial or renamed copy behind.
    QCOMPARE(entries(archiveDir), QStringList() << QStringLiteral("app.log"));
}

void TestLogArchive::fileThatStaysNamedOnOneLine_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QStringLiteral("app.log") << QStringLiteral("app.log");
    QTest::newRow("line feed") << QStringLiteral("a\nb.log") << QStringLiteral("a\\x0Ab.log");
    QTest::newRow("line separator") << QStringLiteral("a\u2028b.log") << QStringLiteral("a\\u2028b.log");
    // U+202E reverses the display of what follows it, so a raw one could make the warning show a
    // different name.
    QTest::newRow("override") << QStringLiteral("a\u202egol.log") << QStringLiteral("a\\u202Egol.log");
}

// Each file that stays is one warning line, whatever its name holds.
void TestLogArchive::fileThatStaysNamedOnOneLine()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QVERIFY(writeFile(m_logDir->filePath(name), "new lines\n"));
    // The same name in both directories is what makes the file stay, as an archived file is not
    // replaced.
    QVERIFY(writeFile(m_archiveDir->filePath(name), "old lines\n"));
    QString error;
    QVERIFY(!LogArchive::archive(m_logDir->path(), m_archiveDir->path(), &error));
    QVERIFY2(error.startsWith(QStringLiteral("Log file %1 stays in ").arg(shown)), qPrintable(error));
    // The expected start covers the name where it is first shown; this covers the whole message,
    // including any later mention of it.
    QVERIFY2(!error.contains(QLatin1Char('\n')) && !error.contains(QChar(0x2028)) && !error.contains(QChar(0x202e)),
             qPrintable(error));
    QCOMPARE(readFile(m_logDir->filePath(name)), QByteArray("new lines\n"));
}

void TestLogArchive::openWriterKeepsWritingIntoArchivedFile()
{
    const QString source = m_logDir->filePath(QStringLiteral("app.log"));
    // Opened before the archive run and kept open through it, like a daemon that does not know its
    // log is being moved.
    const int fd = ::open(QFile::encodeName(source).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    const bool firstWritten = ::write(fd, "before\n", 7) == 7;
    LogArchive::archive(m_logDir->path(), m_archiveDir->path());
    // A rename changes the name and leaves the inode, so the descriptor still leads to the file,
    // now in the archive. This holds within one file system; after a copy the writer would still
    // be on the removed source.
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

    // Starts as true so that the check below can pass only through the answer of the call.
    bool moved = true;
    QString error;
    {
        // The archive "fills up" half-way through the copy.
        FileSizeLimit limit(rlim_t(content.size() / 2));
        QVERIFY(limit.isActive());
        moved = LogArchive::moveNoReplace(source, m_otherFsDir->filePath(QStringLiteral("app.log")), &error);
    }
    QVERIFY(!moved);
    // The reason given must be that of the failed write, EFBIG, and not one from the clean-up that
    // follows it.
    QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(error));
    QCOMPARE(readFile(source), content);
    // The half-written copy has to be gone: it would look like an archived log and block the name
    // for the next attempt. Hidden files are listed too, so one under a temporary dot name would
    // be found.
    QVERIFY(entries(m_otherFsDir->path()).isEmpty());
}

QTEST_GUILESS_MAIN(TestLogArchive)
#include "tst_logarchive.moc"
