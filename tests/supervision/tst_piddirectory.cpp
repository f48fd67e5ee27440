/*
 * Checks how PidDirectory picks PID files out of a directory, above all when a name is not valid
 * UTF-8. Such names are made with POSIX calls on raw bytes, because a QString cannot carry a
 * broken sequence to the disk unchanged. What pidFiles(), undecodableNames() and pidFileNames()
 * return is then held against fixed lists or against a QDir listing of the same directory.
 * initTestCase() has to run first, since file names are encoded and decoded through the locale
 * codec it sets.
 */
#include "piddirectory.h"

#include <QDir>
#include <QSet>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes the path as bytes, so that a name QFile could not express can still be created. True means
// that the file was opened, took all three bytes and was closed.
bool createFile(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd >= 0 && ::write(fd, "42\n", 3) == 3 && ::close(fd) == 0;
}

} // namespace

class TestPidDirectory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void undecodableName_data();
    void undecodableName();
    void everyPidFileIsListedOrReported();
    void namesInTheOrderQDirLists();
};

// QtTest runs this once, ahead of the tests. Without it the codec would follow the environment,
// and under a C locale even the valid UTF-8 names below might not decode.
void TestPidDirectory::initTestCase()
{
    // As the service sets it up.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

void TestPidDirectory::undecodableName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("undecodable");

    // 0xe9 opens a three-byte sequence in UTF-8, but a dot follows where a continuation byte has
    // to be, so the name does not decode.
    QTest::newRow("latin-1 byte") << QByteArray("caf\xe9.pid") << true;
    QTest::newRow("upper-case suffix") << QByteArray("caf\xe9.PID") << true;
    // 0xc3 promises one more byte; the dot is not a continuation byte, so the sequence is cut
    // short.
    QTest::newRow("cut sequence") << QByteArray("x\xc3.pid") << true;
    QTest::newRow("valid utf-8") << QByteArray("caf\xc3\xa9.pid") << false;
    QTest::newRow("plain") << QByteArray("alpha.pid") << false;
    // False here does not mean that the name decodes: hidden files and other suffixes are no PID
    // files in the first place, so there is nothing to report about them.
    QTest::newRow("hidden") << QByteArray(".caf\xe9.pid") << false;
    QTest::newRow("other suffix") << QByteArray("caf\xe9.txt") << false;
    QTest::newRow("suffix only in the middle") << QByteArray("\xe9.pid.old") << false;
}

void TestPidDirectory::undecodableName()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, undecodable);
    QCOMPARE(PidDirectory::isUndecodablePidName(name), undecodable);
}

void TestPidDirectory::everyPidFileIsListedOrReported()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Bytes from here on: appending a name such as "caf\xe9.pid" to a QString would alter it
    // before it reached the disk.
    const QByteArray root = QFile::encodeName(dir.path()) + '/';
    QVERIFY(createFile(root + "caf\xe9.pid"));
    QVERIFY(createFile(root + "caf\xc3\xa9.pid"));
    // 0xff occurs nowhere in UTF-8, and the upper-case suffix still counts as a PID file's.
    QVERIFY(createFile(root + "b\xff.PID"));
    QVERIFY(createFile(root + ".hid\xe9.pid"));
    QVERIFY(createFile(root + "note\xe9.txt"));
    // A directory, a FIFO and a dangling link, all with undecodable PID names: the suffix alone
    // must not get them reported.
    QCOMPARE(::mkdir((root + "dir\xe9.pid").constData(), 0755), 0);
    QCOMPARE(::mkfifo((root + "fifo\xe9.pid").constData(), 0644), 0);
    QCOMPARE(::symlink((root + "caf\xe9.pid").constData(), (root + "link\xe9.pid").constData()), 0);
    QCOMPARE(::symlink((root + "nowhere").constData(), (root + "dangling\xe9.pid").constData()), 0);

    QStringList listed;
    for (const QFileInfo& file : PidDirectory::pidFiles(dir.path()))
        listed << file.fileName();
    // Of all the entries made above, this is the one PID file whose name decodes. The comparison
    // is exact, so a mangled form of another name would fail it too.
    QCOMPARE(listed, QStringList{QString::fromUtf8("caf\xc3\xa9.pid")});
    // Files and links to files, as pidFiles() would take them.
    QCOMPARE(PidDirectory::undecodableNames(dir.path()),
             (QList<QByteArray>{"b\xff.PID", "caf\xe9.pid", "link\xe9.pid"}));
    // A directory that does not exist gives an empty list, the same as one with nothing to report.
    QCOMPARE(PidDirectory::undecodableNames(dir.filePath(QStringLiteral("missing"))), QList<QByteArray>());

    // QTemporaryDir cannot see these names either.
    for (const char* name : {"caf\xe9.pid", "b\xff.PID", ".hid\xe9.pid", "note\xe9.txt", "fifo\xe9.pid",
                             "link\xe9.pid", "dangling\xe9.pid"})
        QCOMPARE(::unlink((root + name).constData()), 0);
    // unlink() does not remove directories, hence rmdir(). The remaining file has a valid name and
    // is left for QTemporaryDir to delete.
    QCOMPARE(::rmdir((root + "dir\xe9.pid").constData()), 0);
}

// The order the checks run in, and so the order of their log lines, is the
// one a QDir listing gave.
void TestPidDirectory::namesInTheOrderQDirLists()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Nine of these are visible names ending in .pid in some case; notes.txt and .hidden.pid must
    // be passed over. Alpha.PID and alpha.pid differ in case alone, which is where the order needs
    // care.
    const QStringList names{QStringLiteral("beta.pid"), QStringLiteral("Alpha.PID"), QStringLiteral("alpha.pid"),
                            QStringLiteral("_under.pid"), QStringLiteral("Zeta.pid"), QStringLiteral("\u00e9t\u00e9.pid"),
                            QStringLiteral("\u00c9cole.pid"), QStringLiteral("10.pid"), QStringLiteral("9.pid"),
                            QStringLiteral("notes.txt"), QStringLiteral(".hidden.pid")};
    for (const QString& name : names) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Entries of other kinds, listed or passed over as QDir::Files does.
    const QByteArray root = QFile::encodeName(dir.path()) + '/';
    // A link to a device passes QDir::Files, while the FIFO made below does not: QDir drops
    // special files unless they are reached through a link.
    QCOMPARE(::symlink("/dev/null", (root + "device.pid").constData()), 0);
    QCOMPARE(::symlink((root + "beta.pid").constData(), (root + "link.pid").constData()), 0);
    QCOMPARE(::symlink((root + "nowhere").constData(), (root + "dangling.pid").constData()), 0);
    QCOMPARE(::symlink(root.constData(), (root + "dirlink.pid").constData()), 0);
    QCOMPARE(::mkfifo((root + "fifo.pid").constData(), 0644), 0);
    QCOMPARE(::mkdir((root + "dir.pid").constData(), 0755), 0);

    QStringList listed;
    for (const QByteArray& name : PidDirectory::pidFileNames(dir.path()))
        listed << QFile::decodeName(name);
    // The name filter ignores case unless QDir::CaseSensitive is given, so Alpha.PID matches *.pid
    // here.
    const QStringList byQDir = QDir(dir.path()).entryList({QStringLiteral("*.pid")}, QDir::Files,
                                                         QDir::Name | QDir::IgnoreCase);
    // QDir leaves names that differ only in case in the order the directory
    // gave them, which differs between file systems (tmpfs, ext4); ours
    // come in byte order, the same on every one.
    const auto lowered = [](QStringList list) {
        for (QString& name : list)
            name = name.toLower();
        return list;
    };
    // Lowering both lists makes either order of Alpha.PID and alpha.pid look alike, while any
    // other difference in order still shows.
    QCOMPARE(lowered(listed), lowered(byQDir));
    // Lowering would also hide a name returned in the wrong case, so the exact spellings are
    // compared here without regard to order.
    QCOMPARE(QSet<QString>(listed.cbegin(), listed.cend()), QSet<QString>(byQDir.cbegin(), byQDir.cend()));
    // 'A' is 0x41 and 'a' is 0x61, so byte order puts Alpha.PID first.
    QVERIFY(listed.indexOf(QStringLiteral("Alpha.PID")) < listed.indexOf(QStringLiteral("alpha.pid")));
    // Nine plain files plus link.pid and device.pid. A fixed number also catches both listings
    // going wrong in the same way, for instance by coming back empty.
    QCOMPARE(listed.size(), 11);
}

// The moc include below belongs with this: the Q_OBJECT class is declared in a source file, so its
// meta-object code has to be compiled in here.
QTEST_GUILESS_MAIN(TestPidDirectory)
#include "tst_piddirectory.moc"
