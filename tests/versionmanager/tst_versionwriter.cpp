/*
 * Checks how VersionManager writes version entries, and above all what it does with whatever
 * already stands at the entry's name. Each test builds a fresh DeviceTree, arranges files, owners,
 * modes or limits, calls a save function and then inspects the bytes, the inode data and the
 * directory listing. The tests separate two outcomes: a save that succeeds with exactly the new
 * entry, and a refusal that reports false. Some situations need several users, so those tests run
 * fully only as root and switch the effective user for the duration of the save. Process-wide
 * settings such as the umask, the effective ids and the file size limit are held by scoped objects
 * that end before the results are examined.
 */
#include "appversion.h"
#include "devicetree.h"
#include "filesizelimit.h"
#include "finishessoon.h"
#include "versionmanager.h"
#include "warningcapture.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <thread>
#include <memory>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Produces the exact bytes expected from the writer: members in alphabetical order, with no spaces
// and no final newline. Nothing is escaped here, so callers pass text that is already in JSON
// form.
QByteArray entry(const QByteArray& application, const QByteArray& build,
                 const QByteArray& exepath, const QByteArray& version)
{
    return "{\"application\":\"" + application + "\",\"build\":\"" + build
            + "\",\"exepath\":\"" + exepath + "\",\"version\":\"" + version + "\"}";
}

// Sets the process-wide file creation mask for one scope. umask() returns the previous mask, which
// the destructor puts back even when a failed check leaves the test early.
class Umask
{
public:
    explicit Umask(mode_t mask) : m_old(::umask(mask)) {}
    ~Umask() { ::umask(m_old); }

private:
    mode_t m_old;
};

// Follows a symbolic link to its target; lstatOf() describes the link itself.
struct stat statOf(const QString& path)
{
    struct stat st = {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

bool lookUpUser(const char* name, uid_t& uid, gid_t& gid)
{
    // getpwnam() returns a pointer to static storage that a later call may overwrite, so the ids
    // are copied out at once. For an unknown user, uid and gid are left unchanged.
    const struct passwd* entry = ::getpwnam(name);
    if (!entry)
        return false;
    uid = entry->pw_uid;
    gid = entry->pw_gid;
    return true;
}

// While alive, the process acts as another user (effective ids only, so
// that the destructor can return to root).
class ActingAs
{
public:
    ActingAs(uid_t uid, gid_t gid)
    {
        // The group has to change first, while the process is still root; after seteuid() to an
        // ordinary user, setegid() to a foreign group would be refused. Callers must check
        // isActive(), since either step can fail.
        m_active = ::setegid(gid) == 0 && ::seteuid(uid) == 0;
    }
    // The reverse order of the constructor: the user id goes back to 0 first, because that
    // restores the right to change the group. A failure aborts the run, as every later step would
    // otherwise act as the wrong user.
    ~ActingAs()
    {
        if (::seteuid(0) != 0 || ::setegid(0) != 0)
            qFatal("cannot return to root");
    }
    bool isActive() const { return m_active; }

private:
    bool m_active = false;
};

struct stat lstatOf(const QString& path)
{
    struct stat st = {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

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
    void lockedDirectoryRewritesOwnFileInPlace();
    void lockedDirectoryShortWriteFails();
    void foreignFileIsNeverGivenAway_data();
    void foreignFileIsNeverGivenAway();
    void linkIsFollowedOnlyWhenTrusted_data();
    void linkIsFollowedOnlyWhenTrusted();
    void secondNameOfForeignFileIsNotWritten();
    void specialFileAtTheNameIsRefusedAtOnce();

private:
    // Makes the versions directory refuse new files to the writer while
    // the writer may still write app.ver (holding content): as a user, the
    // directory is made read-only; as root, who ignores that, the writer
    // becomes the user nobody, who owns app.ver but not the directory.
    // Returns false when the situation cannot be made.
    bool lockVersionsDirectory(const QByteArray& content);
    bool save(const QString& version);

    QString versionFile(const QString& appName) const
    {
        return m_tree->versionsDir() + QLatin1Char('/') + appName + QStringLiteral(".ver");
    }
    // Hidden and System make the listing include dot files, dangling links and FIFOs, so a
    // temporary file left behind by a save would show up.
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

// Compares with a literal instead of entry(), so this test does not depend on the helper that the
// others use. The null QStrings must come out as empty strings, not as JSON null or missing
// members.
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
    // qVersion() gives the version of the Qt library loaded at run time, which can differ from the
    // one compiled against.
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

    // The same text is stored as version, build and exepath, so one row covers the escaping of
    // three members, first in the raw bytes and then through the reader.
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

    // The old entry's "installed" and "notes" must disappear too: a save replaces the object and
    // does not merge into it.
    QVERIFY(VersionManager::saveAppVersion(QStringLiteral("app"), QStringLiteral("2.0"),
                                           QStringLiteral("b2"), QStringLiteral("/bin/app")));
    QCOMPARE(DeviceTree::readFile(versionFile(QStringLiteral("app"))), entry("app", "b2", "/bin/app", "2.0"));
}

void TestVersionWriter::programThatDoesNotExistWritesNothing_data()
{
    QTest::addColumn<int>("argc");
    QTest::addColumn<QByteArray>("program");  // null: argv[0] is a null pointer

    // argv[0] holds a path here, but argc is 0, so the count must be respected before the pointer
    // is used.
    QTest::newRow("no arguments") << 0 << QByteArray("/bin/sh");
    QTest::newRow("null argv[0]") << 1 << QByteArray();
    QTest::newRow("empty argv[0]") << 1 << QByteArray("");
    QTest::newRow("missing program") << 1 << QByteArray("/no/such/program");
}

void TestVersionWriter::programThatDoesNotExistWritesNothing()
{
    QFETCH(int, argc);
    QFETCH(QByteArray, program);

    // A null QByteArray stands for a null argv[0], while QByteArray("") is empty but not null and
    // yields a pointer to an empty string. The array ends with a null pointer, as main()'s does.
    char* argv[] = {program.isNull() ? nullptr : program.data(), nullptr};
    QVERIFY(!VersionManager::saveAppVersion(argc, argv));
    QCOMPARE(versionsDirEntries(), QStringList());
}

// The path contains "/../" and is relative to the tree's root. The program must be found through
// it, yet exepath must hold the given text, neither made absolute nor shortened.
void TestVersionWriter::relativeProgramPathIsKeptAsGiven()
{
    const QString oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_tree->root()));
    QByteArray program = QFileInfo(m_tree->binDir()).fileName().toLocal8Bit() + "/../bin/ps";
    char* argv[] = {program.data(), nullptr};
    const bool saved = VersionManager::saveAppVersion(1, argv);
    // The working directory is process-wide, so it is restored before saved is checked; a failed
    // check returns at once and would leave later tests in the tree's directory.
    QVERIFY(QDir::setCurrent(oldCwd));

    QVERIFY(saved);
    // The entry is filed as "tendwell" although the program is called ps, so the application name
    // does not come from argv[0].
    QCOMPARE(DeviceTree::readFile(versionFile(QStringLiteral("tendwell"))),
             entry("tendwell", AppVersion::BUILD.toUtf8(), program, AppVersion::VERSION.toUtf8()));
}

void TestVersionWriter::missingVersionsDirectoryFailsWithoutCreatingIt()
{
    // Two levels are missing, and the check at the end looks at the upper one, so it also notices
    // if just the parent was created.
    const QString missingParent = m_tree->root() + QStringLiteral("/missing");
    m_tree->setConfig(QStringLiteral("versionsPath"), missingParent + QStringLiteral("/versions"));

    QVERIFY(!VersionManager::saveAppVersion(QStringLiteral("app"), QStringLiteral("1.0"), QString(), QString()));
    QVERIFY(!VersionManager::saveQtVersion());
    QVERIFY(!QFileInfo::exists(missingParent));
}

// A new file gets 0666 without the bits in the mask: 0666 & ~027 = 0640. An existing file keeps
// its mode: 0604 stays 0604 under umask 022, where a new file would get 0644.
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
    // Declared outside the block so that the normal umask is back before the result is checked.
    bool saved;
    {
        Umask scopedMask(static_cast<mode_t>(mask));
        saved = VersionManager::saveAppVersion(QStringLiteral("app"), QStringLiteral("1.0"), QString(), QString());
    }
    QVERIFY(saved);

    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Masks off the file type bits and keeps the permission bits together with setuid, setgid and
    // sticky.
    QCOMPARE(int(st.st_mode & 07777), expectedMode);
}

// A failed save must be invisible: the old entry stays byte for byte, and the listing shows that
// no partly written temporary file remains.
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
        // 10000 digits cannot fit under the 4096-byte limit, so this save has to fail.
        saved = VersionManager::saveAppVersion(QStringLiteral("app"), QString(10000, QLatin1Char('9')),
                                               QString(), QString());
    }
    QVERIFY(!saved);
    QCOMPARE(DeviceTree::readFile(path), old);
    QCOMPARE(versionsDirEntries(), QStringList{QStringLiteral("app.ver")});
}

bool TestVersionWriter::lockVersionsDirectory(const QByteArray& content)
{
    const QString path = versionFile(QStringLiteral("app"));
    if (!DeviceTree::writeFile(path, content))
        return false;
    const QByteArray dir = QFile::encodeName(m_tree->versionsDir());
    // Creating or renaming files needs write permission on the directory, while writing to an
    // existing file needs it on that file only. Mode 0555 therefore blocks a replacement but still
    // lets the owner rewrite app.ver. The file must be written before this point.
    if (::geteuid() != 0)
        return ::chmod(dir.constData(), 0555) == 0;
    uid_t uid;
    gid_t gid;
    // nobody must reach the configuration and the directory through the
    // temporary tree, which only its owner may enter.
    return lookUpUser("nobody", uid, gid) && ::chmod(QFile::encodeName(m_tree->root()).constData(), 0755) == 0
            && ::chown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

// Saves app.ver as the writer that lockVersionsDirectory() arranged.
bool TestVersionWriter::save(const QString& version)
{
    // Stays empty for an ordinary user, who writes as himself. For root it lives until the
    // function returns, so the whole save runs as nobody and root is restored afterwards. A failed
    // switch is reported as a failed save.
    std::unique_ptr<ActingAs> nobody;
    uid_t uid;
    gid_t gid;
    if (::geteuid() == 0 && lookUpUser("nobody", uid, gid)) {
        nobody.reset(new ActingAs(uid, gid));
        if (!nobody->isActive())
            return false;
    }
    return VersionManager::saveAppVersion(QStringLiteral("app"), version, QStringLiteral("b"), QString());
}

void TestVersionWriter::lockedDirectoryRewritesOwnFileInPlace()
{
    // Longer than the new entry: nothing of it may remain.
    const QByteArray old = entry("app", "old build with a long name", "/old/path/to/app", "0.1");
    QVERIFY(lockVersionsDirectory(old));
    const QString path = versionFile(QStringLiteral("app"));
    const struct stat before = statOf(path);

    // From here to the chmod after the capture no check may return early: the capture has to be
    // stopped and the directory made writable again first.
    WarningCapture::start();
    const bool saved = save(QStringLiteral("2.0"));
    WarningCapture::stop();
    ::chmod(QFile::encodeName(m_tree->versionsDir()).constData(), 0755);

    QVERIFY(saved);
    // Version writing is reported nowhere, and this happens at every start.
    QCOMPARE(WarningCapture::warnings(), QStringList());
    QCOMPARE(DeviceTree::readFile(path), entry("app", "b", "", "2.0"));
    const struct stat after = statOf(path);
    // The same inode number shows that the file was rewritten in place and not replaced by a
    // renamed one.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(versionsDirEntries(), QStringList{QStringLiteral("app.ver")});
}

// Unlike fullDiskKeepsOldFileAndFails(), the old entry is not required to survive, since the file
// itself is being overwritten. What counts is that the save reports failure and the remains do not
// load.
void TestVersionWriter::lockedDirectoryShortWriteFails()
{
    QVERIFY(lockVersionsDirectory(entry("app", "", "", "1.0")));
    bool saved;
    {
        // The file cannot grow past 4 KiB: the write stops midway.
        FileSizeLimit limit(4096);
        QVERIFY(limit.isActive());
        // version is the last member, so a cut at 4096 bytes falls within its 10000 digits and
        // leaves the JSON string and object unclosed.
        saved = save(QString(10000, QLatin1Char('9')));
    }
    ::chmod(QFile::encodeName(m_tree->versionsDir()).constData(), 0755);

    QVERIFY(!saved);
    // What is left never reads as an entry.
    QMap<QString, QVariant> values;
    QVERIFY(!VersionManager::loadVersion(QStringLiteral("app"), values));
    QCOMPARE(versionsDirEntries(), QStringList{QStringLiteral("app.ver")});
}

// The rows vary who owns the file and who writes it. A save may change the content of a file it
// can write to, but must not alter owner, group, mode or inode.
void TestVersionWriter::foreignFileIsNeverGivenAway_data()
{
    QTest::addColumn<QByteArray>("owner");  // user, or "" for the writer itself
    QTest::addColumn<QByteArray>("group");  // that user's group, or "" for the writer's
    QTest::addColumn<QByteArray>("writer");  // "" for root
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("saved");

    QTest::newRow("another user's file, writable: in place") << QByteArray("nobody") << QByteArray("nobody")
                                                            << QByteArray() << 0644 << true;
    QTest::newRow("own file, another group: in place") << QByteArray() << QByteArray("nobody") << QByteArray()
                                                       << 0640 << true;
    // daemon falls under "others" in mode 0644 and may only read. The directory would let it put a
    // new file in place of this one, but the save must fail instead.
    QTest::newRow("another user's file, not writable: untouched")
            << QByteArray("nobody") << QByteArray("nobody") << QByteArray("daemon") << 0644 << false;
}

void TestVersionWriter::foreignFileIsNeverGivenAway()
{
    QFETCH(QByteArray, owner);
    QFETCH(QByteArray, group);
    QFETCH(QByteArray, writer);
    QFETCH(int, mode);
    QFETCH(bool, saved);

    if (::geteuid() != 0)
        QSKIP("needs root to give files to other users");
    // The zero defaults are root's ids, so an empty name in a row needs no lookup and means root.
    uid_t ownerUid = 0, writerUid = 0, unused = 0;
    gid_t ownerGid = 0, groupGid = 0, writerGid = 0;
    QVERIFY(owner.isEmpty() || lookUpUser(owner.constData(), ownerUid, ownerGid));
    QVERIFY(group.isEmpty() || lookUpUser(group.constData(), unused, groupGid));
    QVERIFY(writer.isEmpty() || lookUpUser(writer.constData(), writerUid, writerGid));

    const QString path = versionFile(QStringLiteral("app"));
    const QByteArray old = entry("app", "", "", "1.0");
    QVERIFY(DeviceTree::writeFile(path, old));
    QCOMPARE(::chown(QFile::encodeName(path).constData(), ownerUid, groupGid), 0);
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    // The directory takes new files from any writer: only the file's owner
    // decides.
    QCOMPARE(::chmod(QFile::encodeName(m_tree->root()).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(m_tree->versionsDir()).constData(), 0777), 0);
    const struct stat before = statOf(path);

    bool result;
    WarningCapture::start();
    {
        // Ends before the file is examined, so the checks below run as root. A failed QVERIFY
        // inside the block also passes through the destructor and restores root.
        std::unique_ptr<ActingAs> actingAs;
        if (!writer.isEmpty())
            actingAs.reset(new ActingAs(writerUid, writerGid));
        QVERIFY(!actingAs || actingAs->isActive());
        result = VersionManager::saveAppVersion(QStringLiteral("app"), QStringLiteral("2.0"), QString(), QString());
    }
    WarningCapture::stop();

    QCOMPARE(result, saved);
    QCOMPARE(WarningCapture::warnings(), QStringList());
    QCOMPARE(DeviceTree::readFile(path), saved ? entry("app", "", "", "2.0") : old);
    const struct stat after = statOf(path);
    // A file replaced by rename would have a new inode and normally the writer's own user and
    // group, so these comparisons reveal a replacement even when the content is right.
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(int(after.st_mode & 07777), mode);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(versionsDirEntries(), QStringList{QStringLiteral("app.ver")});
}

// The target is root's file in every row and just the owner of the link changes, so that owner
// decides whether the save goes through. Both save functions must apply the same rule.
void TestVersionWriter::linkIsFollowedOnlyWhenTrusted_data()
{
    QTest::addColumn<bool>("qt");              // the Qt entry, else the service's
    QTest::addColumn<QByteArray>("linkOwner");  // "" for root
    QTest::addColumn<bool>("followed");

    QTest::newRow("another user's link at tendwell.ver") << false << QByteArray("nobody") << false;
    QTest::newRow("another user's link at Qt.ver") << true << QByteArray("nobody") << false;
    QTest::newRow("root's link at tendwell.ver") << false << QByteArray() << true;
    QTest::newRow("root's link at Qt.ver") << true << QByteArray() << true;
}

void TestVersionWriter::linkIsFollowedOnlyWhenTrusted()
{
    QFETCH(bool, qt);
    QFETCH(QByteArray, linkOwner);
    QFETCH(bool, followed);

    if (::geteuid() != 0)
        QSKIP("needs root to make links of other users");
    uid_t ownerUid = 0;
    gid_t ownerGid = 0;
    QVERIFY(linkOwner.isEmpty() || lookUpUser(linkOwner.constData(), ownerUid, ownerGid));
    // A registry open to every user, and a file of root's elsewhere.
    QCOMPARE(::chmod(QFile::encodeName(m_tree->versionsDir()).constData(), 0777), 0);
    const QString victim = m_tree->root() + QStringLiteral("/precious");
    // The content is not a version entry, so it is easy to see whether the save wrote through the
    // link.
    QVERIFY(DeviceTree::writeFile(victim, "root's own data"));
    const QString name = qt ? QStringLiteral("Qt") : QStringLiteral("tendwell");
    const QString link = versionFile(name);
    QVERIFY(QFile::link(victim, link));
    // lchown() changes the owner of the link itself; chown() would follow it and change the
    // target.
    QCOMPARE(::lchown(QFile::encodeName(link).constData(), ownerUid, ownerGid), 0);

    const bool saved = qt ? VersionManager::saveQtVersion()
                          : VersionManager::saveAppVersion(name, QStringLiteral("2.0"), QString(), QString());

    QCOMPARE(saved, followed);
    // In both outcomes the link must still be there: a followed link is written through, and a
    // refused one is not replaced by a regular file.
    QVERIFY(S_ISLNK(lstatOf(link).st_mode));
    if (followed)
        QCOMPARE(DeviceTree::readFile(victim), qt ? entry("Qt", "", "", qVersion()) : entry("tendwell", "", "", "2.0"));
    else
        QCOMPARE(DeviceTree::readFile(victim), QByteArray("root's own data"));
    QCOMPARE(versionsDirEntries(), QStringList{name + QStringLiteral(".ver")});
}

// The owner and the permissions alone would not prevent this save: foreignFileIsNeverGivenAway()
// expects a writable file of nobody's to be rewritten. The difference here is the second hard
// link, which must lead to refusal.
void TestVersionWriter::secondNameOfForeignFileIsNotWritten()
{
    if (::geteuid() != 0)
        QSKIP("needs root to give files to other users");
    uid_t uid;
    gid_t gid;
    QVERIFY(lookUpUser("nobody", uid, gid));
    // Another user's file, writable by us, given a second name in the
    // registry (possible where hard links to others' files are allowed).
    const QString victim = m_tree->root() + QStringLiteral("/other-users-file");
    QVERIFY(DeviceTree::writeFile(victim, "not a version"));
    QCOMPARE(::chown(QFile::encodeName(victim).constData(), uid, gid), 0);
    QCOMPARE(::chmod(QFile::encodeName(victim).constData(), 0666), 0);
    QCOMPARE(::link(QFile::encodeName(victim).constData(), QFile::encodeName(versionFile(QStringLiteral("app"))).constData()), 0);

    QVERIFY(!VersionManager::saveAppVersion(QStringLiteral("app"), QStringLiteral("2.0"), QString(), QString()));
    // Both names share one inode, so a write through app.ver would show up when reading the other
    // name.
    QCOMPARE(DeviceTree::readFile(victim), QByteArray("not a version"));
}

// Opening a FIFO for writing normally blocks until a reader appears. The save must neither wait
// nor replace the FIFO, but return false promptly.
void TestVersionWriter::specialFileAtTheNameIsRefusedAtOnce()
{
    const QString fifo = versionFile(QStringLiteral("tendwell"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
    // Run as root, the test gives the FIFO to nobody, so the writer meets another user's special
    // file; an ordinary user meets his own.
    if (::geteuid() == 0) {
        uid_t uid;
        gid_t gid;
        QVERIFY(lookUpUser("nobody", uid, gid));
        QCOMPARE(::chown(QFile::encodeName(fifo).constData(), uid, gid), 0);
    }

    // Starts as true, so the check below passes only if the save itself delivered false.
    bool saved = true;
    const bool inTime = finishesSoon([] {
        return VersionManager::saveAppVersion(QStringLiteral("tendwell"), QStringLiteral("2.0"), QString(), QString());
    }, fifo, &saved);

    QVERIFY2(inTime, "the save waited for a reader of the FIFO");
    QVERIFY(!saved);
    QVERIFY(S_ISFIFO(lstatOf(fifo).st_mode));
}

// Uses a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestVersionWriter)
#include "tst_versionwriter.moc"
