// What the service writes, under a full disk and beside broken neighbours.
// A full disk is a file size limit (RLIMIT_FSIZE) on the service with
// SIGXFSZ ignored: writes past it fail with EFBIG, as they would with
// ENOSPC. Old files must stay whole, nothing may be left half-written, and
// the service must run on.

#include "checkstatefile.h"
#include "devicetree.h"
#include "fakeclockservice.h"
#include "logs.h"
#include "runrecord.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stored as int in the data rows, because QFETCH reads the column as int; both switches of the
// test select on these values.
enum Target { Versions, CheckState, Archive };

// The PID written to orvaneguiwrapper.pid, and the argument after -fp by which the tests find the
// GUI check among the recorded ps calls.
const QString guiPid = QStringLiteral("4003");

// The words end where the command to run must follow. "sh" fills $0, so "$@" starts at prlimit:
// for 80 the shell execs "prlimit --fsize=80" plus that command. An ignored signal stays ignored
// across exec, which is why the trap comes first; at its default, SIGXFSZ would kill the service
// at the first write past the limit instead of letting the write fail.
QStringList fileSizeLimit(int bytes)
{
    return {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("trap '' XFSZ; exec \"$@\""),
            QStringLiteral("sh"), QStringLiteral("prlimit"), QStringLiteral("--fsize=%1").arg(bytes)};
}

QStringList entriesOf(const QString& dir)
{
    // QDir::System brings in FIFOs and dangling links, QDir::Hidden dot files. Without them a
    // planted entry or a leftover temporary could be missing from the listing unnoticed.
    return QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QJsonObject jsonOf(const QString& path)
{
    // Text that is cut short or malformed parses to a null document, whose object is empty, so a
    // lookup gives an empty string and the caller's comparison fails.
    return QJsonDocument::fromJson(DeviceTree::readFile(path)).object();
}

QByteArray bigCheckState()
{
    QByteArray text;
    // A section takes 75 bytes with a one-digit number (10 for the header line, 32 for each time,
    // 1 blank line) and 76 with two digits: 10 * 75 + 30 * 76 = 3030 bytes, well past the limit of
    // 1000.
    for (int i = 0; i < 40; ++i)
        text += "[daemon" + QByteArray::number(i) + "]\nlastCheckDt=2020-01-01T00:00:00\nlastErrorDt=2020-01-01T00:00:00\n\n";
    return text;
}

// source bind-mounted on target in a private mount namespace of the service.
QStringList archiveMount(const QString& source, const QString& target)
{
    // With -c the first word after the script is $0, so $0 is source and $1 target; shift drops
    // target and "$@" is the command that follows. The && chain keeps that command from starting
    // if the mount failed. Private propagation keeps the mount out of the test's own view, so the
    // test has to read the archive through source.
    return {QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
            QStringLiteral("private"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            QStringLiteral("mount --bind \"$0\" \"$1\" && shift && exec \"$@\""), source, target};
}

dev_t deviceOf(const QString& path)
{
    struct stat st;
    // A path that cannot be read gives dev_t(-1), so two failures compare equal and count as the
    // same device.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : dev_t(-1);
}

// The lines of every part of a section: values written in a pass may be
// appended under the section's header again, which readers take as more of
// the same section.
QByteArray sectionBody(const QByteArray& text, const QByteArray& header)
{
    QByteArray body;
    // Splitting at '[' leaves parts such as "GUI]\nlastCheckDt=...". For the header "[GUI]",
    // mid(1) is "GUI]", and the 5 characters of the header are as many as "GUI]" and its newline,
    // so mid(header.size()) starts at the first key. Parts of one section are joined in file
    // order; a missing section gives an empty result. A '[' inside a value would end the part
    // early.
    for (const QByteArray& part : QByteArray('\n' + text).split('[')) {
        if (part.startsWith(header.mid(1) + '\n'))
            body += part.mid(header.size());
    }
    return body;
}

} // namespace

// The tests share no fields: each builds its own DeviceTree, plants files, runs the service on it
// and then inspects what is on disk. Except where the service is to be killed, a test ends it with
// terminate() and expects exit code 0 before it reads the results, so nothing is still writing to
// the files being compared.
class TestE2eStorage : public QObject
{
    Q_OBJECT
private slots:
    void fullDiskLeavesOldFilesWhole_data();
    void fullDiskLeavesOldFilesWhole();
    void versionDirectoryWithBadEntries_data();
    void versionDirectoryWithBadEntries();
    void hostileCheckStateFile_data();
    void hostileCheckStateFile();
    void staleTemporariesGoneAtStart();
    void checkStartOnDiskBeforePsErrorBeforeRestart();
    void killedInsideACheckLeavesWhatItActedOn_data();
    void killedInsideACheckLeavesWhatItActedOn();
    void fileAtItsBoundMakesRoomWithoutLosingSupervisedTimes();
};

void TestE2eStorage::fullDiskLeavesOldFilesWhole_data()
{
    // Names and types here must match the QFETCH lines of the test, which look the columns up at
    // run time.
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
    // Build and version differ from what the running service would write, and the test compares
    // bytes, so a rewrite of the entry would show.
    const QByteArray oldVersion = "{\"application\":\"tendwell\",\"build\":\"old\",\"exepath\":\"/usr/sbin/tendwell\",\"version\":\"4.0.0\"}";
    const QString watcher = tree.runDir() + QStringLiteral("/watcher.dat");
    const QByteArray oldState = bigCheckState();
    const QString log = tree.logDir() + QLatin1Char('/');
    const QByteArray smallLog(40, 's');
    // Four times the limit, 4000 bytes in the archive row, so a copy must fail part way, while the
    // 40 bytes of the small log fit.
    const QByteArray bigLog(limit * 4, 'b');
    // Its validity is checked in the archive case alone, so the other rows also run where /dev/shm
    // cannot be used.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/tendwell-e2e-XXXXXX"));
    QStringList outerWrapper;

    switch (target) {
    case Versions:
        if (oldFile)
            QVERIFY(DeviceTree::writeFile(ownVersion, oldVersion));
        break;
    case CheckState:
        QVERIFY(DeviceTree::writeFile(tree.runDir() + QStringLiteral("/orvaneguiwrapper.pid"), guiPid.toUtf8()));
        if (oldFile)
            QVERIFY(DeviceTree::writeFile(watcher, oldState));
        // Guards the test itself: if the old state fitted under the limit, a rewrite could succeed
        // and the row would prove nothing.
        QVERIFY(oldState.size() > limit);
        break;
    case Archive:
        // A rename within one file system writes no file data, so the size limit would not be met;
        // a move between two has to copy.
        if (!elsewhere.isValid() || deviceOf(elsewhere.path()) == deviceOf(tree.logDir()))
            QSKIP("no second file system at /dev/shm: the archive would only rename");
        // The archive must be a real directory of the log directory (a link
        // there is refused), so the other file system is mounted on it, in
        // the service's own mount namespace.
        if (::geteuid() != 0)
            QSKIP("mounting another file system on the archive needs root");
        // The mount point must exist before the wrapper runs, since mount --bind does not create
        // it.
        QVERIFY(QDir().mkpath(log + QStringLiteral("old")));
        outerWrapper = archiveMount(elsewhere.path(), log + QStringLiteral("old"));
        QVERIFY(DeviceTree::writeFile(log + QStringLiteral("small.log"), smallLog));
        QVERIFY(DeviceTree::writeFile(log + QStringLiteral("big.log"), bigLog));
        break;
    }

    // The limit is set for the wrapped command, not for this process, so the files planted above
    // could be larger than it.
    FakeClockService service(tree, outerWrapper, fileSizeLimit(limit));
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
        // The exact list also catches a temporary left by the failed write, whatever its name.
        QCOMPARE(entriesOf(tree.versionsDir()), expected);
        break;
    }
    case CheckState: {
        if (oldFile)
            QCOMPARE(DeviceTree::readFile(watcher), oldState);
        else
            QVERIFY(!QFileInfo::exists(watcher));
        // The filter matches anywhere in the name, so temporaries and set-aside copies of
        // watcher.dat are caught, while PID files in the same directory are ignored.
        const QStringList left = entriesOf(tree.runDir()).filter(QStringLiteral("watcher"));
        QCOMPARE(left, oldFile ? QStringList{QStringLiteral("watcher.dat")} : QStringList());
        break;
    }
    case Archive: {
        QCOMPARE(DeviceTree::readFile(elsewhere.filePath(QStringLiteral("small.log"))), smallLog);
        // The small log was moved, not just copied: its original is gone once the archive holds
        // the whole content.
        QVERIFY(!QFileInfo::exists(log + QStringLiteral("small.log")));
        QCOMPARE(DeviceTree::readFile(log + QStringLiteral("big.log")), bigLog);
        // A partial copy would show up here under any name that contains "big", including a
        // temporary one.
        const QStringList archived = entriesOf(elsewhere.path()).filter(QStringLiteral("big"));
        QCOMPARE(archived, QStringList());
        break;
    }
    }
}

void TestE2eStorage::versionDirectoryWithBadEntries_data()
{
    QTest::addColumn<QString>("own");
    // An empty value means that tendwell.ver does not exist before the start.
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
    // The length is given because the text starts with a NUL byte; without it QByteArray would
    // stop there and the file would be empty. The 13 bytes are the NUL, the 11 characters of
    // {"version": and the 0xff.
    QVERIFY(DeviceTree::writeFile(dir + QStringLiteral("broken.ver"), QByteArray("\x00{\"version\":\xff", 13)));
    QVERIFY(DeviceTree::writeFile(dir + QStringLiteral("Qt.ver"),
                                  "{\"application\":\"Qt\",\"build\":\"\",\"exepath\":\"\",\"version\":\"5.0.0\"}"));
    QVERIFY(QDir().mkpath(dir + QStringLiteral("dir.ver")));
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // service that simply opened each entry would hang and not become idle.
    QVERIFY(::mkfifo(QFile::encodeName(dir + QStringLiteral("fifo.ver")).constData(), 0644) == 0);
    QVERIFY(QFile::link(tree.root() + QStringLiteral("/nowhere"), dir + QStringLiteral("dangling.ver")));
    // The file inside makes the directory non-empty, so neither rmdir nor a rename over it can
    // succeed, and its content shows afterwards that nothing was cleared.
    if (own == QLatin1String("directory"))
        QVERIFY(DeviceTree::writeFile(dir + QStringLiteral("tendwell.ver/keep"), "kept"));
    else if (own == QLatin1String("fifo"))
        QVERIFY(::mkfifo(QFile::encodeName(dir + QStringLiteral("tendwell.ver")).constData(), 0644) == 0);
    // Fingerprints of the entries that must come through unchanged. Qt.ver is left out because the
    // service rewrites it, and tendwell.ver too unless it is a directory, which has to stay as it
    // is.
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
    // When tendwell.ver is a directory it is already among the keys of before, and would otherwise
    // be expected twice.
    expected.removeDuplicates();
    expected.sort();
    // Sorted by the same rule as expected, so that the order QDir chooses for upper and lower case
    // does not matter.
    QStringList found = entriesOf(tree.versionsDir());
    found.sort();
    QCOMPARE(found, expected);
}

void TestE2eStorage::hostileCheckStateFile_data()
{
    QTest::addColumn<bool>("foreignLink");
    QTest::newRow("3 GiB sparse watcher.dat") << false;
    QTest::newRow("watcher.dat a link planted by another user") << true;
}

void TestE2eStorage::hostileCheckStateFile()
{
    QFETCH(bool, foreignLink);
    if (foreignLink && ::geteuid() != 0)
        QSKIP("giving a link to another user needs root");
    DeviceTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(DeviceTree::writeFile(tree.runDir() + QStringLiteral("/orvaneguiwrapper.pid"), guiPid.toUtf8()));
    const QString watcher = tree.runDir() + QStringLiteral("/watcher.dat");
    const QString planted = tree.root() + QStringLiteral("/planted.conf");
    const QByteArray plantedContent = "[keep]\nsecret=1\n";
    // The cast has to come first: 3 * 1024 * 1024 * 1024 is 3221225472, more than a 32-bit int can
    // hold.
    const qint64 hugeSize = qint64(3) * 1024 * 1024 * 1024;
    const struct passwd* nobody = ::getpwnam("nobody");
    const uid_t nobodyUid = nobody ? nobody->pw_uid : uid_t(65534);
    if (foreignLink) {
        QVERIFY(DeviceTree::writeFile(planted, plantedContent));
        QVERIFY(QFile::link(planted, watcher));
        // lchown changes the owner of the link itself, where chown would follow it to
        // planted.conf. The group value -1 leaves the group as it is.
        QCOMPARE(::lchown(QFile::encodeName(watcher).constData(), nobodyUid, gid_t(-1)), 0);
    } else {
        QVERIFY(DeviceTree::writeFile(watcher, "[alpha]\nlastCheckDt=2020-01-01T00:00:00\n"));
        // Extends the file without writing data: the valid [alpha] section stays at the start and
        // the rest reads as zeros, taking hardly any disk space.
        QCOMPARE(::truncate(QFile::encodeName(watcher).constData(), off_t(hugeSize)), 0);
    }

    FakeClockService service(tree);
    QVERIFY(service.start());
    QVERIFY(service.waitUntilIdle());
    // Two GUI checks at least: the second one meets what the first left.
    QTRY_VERIFY_WITH_TIMEOUT(RunRecord::countOf(tree.calls(QStringLiteral("ps")), {QStringLiteral("-fp"), guiPid}) >= 2,
                             20000);
    QVERIFY(service.isRunning());
    QCOMPARE(service.terminate(), 0);
    const QString log = allLogText(tree.logDir());

    QStringList left = entriesOf(tree.runDir()).filter(QStringLiteral("watcher"));
    if (foreignLink) {
        QVERIFY(QFileInfo(watcher).isSymLink());
        QCOMPARE(DeviceTree::readFile(planted), plantedContent);
        QCOMPARE(left, QStringList{QStringLiteral("watcher.dat")});
        // One message in total, although at least two checks have met the link by now.
        QCOMPARE(log.count(QStringLiteral("is a symbolic link of user %1").arg(nobodyUid)), 1);
        return;
    }
    // Kept aside whole, and a new small file in its place.
    QVERIFY(left.removeOne(QStringLiteral("watcher.dat")));
    QCOMPARE(left.size(), 1);
    QVERIFY(left.first().startsWith(QStringLiteral("watcher.dat.bad-")));
    QCOMPARE(QFileInfo(tree.runDir() + QLatin1Char('/') + left.first()).size(), hugeSize);
    QSettings dat(watcher, QSettings::IniFormat);
    QVERIFY(RunRecord::isIsoSecond(dat.value(QStringLiteral("GUI/lastCheckDt")).toString()));
    // The section at the start of the huge file was readable by itself, yet must not be carried
    // over into the new file.
    QVERIFY(!dat.contains(QStringLiteral("alpha/lastCheckDt")));
    QCOMPARE(log.count(QStringLiteral("cannot be used")), 1);
    QVERIFY(log.contains(tree.runDir() + QLatin1Char('/') + left.first()));
}

void TestE2eStorage::staleTemporariesGoneAtStart()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    const QString run = tree.runDir() + QLatin1Char('/');
    const QByteArray state = "[GUI]\nlastCheckDt=2020-01-01T00:00:00\n";
    QVERIFY(DeviceTree::writeFile(run + QStringLiteral("watcher.dat"), state));
    // Left by a save that a power cut interrupted.
    QVERIFY(DeviceTree::writeFile(run + QStringLiteral("watcher.dat.tmp.k3Rx9Q"), "[GUI]\nlastChe"));
    // Names close to that of a temporary but not the same: "notours" has seven characters where
    // the stale file's ending "k3Rx9Q" has six. They must survive the clean-up with their content.
    const QStringList others{QStringLiteral("watcher.dat.tmp.notours"), QStringLiteral("watcher.dat.bad-20200101-000000"),
                             QStringLiteral("watcher.dat.orig")};
    for (const QString& name : others)
        QVERIFY(DeviceTree::writeFile(run + name, "keep"));

    FakeClockService service(tree);
    QVERIFY(service.start());
    QVERIFY(service.waitUntilIdle());
    QCOMPARE(service.terminate(), 0);

    QStringList expected = others;
    expected << QStringLiteral("watcher.dat");
    expected.sort();
    QCOMPARE(entriesOf(tree.runDir()).filter(QStringLiteral("watcher")), expected);
    QCOMPARE(DeviceTree::readFile(run + QStringLiteral("watcher.dat")), state);
    for (const QString& name : others)
        QCOMPARE(DeviceTree::readFile(run + name), QByteArray("keep"));
}

void TestE2eStorage::checkStartOnDiskBeforePsErrorBeforeRestart()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(DeviceTree::writeFile(tree.runDir() + QStringLiteral("/orvaneguiwrapper.pid"), guiPid.toUtf8()));
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/alpha.pid"), "4001\n"));
    // Every ps and sudo call takes a copy of watcher.dat as it is at that
    // moment; ps answers nothing, so the GUI and alpha count as dead.
    const QByteArray watcher = QFile::encodeName(tree.runDir() + QStringLiteral("/watcher.dat"));
    const QByteArray root = QFile::encodeName(tree.root());
    // Appends one record per call: the file's content, then the byte 036 octal, which is the
    // '\x1e' split on below. The separator is written even if watcher.dat does not exist yet, so
    // record n still belongs to call n.
    auto snapshot = [&](const char* log) {
        return "{ cat '" + watcher + "' 2>/dev/null; printf '\\036'; } >> '" + root + "/" + log + "'\n";
    };
    QVERIFY(tree.replaceStandIn(QStringLiteral("ps"), snapshot("at-ps") + "exit 1\n"));
    QVERIFY(tree.replaceStandIn(QStringLiteral("sudo"), snapshot("at-sudo")));

    FakeClockService service(tree);
    QVERIFY(service.start());
    QVERIFY(service.waitUntilIdle());
    const QStringList alphaRestart{QStringLiteral("service"), QStringLiteral("alphad"), QStringLiteral("restart")};
    QTRY_VERIFY_WITH_TIMEOUT(tree.calls(QStringLiteral("sudo")).contains(alphaRestart), 20000);
    QCOMPARE(service.terminate(), 0);

    const QList<QStringList> psCalls = tree.calls(QStringLiteral("ps"));
    const QList<QStringList> sudoCalls = tree.calls(QStringLiteral("sudo"));
    const QList<QByteArray> atPs = DeviceTree::readFile(tree.root() + QStringLiteral("/at-ps")).split('\x1e');
    const QList<QByteArray> atSudo = DeviceTree::readFile(tree.root() + QStringLiteral("/at-sudo")).split('\x1e');
    // Each record ends with a separator, so three calls split into four parts, the last one empty.
    // Fewer parts would mean that a call left no snapshot.
    QVERIFY(atPs.size() > psCalls.size() && atSudo.size() > sudoCalls.size());
    const struct {
        QString pid;
        QStringList restart;
        QByteArray section;
    } checks[] = {{guiPid, {QStringLiteral("service"), QStringLiteral("lightdm"), QStringLiteral("restart")}, "[GUI]"},
                  {QStringLiteral("4001"), alphaRestart, "[alpha]"}};
    for (const auto& check : checks) {
        // The first check of each: its start time on disk while ps runs
        // (and no error time yet), both times on disk before the restart.
        const int ps = psCalls.indexOf({QStringLiteral("-fp"), check.pid});
        const int sudo = sudoCalls.indexOf(check.restart);
        QVERIFY(ps >= 0 && sudo >= 0);
        const QByteArray whilePs = atPs.at(ps);
        const QByteArray sectionWhilePs = sectionBody(whilePs, check.section);
        QVERIFY2(!sectionWhilePs.isEmpty(), whilePs.constData());
        QVERIFY2(sectionWhilePs.contains("lastCheckDt=") && !sectionWhilePs.contains("lastErrorDt="),
                 whilePs.constData());
        const QByteArray beforeRestart = atSudo.at(sudo);
        const QByteArray section = sectionBody(beforeRestart, check.section);
        QVERIFY2(section.contains("lastCheckDt=") && section.contains("lastErrorDt="), beforeRestart.constData());
    }
}

void TestE2eStorage::killedInsideACheckLeavesWhatItActedOn_data()
{
    QTest::addColumn<QString>("killer");
    QTest::newRow("killed while ps runs") << "ps";
    QTest::newRow("killed by the restart") << "sudo";
}

void TestE2eStorage::killedInsideACheckLeavesWhatItActedOn()
{
    QFETCH(QString, killer);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    const QString watcher = tree.runDir() + QStringLiteral("/watcher.dat");
    // Times of an earlier run, which no cut may cost.
    QVERIFY(DeviceTree::writeFile(watcher, "[alpha]\nlastCheckDt=2020-01-01T00:00:00\nlastErrorDt=2019-12-31T00:00:00\n\n"
                                           "[retired]\nlastErrorDt=2018-01-01T00:00:00\n"));
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/alpha.pid"), "4001\n"));
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/beta.pid"), "4002\n"));
    // Both count as dead; the first call of the killer ends the service
    // there, as a power cut or the watchdog would.
    const QByteArray kill = "kill -KILL \"$PPID\"\n";
    QVERIFY(tree.replaceStandIn(QStringLiteral("ps"), killer == QLatin1String("ps") ? kill : QByteArray("exit 1\n")));
    QVERIFY(tree.replaceStandIn(QStringLiteral("sudo"), killer == QLatin1String("sudo") ? kill : QByteArray()));

    FakeClockService service(tree);
    QVERIFY(service.start());
    QTRY_VERIFY_WITH_TIMEOUT(!service.isRunning(), 20000);

    CheckStateSections sections;
    QString error;
    // The file must be accepted by CheckStateFile's own loader as well as by QSettings below; a
    // half-written file should fail here with the loader's error text.
    QVERIFY2(CheckStateFile::load(watcher, sections, error), qPrintable(error));
    QSettings dat(watcher, QSettings::IniFormat);
    QCOMPARE(dat.status(), QSettings::NoError);
    // No PID file is planted for this section, so its time must be kept although nothing checks
    // that program.
    QCOMPARE(dat.value(QStringLiteral("retired/lastErrorDt")).toString(), QStringLiteral("2018-01-01T00:00:00"));
    // The check under way had recorded its start.
    const QString checked = dat.value(QStringLiteral("alpha/lastCheckDt")).toString();
    // ISO times of fixed width sort as text in the order of time, so a plain string comparison
    // shows that the start is newer than the planted one.
    QVERIFY2(RunRecord::isIsoSecond(checked) && checked > QLatin1String("2020-01-01T00:00:00"), qPrintable(checked));
    const QString failed = dat.value(QStringLiteral("alpha/lastErrorDt")).toString();
    if (killer == QLatin1String("ps")) {
        // The kill came before ps could answer, so no new failure was known and the earlier error
        // time must still stand.
        QCOMPARE(failed, QStringLiteral("2019-12-31T00:00:00"));
    } else {
        // The restart was under way: its error time is on disk.
        QVERIFY(tree.calls(QStringLiteral("sudo"))
                        .contains({QStringLiteral("service"), QStringLiteral("alphad"), QStringLiteral("restart")}));
        QVERIFY2(RunRecord::isIsoSecond(failed) && failed >= checked, qPrintable(failed));
    }
    // beta had no section before, so a check time for it would mean that the service got past
    // alpha.
    QVERIFY(!dat.contains(QStringLiteral("beta/lastCheckDt")));
    QCOMPARE(entriesOf(tree.runDir()).filter(QStringLiteral("watcher")), QStringList{QStringLiteral("watcher.dat")});
}

// Names that daemons made and left (a PID in the name, a crash at every
// pass) fill the file up to its bound: the service makes room among them
// and keeps its file, and every time of the programs it supervises now.
void TestE2eStorage::fileAtItsBoundMakesRoomWithoutLosingSupervisedTimes()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    const QString watcher = tree.runDir() + QStringLiteral("/watcher.dat");
    CheckStateSections left;
    // Both error times lie in 2019, so that the comparison with "2020" at the end tells a new time
    // from a planted one.
    left.setValue(QStringLiteral("alpha"), QStringLiteral("lastErrorDt"), QStringLiteral("2019-12-31T00:00:00"));
    left.setValue(QStringLiteral("GUI"), QStringLiteral("lastErrorDt"), QStringLiteral("2019-12-31T00:00:01"));
    // 80 bytes each, up to a few bytes short of the bound.
    const int names = int((CheckStateFile::MAX_SIZE - 100) / 80);
    for (int i = 0; i < names; ++i) {
        const QString name = QStringLiteral("delta-%1").arg(100000 + i);
        // Two minutes apart: delta-100000 gets 00:00:00, delta-100001 gets 00:02:00, so a higher
        // number means a later check and the order in which sections should give way is known.
        const QString time = QDateTime(QDate(2020, 1, 1), QTime(0, 0)).addSecs(120 * i).toString(Qt::ISODate);
        left.setValue(name, QStringLiteral("lastCheckDt"), time);
        left.setValue(name, QStringLiteral("lastErrorDt"), time);
    }
    QVERIFY(left.toText().size() <= CheckStateFile::MAX_SIZE);
    QVERIFY(DeviceTree::writeFile(watcher, left.toText()));
    QVERIFY(DeviceTree::writeFile(tree.runDir() + QStringLiteral("/orvaneguiwrapper.pid"), guiPid.toUtf8()));
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/alpha.pid"), "4001\n"));
    // Named like the planted sections but with a PID file, so it counts as supervised; the delta
    // names from 100000 up have none and may be dropped.
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/delta-4002.pid"), "4002\n"));
    // ps answers nothing: every program counts as dead.
    QVERIFY(tree.replaceStandIn(QStringLiteral("ps"), "exit 1\n"));

    FakeClockService service(tree);
    QVERIFY(service.start());
    QVERIFY(service.waitUntilIdle());
    const QStringList deltaRestart{QStringLiteral("service"), QStringLiteral("delta-4002d"), QStringLiteral("restart")};
    QTRY_VERIFY_WITH_TIMEOUT(tree.calls(QStringLiteral("sudo")).contains(deltaRestart), 20000);
    QCOMPARE(service.terminate(), 0);

    QCOMPARE(entriesOf(tree.runDir()).filter(QStringLiteral("watcher")), QStringList{QStringLiteral("watcher.dat")});
    QVERIFY(QFileInfo(watcher).size() <= CheckStateFile::MAX_SIZE);
    QSettings dat(watcher, QSettings::IniFormat);
    for (const char* program : {"alpha", "GUI", "delta-4002"}) {
        const QString failed = dat.value(QLatin1String(program) + QStringLiteral("/lastErrorDt")).toString();
        // "2020" is a prefix of any time in that year and so sorts before it, while
        // "2019-12-31T00:00:00" sorts before "2020": a planted time fails here.
        QVERIFY2(RunRecord::isIsoSecond(failed) && failed > QLatin1String("2020"), program);
    }
    // The longest unchecked made room; the latest of them stay.
    QVERIFY(!dat.contains(QStringLiteral("delta-100000/lastErrorDt")));
    QVERIFY(dat.contains(QStringLiteral("delta-%1/lastErrorDt").arg(100000 + names - 1)));
    const QString log = allLogText(tree.logDir());
    QCOMPARE(log.count(QStringLiteral("not supervised now")), 1);
    // The full file was within its bound, so it must not have been treated as unusable and set
    // aside.
    QCOMPARE(log.count(QStringLiteral("cannot be used")), 0);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestE2eStorage)
#include "tst_e2e_storage.moc"
