// Hostile and broken PID files, and daemon names made to break a command
// line, all in one daemon directory of one fast-clock run. Whatever one
// entry holds, the service must go on checking the others, say what is
// wrong with it, run nothing through a shell and leave every file as it was.

#include "devicetree.h"
#include "fakeclockservice.h"
#include "logs.h"
#include "runrecord.h"

#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString firstPid = QStringLiteral("4001");
const QString lastPid = QStringLiteral("4002");
// 100 * 1024 * 1024 = 104857600 bytes. The cast to qint64 keeps the product 64 bits wide, as
// truncate() and the byte count expected in the log use it.
const qint64 hugeSize = qint64(100) * 1024 * 1024;

// Deleted: removed by the first daemon's ps, after the listing of the pass.
enum class Kind { Content, Sparse, Link, Fifo, Unreadable, Deleted };

// One file to plant in the daemon directory, together with what the service must make of it. A
// filled pid means the daemon is expected to be probed and restarted in each pass; an empty one
// means it is never restarted.
struct Entry
{
    const char* tag;
    QString name;       // file name without ".pid"
    Kind kind;
    QByteArray data;    // content, or link target (relative to the tree root when not absolute)
    QString logged;     // what the log must say, %1 = the file's path; empty: nothing asked
    QString pid;        // the PID ps must be asked about each pass; empty: none
};

// Builds the same list in the same order at each call. hostileEntry_data() hands out only an
// index, and hostileEntry() looks it up in a fresh list, so the order must not depend on anything
// that changes between calls.
QList<Entry> entries()
{
    // The %1 stays open here and is filled with the file's path in hostileEntry(), since the
    // tree's location is not known yet.
    const QString invalid = QStringLiteral("Invalid PID file %1");
    // Filled within the list itself: notRun.arg(4101) gives "is not run with pid 4101". No %1 is
    // left then, so hostileEntry() takes the text as it is.
    const QString notRun = QStringLiteral("is not run with pid %1");
    return {
        {"binary garbage", QStringLiteral("garbage"), Kind::Content,
         QByteArray("\x00\x01\xff\xfe\x1b[2J\x1b]0;owned\x07\r\n2026-01-01 00:00:00.000 W forged line\n\x7f\x9b", 56),
         invalid, QString()},
        {"empty", QStringLiteral("empty"), Kind::Content, QByteArray(), invalid, QString()},
        {"100 MB without a newline", QStringLiteral("huge"), Kind::Sparse, "12345",
         invalid + QStringLiteral(" (12345"), QString()},
        {"symlink to /dev/zero", QStringLiteral("zero"), Kind::Link, "/dev/zero", QStringLiteral("%1"), QString()},
        // The pass lists files only: special entries and links that lead
        // nowhere are not PID files, so they are passed over without a word.
        {"FIFO", QStringLiteral("fifo"), Kind::Fifo, QByteArray(), QString(), QString()},
        {"symlink loop", QStringLiteral("loop"), Kind::Link, "work/run/daemons/loop.pid", QString(), QString()},
        {"unreadable by the service", QStringLiteral("locked"), Kind::Unreadable, "4009\n",
         QStringLiteral("%1"), QString()},
        {"unreadable content", QStringLiteral("memory"), Kind::Link, "/proc/self/mem", QStringLiteral("%1"), QString()},
        {"deleted between listing and reading", QStringLiteral("vanishing"), Kind::Deleted, "4011\n",
         QStringLiteral("%1"), QString()},
        {"vanished (dangling symlink)", QStringLiteral("gone"), Kind::Link, "deleted-target", QString(), QString()},
        {"name with spaces", QStringLiteral("with space"), Kind::Content, "4101\n", notRun.arg(4101), QStringLiteral("4101")},
        {"name with quotes", QStringLiteral("it's \"quoted\""), Kind::Content, "4102\n", notRun.arg(4102), QStringLiteral("4102")},
        {"name with ;", QStringLiteral("x;touch marker-semi;"), Kind::Content, "4103\n", notRun.arg(4103), QStringLiteral("4103")},
        {"name with $()", QStringLiteral("$(touch marker-subst)"), Kind::Content, "4104\n", notRun.arg(4104), QStringLiteral("4104")},
        {"name with backquotes", QStringLiteral("`touch marker-tick`"), Kind::Content, "4105\n", notRun.arg(4105), QStringLiteral("4105")},
        {"name with leading -", QStringLiteral("-rf"), Kind::Content, "4106\n", notRun.arg(4106), QStringLiteral("4106")},
        {"name with newline", QStringLiteral("new\nline"), Kind::Content, "4107\n", notRun.arg(4107), QStringLiteral("4107")},
        {"name with glob", QStringLiteral("*"), Kind::Content, "4108\n", notRun.arg(4108), QStringLiteral("4108")},
        {"name with backslash and %", QStringLiteral("50%\\off"), Kind::Content, "4109\n", notRun.arg(4109), QStringLiteral("4109")},
    };
}

QString pathOf(const DeviceTree& tree, const QString& name)
{
    return tree.daemonsDir() + QLatin1Char('/') + name + QStringLiteral(".pid");
}

// Puts one entry on disk and returns false when a system call or the write fails, with which
// initTestCase() stops. A Deleted entry starts as a plain file; it goes away only during the run.
bool create(const DeviceTree& tree, const Entry& entry)
{
    const QString path = pathOf(tree, entry.name);
    const QByteArray encoded = QFile::encodeName(path);
    switch (entry.kind) {
    case Kind::Content:
    case Kind::Deleted:
        return DeviceTree::writeFile(path, entry.data);
    case Kind::Unreadable:
        return DeviceTree::writeFile(path, entry.data) && ::chmod(encoded.constData(), 0) == 0;
    case Kind::Sparse:
        // Growing the file this way fills it with zero bytes, so "12345" is followed by 104857595
        // of them and no newline, without 100 MB having to be written.
        return DeviceTree::writeFile(path, entry.data) && ::truncate(encoded.constData(), hugeSize) == 0;
    case Kind::Fifo:
        return ::mkfifo(encoded.constData(), 0644) == 0;
    case Kind::Link: {
        QByteArray target = entry.data;
        // A link's relative target would be resolved from the directory the link lies in.
        // Prefixing the tree root makes "deleted-target" mean the file of that name at the root,
        // whereas "/dev/zero" stays as it is.
        if (!target.startsWith('/'))
            target = QFile::encodeName(tree.root()) + '/' + target;
        return ::symlink(target.constData(), encoded.constData()) == 0;
    }
    }
    return false;
}

} // namespace

// One run of the service feeds the whole class: initTestCase() plants the files, lets the service
// make at least two passes, ends it and stores what it did. The test functions only compare those
// records and the files left on disk, so they do not depend on each other's order.
class TestE2ePidFiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void serviceKeptCheckingAllDaemons();
    void hostileEntry_data();
    void hostileEntry();
    void invalidGuiPidFileWarnedDisplayManagerLeftAlone();
    void noNameRanThroughShell();
    void logKeepsOneLinePerMessage();

private:
    // Outlives initTestCase() because the tests still look at the files in it after the service
    // has ended.
    std::unique_ptr<DeviceTree> m_tree;
    QString m_oldCurrent;
    // Fingerprints taken before the service starts, by file name including ".pid".
    QMap<QString, QByteArray> m_before;
    QList<QStringList> m_sudo;
    QList<QStringList> m_ps;
    // The log files' bytes as read, next to m_log, which holds the text.
    QByteArray m_logBytes;
    QString m_log;
    // Passes counted by restarts of the daemon sorted last, so a pass counts once it has come
    // through the whole directory.
    int m_passes = 0;
    int m_firstChecks = 0;
    int m_exit = -1;
    bool m_asRoot = false;
};

void TestE2ePidFiles::initTestCase()
{
    m_asRoot = ::geteuid() == 0;
    m_tree.reset(new DeviceTree);
    DeviceTree& tree = *m_tree;
    QVERIFY(tree.isValid());
    QVERIFY(DeviceTree::writeFile(tree.root() + QStringLiteral("/deleted-target"), "4010\n"));
    for (const Entry& entry : entries())
        QVERIFY2(create(tree, entry), entry.tag);
    // From here on the link "gone" leads nowhere.
    QVERIFY(QFile::remove(tree.root() + QStringLiteral("/deleted-target")));
    // Sorted first and last of the directory.
    QVERIFY(DeviceTree::writeFile(pathOf(tree, QStringLiteral("!first")), firstPid.toUtf8()));
    // Neither this file nor "!first" ends in a newline, unlike the PIDs in the entries; the
    // service has to accept both forms.
    QVERIFY(DeviceTree::writeFile(pathOf(tree, QStringLiteral("zzz-last")), lastPid.toUtf8()));
    QVERIFY(DeviceTree::writeFile(tree.runDir() + QStringLiteral("/orvaneguiwrapper.pid"), "gui\x1b[0m\n"));
    // QDir::System is needed for the FIFO and the links without a target, which a plain listing
    // leaves out. The listing must come before the start, or it would not show the untouched
    // state.
    for (const QString& name : QDir(tree.daemonsDir()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
        m_before.insert(name, RunRecord::fingerprint(tree.daemonsDir() + QLatin1Char('/') + name));

    // Asked about the first daemon, ps takes away a file the pass has
    // listed already, as a daemon ending just then would.
    QByteArray ps = "if [ \"$2\" = " + firstPid.toUtf8() + " ]; then rm -f";
    // The path goes into the script between single quotes, so a Deleted entry must not have a
    // single quote in its name. With rm -f, later passes do not stumble over the file being gone
    // already.
    for (const Entry& entry : entries()) {
        if (entry.kind == Kind::Deleted)
            ps += " '" + QFile::encodeName(pathOf(tree, entry.name)) + "'";
    }
    // A header without a process line and exit status 1 is how ps answers for a PID that does not
    // exist. Each daemon probed thus counts as dead in each pass, which makes the restart counts
    // predictable.
    ps += "; fi\necho 'UID          PID    PPID  C STIME TTY          TIME CMD'\nexit 1\n";
    QVERIFY(tree.replaceStandIn(QStringLiteral("ps"), ps));

    // A shell would run the names' commands in the service's working directory.
    m_oldCurrent = QDir::currentPath();
    // The service inherits this directory when it starts. The old one is restored before started
    // is checked, because a failing QVERIFY returns at once and would leave the test in the wrong
    // directory.
    QVERIFY(QDir::setCurrent(tree.root()));
    FakeClockService service(tree);
    const bool started = service.start();
    QDir::setCurrent(m_oldCurrent);
    QVERIFY(started);
    const QStringList lastRestart{QStringLiteral("service"), QStringLiteral("zzz-lastd"), QStringLiteral("restart")};
    // A second pass shows that the entries did not stop the service after the first one.
    QTRY_VERIFY_WITH_TIMEOUT(RunRecord::countOf(tree.calls(QStringLiteral("sudo")), lastRestart) >= 2, 30000);
    // The service is ended before the calls and logs are collected, so the counts taken from them
    // belong to the same finished run.
    m_exit = service.terminate();
    m_sudo = tree.calls(QStringLiteral("sudo"));
    m_ps = tree.calls(QStringLiteral("ps"));
    m_passes = RunRecord::countOf(m_sudo, lastRestart);
    m_firstChecks = RunRecord::countOf(m_ps, {QStringLiteral("-fp"), firstPid});
    m_log = allLogText(tree.logDir());
    for (const QString& dir : {tree.logDir(), tree.logDir() + QStringLiteral("/old")}) {
        for (const QFileInfo& f : QDir(dir).entryInfoList({QStringLiteral("tendwell_*.log")}, QDir::Files))
            m_logBytes += DeviceTree::readFile(f.absoluteFilePath());
    }
}

// The file keeps mode 0 throughout the tests and becomes accessible again only after the last of
// them.
void TestE2ePidFiles::cleanupTestCase()
{
    if (m_tree)
        ::chmod(QFile::encodeName(pathOf(*m_tree, QStringLiteral("locked"))).constData(), 0600);
}

// The first and the last daemon must be probed equally often. Had a pass got stuck on an entry
// between them, "!first" would have one probe more than "zzz-last".
void TestE2ePidFiles::serviceKeptCheckingAllDaemons()
{
    QCOMPARE(m_exit, 0);
    QVERIFY(m_passes >= 2);
    QCOMPARE(m_firstChecks, m_passes);
    QCOMPARE(RunRecord::countOf(m_ps, {QStringLiteral("-fp"), lastPid}), m_passes);
}

void TestE2ePidFiles::hostileEntry_data()
{
    QTest::addColumn<int>("index");
    const QList<Entry> all = entries();
    for (int i = 0; i < all.size(); ++i)
        QTest::newRow(all.at(i).tag) << i;
}

void TestE2ePidFiles::hostileEntry()
{
    QFETCH(int, index);
    const Entry entry = entries().at(index);
    // Root can read 4009 despite mode 0, so neither a complaint in the log nor the absence of
    // restarts can be expected then.
    if (entry.kind == Kind::Unreadable && m_asRoot)
        QSKIP("root reads every file");
    const QString path = pathOf(*m_tree, entry.name);
    const QString fileName = QFileInfo(path).fileName();

    // Nothing lost: the entry is as it was.
    if (entry.kind == Kind::Deleted)
        QVERIFY(!QFileInfo::exists(path));
    else
        QCOMPARE(RunRecord::fingerprint(path), m_before.value(fileName));

    // The daemon is asked about every pass and restarted when dead, its
    // name reaching the service manager as one argument; others never.
    const QStringList restart{QStringLiteral("service"), entry.name + QLatin1Char('d'), QStringLiteral("restart")};
    if (!entry.pid.isEmpty()) {
        // Exact counts, not minimums: with two passes there must be two probes and two restarts,
        // so neither a skipped nor a doubled one goes unnoticed.
        QCOMPARE(RunRecord::countOf(m_ps, {QStringLiteral("-fp"), entry.pid}), m_passes);
        QCOMPARE(RunRecord::countOf(m_sudo, restart), m_passes);
        QSettings dat(m_tree->runDir() + QStringLiteral("/watcher.dat"), QSettings::IniFormat);
        // The name must come back from the INI file unchanged, even with a newline, a quote or a
        // backslash in it.
        QVERIFY2(dat.childGroups().contains(entry.name), qPrintable(dat.childGroups().join(QLatin1Char('|'))));
        dat.beginGroup(entry.name);
        QVERIFY(RunRecord::isIsoSecond(dat.value(QStringLiteral("lastErrorDt")).toString()));
    } else {
        QCOMPARE(RunRecord::countOf(m_sudo, restart), 0);
    }

    // The log names the file and what is wrong with it.
    if (!entry.logged.isEmpty()) {
        // For the huge file this yields "Invalid PID file", its path and " (12345"; an entry with
        // just "%1" asks only that the path appears.
        const QString expected = entry.logged.contains(QLatin1String("%1")) ? entry.logged.arg(path) : entry.logged;
        QStringList said;
        // Collected for the failure message only. The name with a newline can match no single line
        // here, but the check below searches the whole log.
        for (const QString& line : m_log.split(QLatin1Char('\n'))) {
            if (line.contains(fileName))
                said << line;
        }
        QVERIFY2(m_log.contains(expected),
                 qPrintable(QStringLiteral("no \"%1\" in the log; about %2 it says: %3")
                            .arg(expected, fileName, said.isEmpty() ? QStringLiteral("nothing") : said.join(QLatin1Char('\n')))));
    }
}

void TestE2ePidFiles::invalidGuiPidFileWarnedDisplayManagerLeftAlone()
{
    const QString path = m_tree->runDir() + QStringLiteral("/orvaneguiwrapper.pid");
    // Two or more, as the warning has to come again with a later check and not just once.
    QVERIFY(m_log.count(QStringLiteral("Invalid PID file %1").arg(path)) >= 2);
    QCOMPARE(RunRecord::countOf(m_sudo, {QStringLiteral("service"), QStringLiteral("lightdm"), QStringLiteral("restart")}), 0);
    QVERIFY(!m_log.contains(QStringLiteral("RESTART GUI")));
    QSettings dat(m_tree->runDir() + QStringLiteral("/watcher.dat"), QSettings::IniFormat);
    // The check is recorded as done but not as an error: an unreadable PID says nothing about
    // whether the GUI runs.
    QVERIFY(RunRecord::isIsoSecond(dat.value(QStringLiteral("GUI/lastCheckDt")).toString()));
    QVERIFY(!dat.contains(QStringLiteral("GUI/lastErrorDt")));
    // Compared directly, since m_before covers only the daemon directory.
    QCOMPARE(DeviceTree::readFile(path), QByteArray("gui\x1b[0m\n"));
}

// Three of the names carry a touch command. Run by a shell, it would leave a marker file in the
// working directory: the tree root for the service.
void TestE2ePidFiles::noNameRanThroughShell()
{
    const QStringList markers = QDir(m_tree->root()).entryList({QStringLiteral("marker-*")}, QDir::AllEntries);
    QCOMPARE(markers, QStringList());
    // The test's own directory is searched too, so a marker left there from elsewhere also fails
    // this.
    const QStringList here = QDir(m_oldCurrent).entryList({QStringLiteral("marker-*")}, QDir::AllEntries);
    QCOMPARE(here, QStringList());
}

void TestE2ePidFiles::logKeepsOneLinePerMessage()
{
    // An empty log would pass the loops below without proving anything.
    QVERIFY(!m_logBytes.isEmpty());
    // Every line is one message with its own time stamp; nothing from a
    // PID file reaches the log raw.
    static const QRegularExpression head(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} [DIWCF] "));
    for (const QString& line : m_log.split(QLatin1Char('\n'))) {
        // The piece after the final newline is empty and carries no time stamp.
        if (!line.isEmpty())
            QVERIFY2(head.match(line).hasMatch(), qPrintable(line));
    }
    for (const QChar c : m_log) {
        // This category takes in U+0000 to U+001F and U+007F to U+009F, so the escape character
        // from the GUI's PID file must not turn up either.
        QVERIFY2(c.category() != QChar::Other_Control || c == QLatin1Char('\n') || c == QLatin1Char('\t'),
                 qPrintable(QStringLiteral("raw control character U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0'))));
    }
    QVERIFY(!m_logBytes.contains('\0'));
    QVERIFY(!m_log.contains(QStringLiteral("forged line\n")));
    // The message may quote 64 bytes of the huge file and must count the rest: 104857600 - 64 =
    // 104857536.
    QVERIFY(m_log.contains(QStringLiteral("(%1 more bytes not shown)").arg(hugeSize - 64)));
}

QTEST_GUILESS_MAIN(TestE2ePidFiles)
#include "tst_e2e_pidfiles.moc"
