// The root object's checks, run in-process against a temporary device tree
// with stand-in ps and sudo.

#include "devicetree.h"
#include "ownlockfile.h"
#include "warningcapture.h"

#include <tendwellroot.h>

#include <QDateTime>
#include <QSettings>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads one key of the check-state file, such as gone/lastCheckDt, where the group is the daemon's
// name. A missing key or file gives an invalid QVariant, and the tests take isValid() as the sign
// that a check recorded something.
QVariant stateValue(const DeviceTree& tree, const QString& key)
{
    QSettings state(tree.runDir() + QStringLiteral("/watcher.dat"), QSettings::IniFormat);
    return state.value(key);
}

// The arguments sudo is expected to get. The service name is passed in full: daemon tests add the
// final d themselves, goned for gone, while the GUI check expects lightdm.
QStringList restart(const QString& service)
{
    return {QStringLiteral("service"), service, QStringLiteral("restart")};
}

using Program = RuntimeState::Program;

// The published row of a daemon PID file; a row of state "none" when absent.
Program daemonRow(const TendwellRoot& root, const QString& pidFile)
{
    // The file name is the key, since several PID files can share one daemon name. The row is
    // returned as a copy and so keeps its values through later passes.
    for (const Program& program : root.runtimeState().programs) {
        if (program.kind == Program::Daemon && program.pidFile == pidFile)
            return program;
    }
    Program absent;
    absent.name = QStringLiteral("(no row)");
    return absent;
}

// What the service writes to its standard error while it lives.
class StandardErrorCapture
{
public:
    // Redirects descriptor 2 itself and not a stream object, so what child processes write to
    // their inherited standard error is caught as well.
    StandardErrorCapture()
    {
        m_saved = ::dup(STDERR_FILENO);
        // Close-on-exec applies to m_file alone. dup2() gives its copy no such flag, so children
        // started by a check still have the file as their standard error.
        m_file = ::open(QFile::encodeName(m_dir.filePath(QStringLiteral("stderr"))).constData(),
                        O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ::dup2(m_file, STDERR_FILENO);
    }
    // Standard error is put back even if a failed assertion leaves the test before restore() is
    // called.
    ~StandardErrorCapture() { restore(); }
    // Puts the old standard error back and returns what was written meanwhile. It may run twice,
    // as it does when a test calls it and the destructor follows: descriptors already closed are
    // marked -1, and the second call merely reads the file again.
    QByteArray restore()
    {
        if (m_saved >= 0) {
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
        if (m_file >= 0) {
            ::close(m_file);
            m_file = -1;
        }
        return DeviceTree::readFile(m_dir.filePath(QStringLiteral("stderr")));
    }

private:
    // The directory and the captured file go with this object, so a test has to keep the bytes
    // that restore() returns.
    QTemporaryDir m_dir;
    int m_saved = -1;
    int m_file = -1;
};

// The debug stream's form of a text: between quotes, with its own escapes.
QString quoted(const QString& text)
{
    QString out;
    QDebug(&out).nospace() << text;
    return out;
}

// Covers the line feed, the line and paragraph separators, the two direction marks, the embeddings
// and overrides from U+202A to U+202E and the isolates from U+2066 to U+2069. Other controls, such
// as escape, are not looked for.
bool isLineOrDirectionControl(QChar c)
{
    const ushort code = c.unicode();
    return code == '\n' || code == 0x2028 || code == 0x2029 || code == 0x200e || code == 0x200f
            || (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

// Every message logged while it lives, debug ones included, in order.
class MessageCapture
{
public:
    // Clears what an earlier capture left in the static list, then puts handle() in place. One
    // capture may live at a time: a second would store handle() as the previous handler, and
    // handle() would call itself without end.
    MessageCapture()
    {
        captured().clear();
        previous() = qInstallMessageHandler(handle);
    }
    ~MessageCapture() { qInstallMessageHandler(previous()); }

    // Returns the texts of all types in the order they were logged.
    QStringList lines() const
    {
        QStringList all;
        for (const auto& message : captured())
            all << message.second;
        return all;
    }
    QStringList lines(QtMsgType type) const
    {
        QStringList of;
        for (const auto& message : captured()) {
            if (message.first == type)
                of << message.second;
        }
        return of;
    }

private:
    // A Qt message handler is a plain function without an object to reach, so the list and the
    // previous handler are static and outlive a single capture.
    static QList<QPair<QtMsgType, QString>>& captured()
    {
        static QList<QPair<QtMsgType, QString>> messages;
        return messages;
    }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    // Records the message and passes it on to the handler installed before, so a capture set up
    // earlier still sees it.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        captured() << qMakePair(type, message);
        if (previous())
            previous()(type, context, message);
    }
};

} // namespace

// Runs its tests on one root object that lives as long as the program. Its restart counts
// therefore carry over from test to test, and a test that compares counts needs daemon names of
// its own. Timers and captured warnings are reset between tests, and each test that runs a check
// first builds a DeviceTree for it.
class TestTendwellRoot : public QObject
{
    Q_OBJECT
public:
    explicit TestTendwellRoot(TendwellRoot& root) : m_root(root) {}

private slots:
    void init();
    void cleanup();

    void timersCreatedIdleWithIntervals();
    void firstRunStartsTimerAndLaterRunKeepsPhase_data();
    void firstRunStartsTimerAndLaterRunKeepsPhase();

    void deadDaemonRestartedOnceLiveOneNot();
    void daemonPassListingAndNames();
    void invalidPidFileNeitherRecordedNorRestarted();
    void invalidPidWarningShowsOnlyHeadOfFile();
    void invalidPidFileContentHiddenUnlessPublic_data();
    void invalidPidFileContentHiddenUnlessPublic();
    void unreadablePidFileWarnsWithPath();
    void appNameReachesSudoAsOneArgument_data();
    void appNameReachesSudoAsOneArgument();
    void emptyPassStillStartsTimer();
    void checkSlotsInTheirOrderAndInvokable();

    void pidFilesOfOneNameAreRowsOfTheirOwn_data();
    void pidFilesOfOneNameAreRowsOfTheirOwn();
    void pidFileKeptFromOthersProbedByItsNumber();
    void pidFileProblemsPublishedAsCodes_data();
    void pidFileProblemsPublishedAsCodes();
    void restartOutcomePublished_data();
    void restartOutcomePublished();
    void namesAndPidTextsInLogLines_data();
    void namesAndPidTextsInLogLines();

    void guiCheck_data();
    void guiCheck();

    void checkDirsCreatesRunAndDaemonsInOneCall();
    void checkDirsCreatesNothingUnderMissingWorkDir();
    void checkDirsCountsAnyEntryAsPresent();
    void oldLogsArchivedAtStart();

private:
    // The checks run as the service runs them: a timer of the root object
    // times out and its connection calls the check.
    QTimer* timer(int intervalMs) const;
    void fire(int intervalMs);
    QTimer* daemonTimer() const { return timer(TendwellRoot::DAEMON_INTERVAL_MS); }
    QTimer* guiTimer() const { return timer(TendwellRoot::GUI_INTERVAL_MS); }
    void daemonPass() { fire(TendwellRoot::DAEMON_INTERVAL_MS); }
    void guiRun() { fire(TendwellRoot::GUI_INTERVAL_MS); }

    // Not owned. main() creates the root before this object, so it also outlives it.
    TendwellRoot& m_root;
};

// QtTest calls this before each data row too, so the warnings a test counts are those of its own
// row.
void TestTendwellRoot::init()
{
    WarningCapture::start();
}

// QtTest runs this after a failed test as well, so a failure leaves no timer running for the next
// one.
void TestTendwellRoot::cleanup()
{
    WarningCapture::stop();
    // The next test starts with both timers idle, as a fresh service has them.
    for (QTimer* timer : m_root.findChildren<QTimer*>())
        timer->stop();
}

// Tells the timers apart by their interval, which works as long as the daemon and GUI intervals
// differ. Single-shot timers are passed over, and nullptr means that no repeating timer has this
// interval.
QTimer* TestTendwellRoot::timer(int intervalMs) const
{
    for (QTimer* child : m_root.findChildren<QTimer*>()) {
        if (child->interval() == intervalMs && !child->isSingleShot())
            return child;
    }
    return nullptr;
}

// Emits the timer's own signal, so the connection to the check is tested along with the check. A
// failed QVERIFY in here marks the test as failed but returns from fire() alone, and the calling
// test goes on.
void TestTendwellRoot::fire(int intervalMs)
{
    QTimer* const repeating = timer(intervalMs);
    QVERIFY(repeating);
    // Emitting leaves an idle timer idle: whether the check starts it is
    // what some tests look at.
    QVERIFY(QMetaObject::invokeMethod(repeating, "timeout", Qt::DirectConnection));
}

void TestTendwellRoot::timersCreatedIdleWithIntervals()
{
    QVERIFY(daemonTimer());
    QVERIFY(guiTimer());
    // Creating the root must not start the timers: the first run of each check does that.
    QVERIFY(!daemonTimer()->isActive());
    QVERIFY(!guiTimer()->isActive());
    // Written as numbers on purpose of the comparison: timer() already searched by the constants,
    // so comparing with them again would pass for any value.
    QCOMPARE(daemonTimer()->interval(), 120000);
    QCOMPARE(guiTimer()->interval(), 30000);
    QVERIFY(!daemonTimer()->isSingleShot());
    QVERIFY(!guiTimer()->isSingleShot());
}

void TestTendwellRoot::firstRunStartsTimerAndLaterRunKeepsPhase_data()
{
    QTest::addColumn<bool>("daemon");
    QTest::newRow("daemon pass") << true;
    QTest::newRow("gui check") << false;
}

void TestTendwellRoot::firstRunStartsTimerAndLaterRunKeepsPhase()
{
    QFETCH(bool, daemon);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    // The same timer object is watched through both runs. It has to be idle here, which cleanup()
    // sees to after earlier tests.
    const QTimer* timer = daemon ? daemonTimer() : guiTimer();
    QVERIFY(!timer->isActive());
    fire(daemon ? TendwellRoot::DAEMON_INTERVAL_MS : TendwellRoot::GUI_INTERVAL_MS);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), daemon ? 120000 : 30000);
    const int id = timer->timerId();
    // Lets some time pass, so that a restart would move the phase, yet far less than either
    // interval, so the timer does not time out by itself.
    QTest::qWait(30);
    fire(daemon ? TendwellRoot::DAEMON_INTERVAL_MS : TendwellRoot::GUI_INTERVAL_MS);
    // Restarting would give the timer a new id and shift its phase.
    QCOMPARE(timer->timerId(), id);
}

void TestTendwellRoot::deadDaemonRestartedOnceLiveOneNot()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/alive.pid"), "100\n");
    DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/gone.pid"), "200\n");
    // Process 100 exists and 200 does not, which makes alive the live daemon and gone the dead
    // one.
    tree.addProcess(QStringLiteral("100"), QStringLiteral("/usr/sbin/alive --foreground"));
    // With the further second taken off below, a recorded check may lie up to two seconds before
    // this moment. That leaves room for a time kept without fractions, which can seem earlier than
    // it was.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);

    daemonPass();

    QCOMPARE(tree.calls(QStringLiteral("sudo")), QList<QStringList>{restart(QStringLiteral("goned"))});
    // One ps call for each PID file, in the order of the file names, and the restart of gone adds
    // no second probe.
    QCOMPARE(tree.calls(QStringLiteral("ps")),
             (QList<QStringList>{{QStringLiteral("-fp"), QStringLiteral("100")},
                                 {QStringLiteral("-fp"), QStringLiteral("200")}}));
    const QDateTime check = QDateTime::fromString(stateValue(tree, QStringLiteral("gone/lastCheckDt")).toString(), Qt::ISODate);
    const QDateTime error = QDateTime::fromString(stateValue(tree, QStringLiteral("gone/lastErrorDt")).toString(), Qt::ISODate);
    QVERIFY(check.isValid() && check >= before.addSecs(-1));
    // A dead daemon gets both times, the error no earlier than the check, while the live one below
    // gets a check time and no error time.
    QVERIFY(error >= check);
    QVERIFY(stateValue(tree, QStringLiteral("alive/lastCheckDt")).isValid());
    QVERIFY(!stateValue(tree, QStringLiteral("alive/lastErrorDt")).isValid());
    const QStringList restarts = WarningCapture::warnings().filter(QStringLiteral("RESTART SERVICE"));
    // One restart gives one warning, which carries both the reason and the restart text.
    QCOMPARE(restarts.size(), 1);
    QVERIFY(restarts.first().contains(QStringLiteral("The gone is not run with pid 200")));
    QVERIFY(restarts.first().contains(QStringLiteral("RESTART SERVICE: gone")));

    // Still dead at the next pass: restarted again, nothing remembered.
    tree.clearCalls();
    daemonPass();
    QCOMPARE(tree.calls(QStringLiteral("sudo")), QList<QStringList>{restart(QStringLiteral("goned"))});
}

void TestTendwellRoot::daemonPassListingAndNames()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    // All dead, so each listed file shows up as one restart, in pass order.
    DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/b.pid"), "2\n");
    DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/A.pid"), "1\n");
    DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/net.core.v2.pid"), "3\n");
    // The suffix counts in any case, so this file is listed and its daemon restarted as Upperd.
    DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/Upper.PID"), "4\n");
    // This hidden file, the directory and the text file below must not show up: none of them may
    // lead to a restart.
    DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/.hidden.pid"), "5\n");
    QVERIFY(QDir().mkpath(tree.daemonsDir() + QStringLiteral("/dir.pid")));
    DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/notes.txt"), "6\n");

    daemonPass();

    // The order ignores case: A, b, net, Upper, where a comparison by character code would put
    // Upper before b. A daemon's name ends at the first dot of its file name, so net.core.v2.pid
    // restarts netd.
    QCOMPARE(tree.calls(QStringLiteral("sudo")),
             (QList<QStringList>{restart(QStringLiteral("Ad")), restart(QStringLiteral("bd")),
                                 restart(QStringLiteral("netd")), restart(QStringLiteral("Upperd"))}));
}

void TestTendwellRoot::invalidPidFileNeitherRecordedNorRestarted()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    // Two numbers on a line are no PID. This file sorts before good.pid, so the good one also
    // shows that a bad file does not end the pass.
    DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/bad.pid"), "12 34\n");
    DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/good.pid"), "77\n");
    tree.addProcess(QStringLiteral("77"), QStringLiteral("good"));

    daemonPass();
    daemonPass();

    QVERIFY(tree.calls(QStringLiteral("sudo")).isEmpty());
    // An invalid file gets no check time in the state file, since there was no process to check.
    QVERIFY(!stateValue(tree, QStringLiteral("bad/lastCheckDt")).isValid());
    QVERIFY(stateValue(tree, QStringLiteral("good/lastCheckDt")).isValid());
    const QStringList invalid = WarningCapture::warnings().filter(QStringLiteral("Invalid PID file"));
    // One warning a pass, two in all: the second pass repeats it and does not remember the first.
    QCOMPARE(invalid.size(), 2);
    QVERIFY(invalid.first().contains(tree.daemonsDir() + QStringLiteral("/bad.pid (12 34)")));
}

void TestTendwellRoot::invalidPidWarningShowsOnlyHeadOfFile()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    QByteArray content("not a pid\n");
    // The first line takes 10 bytes with its line feed, and 10000 more bytes follow on the second.
    content += QByteArray(10000, 'x');
    const QString path = tree.runDir() + QStringLiteral("/big.pid");
    DeviceTree::writeFile(path, content);
    QString pid;
    QVERIFY(!m_root.loadPidFile(path, pid));
    // The result is false, yet the first line is handed back without its line feed, for the caller
    // to report.
    QCOMPARE(pid, QStringLiteral("not a pid"));
    QCOMPARE(WarningCapture::warnings().size(), 1);
    const QString warning = WarningCapture::warnings().first();
    // The warning may grow with the path but not with the file: 200 characters have to hold all
    // the rest.
    QVERIFY(warning.size() < path.size() + 200);
    // The size is 10010 bytes, and taking off the 10 of the first line leaves 10000. The line feed
    // counts as shown, though it must not appear in the warning.
    QVERIFY(warning.contains(QStringLiteral("%1 more bytes not shown").arg(content.size() - 10)));
    QVERIFY(!warning.contains(QStringLiteral("xxx")));
    QVERIFY(!warning.contains(QLatin1Char('\n')));
}

void TestTendwellRoot::invalidPidFileContentHiddenUnlessPublic_data()
{
    // The link is "none" for the file itself, "own" for a symbolic link of the user running the
    // test and "foreign" for one that belongs to somebody else.
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("content");
    // An empty text means that the file has to be accepted without a warning.
    QTest::addColumn<QString>("said");

    const QByteArray shadow = "root:$6$SECRET:19000:0:99999:7:::\n";
    // The line has 33 characters. The part in parentheses stops after 32, one colon short, while
    // the part after the tab repeats the line in full.
    const QString publicShadow = QStringLiteral("Invalid PID file %1 (root:$6$SECRET:19000:0:99999:7::)\" \troot:$6$SECRET:19000:0:99999:7:::");
    const QString foreignLink = QStringLiteral("PID file %1 not used: reached through a symbolic link of another user;"
                                               " its content is not shown");
    const QString secret = QStringLiteral("PID file %1 holds no valid PID; it is not readable by others,"
                                          " so its content is not shown");
    QTest::newRow("public file") << "none" << 0644 << shadow << publicShadow;
    QTest::newRow("own link to a public file") << "own" << 0644 << shadow << publicShadow;
    QTest::newRow("own link to a secret") << "own" << 0600 << shadow << secret;
    // Mode 0640 lets the group read but not others, and that already counts as a secret, just as
    // 0600 does.
    QTest::newRow("secret") << "none" << 0640 << shadow << secret;
    // A valid number is used, as the plain number ps is asked about in
    // view of everyone, and nothing is said.
    QTest::newRow("secret number") << "none" << 0640 << QByteArray(" +31337 \n") << QString();
    QTest::newRow("own link to a secret number") << "own" << 0600 << QByteArray("31337\n") << QString();
    // With a foreign link neither mode nor content helps: the file is public here, and in the next
    // row even a valid number is not used.
    QTest::newRow("foreign link to a public file") << "foreign" << 0644 << shadow << foreignLink;
    QTest::newRow("foreign link to a public number") << "foreign" << 0644 << QByteArray("31337\n") << foreignLink;
}

// What a PID file that is no public file of its own holds shows nowhere
// but as the number that ps is asked about.
void TestTendwellRoot::invalidPidFileContentHiddenUnlessPublic()
{
    QFETCH(QString, link);
    QFETCH(int, mode);
    QFETCH(QByteArray, content);
    QFETCH(QString, said);
    // Giving a link to another user takes root rights, so without them these rows are skipped and
    // not failed.
    if (link == QLatin1String("foreign") && ::geteuid() != 0)
        QSKIP("a link of another user needs root to make");
    DeviceTree tree;
    QVERIFY(tree.isValid());
    const QString secret = tree.root() + QStringLiteral("/shadow");
    QVERIFY(DeviceTree::writeFile(secret, content));
    // The mode is set on the target, whose permissions decide whether the content may be shown,
    // whether or not a link leads there.
    QCOMPARE(::chmod(QFile::encodeName(secret).constData(), mode_t(mode)), 0);
    QString path = secret;
    if (link != QLatin1String("none")) {
        path = tree.daemonsDir() + QStringLiteral("/x.pid");
        QCOMPARE(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(path).constData()), 0);
        // lchown() changes the link itself. chown() would follow it and give away the target,
        // leaving the link with its old owner.
        if (link == QLatin1String("foreign"))
            QCOMPARE(::lchown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    }

    QString pid;
    if (said.isEmpty()) {
        QVERIFY(m_root.loadPidFile(path, pid));
        // Blanks and the plus sign are gone: " +31337 " and "31337" give the same plain number.
        QCOMPARE(pid, QStringLiteral("31337"));
        QVERIFY(WarningCapture::warnings().isEmpty());
        return;
    }
    QVERIFY(!m_root.loadPidFile(path, pid));
    QCOMPARE(WarningCapture::warnings().size(), 1);
    const QString warning = WarningCapture::warnings().first();
    QVERIFY2(warning.contains(said.arg(path)), qPrintable(warning));
    // Where content is withheld, it must be missing from the whole warning, and the caller must
    // not get it through pid either.
    if (said.contains(QLatin1String("not shown"))) {
        QVERIFY2(!warning.contains(QStringLiteral("SECRET")) && !warning.contains(QStringLiteral("31337")),
                 qPrintable(warning));
        QVERIFY(pid.isEmpty());
    }
}

void TestTendwellRoot::unreadablePidFileWarnsWithPath()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    const QString path = tree.runDir() + QStringLiteral("/vanished.pid");
    // A marker value shows that pid is left alone when the file cannot be opened, unlike invalid
    // public content, which is handed back in it.
    QString pid = QStringLiteral("untouched");
    QVERIFY(!m_root.loadPidFile(path, pid));
    QCOMPARE(pid, QStringLiteral("untouched"));
    QCOMPARE(WarningCapture::warnings().size(), 1);
    QVERIFY(WarningCapture::warnings().first().contains(QStringLiteral("PID file %1 opening errror: ").arg(path)));
}

void TestTendwellRoot::appNameReachesSudoAsOneArgument_data()
{
    // Each name becomes part of a file name, so a new row must not contain a slash, nor a dot,
    // because the daemon's name ends at the first one.
    QTest::addColumn<QString>("appName");
    QTest::newRow("spaces") << QStringLiteral("my daemon");
    QTest::newRow("quotes") << QStringLiteral("it's \"x\"");
    // If this name, or one of those with a substitution or backticks, went through a shell, a file
    // called injected would appear in the current directory.
    QTest::newRow("semicolon") << QStringLiteral("a;touch injected");
    QTest::newRow("substitution") << QStringLiteral("$(touch injected)");
    QTest::newRow("leading dash") << QStringLiteral("-rf");
    QTest::newRow("backticks") << QStringLiteral("`touch injected`");
}

void TestTendwellRoot::appNameReachesSudoAsOneArgument()
{
    QFETCH(QString, appName);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    DeviceTree::writeFile(tree.daemonsDir() + QLatin1Char('/') + appName + QStringLiteral(".pid"), "31\n");
    const QString cwd = QDir::currentPath();
    // Inside the tree, a file made through a relative path would land where the last line of the
    // test looks for it.
    QDir::setCurrent(tree.root());
    daemonPass();
    // Put back before the assertions, so a failure does not leave the process in a directory that
    // goes with the tree.
    QDir::setCurrent(cwd);
    // Comparing whole argument lists shows that the name stayed in one piece: "my daemon" gives
    // the single argument "my daemond".
    QCOMPARE(tree.calls(QStringLiteral("sudo")), QList<QStringList>{restart(appName + QLatin1Char('d'))});
    QVERIFY(!QFile::exists(tree.root() + QStringLiteral("/injected")));
}

void TestTendwellRoot::emptyPassStillStartsTimer()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    // With the directory gone the pass has nothing to list, but it must still start the timer, or
    // no later pass would come.
    QVERIFY(QDir(tree.daemonsDir()).removeRecursively());
    daemonPass();
    QVERIFY(daemonTimer()->isActive());
    // No daemon was checked, so there was nothing to record and the state file is not created.
    QVERIFY(!QFile::exists(tree.runDir() + QStringLiteral("/watcher.dat")));
    QVERIFY(tree.calls(QStringLiteral("ps")).isEmpty());
    // The pass recreated the directory it could not list.
    QVERIFY(QFileInfo(tree.daemonsDir()).isDir());
}

void TestTendwellRoot::checkSlotsInTheirOrderAndInvokable()
{
    const QMetaObject* meta = m_root.metaObject();
    QStringList slotNames;
    // Starting at methodOffset() leaves out what the class inherits, and the filter below keeps
    // its private slots.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Slot || method.access() != QMetaMethod::Private)
            continue;
        slotNames << QString::fromLatin1(method.methodSignature());
        QCOMPARE(method.returnType(), int(QMetaType::Void));
    }
    // moc lists slots in the order of their declaration, so adding, renaming, moving or changing
    // the arguments of a private slot breaks this comparison.
    QCOMPARE(slotNames, (QStringList{QStringLiteral("checkDaemons()"), QStringLiteral("checkDaemon(QString,QString)"),
                                     QStringLiteral("checkGui()"), QStringLiteral("checkHwTyme()")}));

    DeviceTree tree;
    QVERIFY(tree.isValid());
    // The PID comes first and the name second. Both are QString, so swapping them would go
    // unnoticed here and show up as a wrong ps call below.
    QVERIFY(QMetaObject::invokeMethod(&m_root, "checkDaemon", Qt::DirectConnection,
                                      Q_ARG(QString, QStringLiteral("4001")), Q_ARG(QString, QStringLiteral("alpha"))));
    QCOMPARE(tree.calls(QStringLiteral("ps")), (QList<QStringList>{{QStringLiteral("-fp"), QStringLiteral("4001")}}));
    QCOMPARE(tree.calls(QStringLiteral("sudo")), QList<QStringList>{restart(QStringLiteral("alphad"))});
    // The check-state file is found from the configuration, as a pass finds it.
    QVERIFY(stateValue(tree, QStringLiteral("alpha/lastErrorDt")).isValid());
    // Success means that the slot was found and called. What it does is not looked at here.
    QVERIFY(QMetaObject::invokeMethod(&m_root, "checkHwTyme", Qt::DirectConnection));
}

void TestTendwellRoot::pidFilesOfOneNameAreRowsOfTheirOwn_data()
{
    QTest::addColumn<QString>("deadFile");
    QTest::addColumn<QString>("liveFile");
    // The pass handles alpha.a.pid, alpha.pid, alpha.x.pid in this order:
    // the live file's check comes after the dead one's, or before.
    // The name's counts outlive one test in this process: a name a row.
    QTest::newRow("dead file checked first") << "omega.pid" << "omega.x.pid";
    // The letter after the first dot decides the order: a comes before p, and p before x. Hence
    // delta.a.pid is handled before delta.pid, and omega.pid before omega.x.pid.
    QTest::newRow("dead file checked last") << "delta.pid" << "delta.a.pid";
}

// A dead daemon is never hidden by a live process of the same name behind
// another PID file, and its name runs into a crash loop.
void TestTendwellRoot::pidFilesOfOneNameAreRowsOfTheirOwn()
{
    QFETCH(QString, deadFile);
    QFETCH(QString, liveFile);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    DeviceTree::writeFile(tree.daemonsDir() + QLatin1Char('/') + deadFile, "4001\n");
    DeviceTree::writeFile(tree.daemonsDir() + QLatin1Char('/') + liveFile, "4002\n");
    // Both file names have the same part before the first dot, so both rows carry this one daemon
    // name.
    const QString name = deadFile.section(QLatin1Char('.'), 0, 0);
    tree.addProcess(QStringLiteral("4002"), QStringLiteral("/usr/sbin/%1 --second").arg(name));

    for (int pass = 0; pass < 3; ++pass)
        daemonPass();

    // Three passes give three restarts. The live process of the same name neither prevents one nor
    // adds one.
    QCOMPARE(tree.calls(QStringLiteral("sudo")).size(), 3);
    const Program dead = daemonRow(m_root, deadFile);
    const Program live = daemonRow(m_root, liveFile);
    QCOMPARE(dead.name, name);
    QCOMPARE(live.name, name);
    QCOMPARE(dead.state, Program::Failed);
    QCOMPARE(live.state, Program::Passed);
    // Counted for the name, once a pass: on every row of it.
    for (const Program& row : {dead, live}) {
        // The live row shows 3 as well, although its own process passed each time, because the
        // count belongs to the name.
        QCOMPARE(row.restarts, qint64(3));
        QCOMPARE(row.consecutiveRestarts, 3);
        QCOMPARE(row.restartsLastHour, 3);
    }

    // Back to life: the run of restarts ends with the first clean pass.
    tree.addProcess(QStringLiteral("4001"), QStringLiteral("/usr/sbin/") + name);
    daemonPass();
    QCOMPARE(daemonRow(m_root, deadFile).state, Program::Passed);
    // The run of restarts drops to 0 while the total below stays at 3.
    QCOMPARE(daemonRow(m_root, deadFile).consecutiveRestarts, 0);
    QCOMPARE(daemonRow(m_root, deadFile).restarts, qint64(3));
    // A file gone is a row gone.
    QVERIFY(QFile::remove(tree.daemonsDir() + QLatin1Char('/') + liveFile));
    daemonPass();
    QCOMPARE(daemonRow(m_root, liveFile).name, QStringLiteral("(no row)"));
}

void TestTendwellRoot::pidFileKeptFromOthersProbedByItsNumber()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    const QString path = tree.daemonsDir() + QStringLiteral("/secret.pid");
    // Blanks and sign vanish when the number is read. A "+4001" in a warning would therefore mean
    // that the file's own text got out.
    DeviceTree::writeFile(path, "  +4001\n");
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);

    daemonPass();

    QCOMPARE(tree.calls(QStringLiteral("ps")), (QList<QStringList>{{QStringLiteral("-fp"), QStringLiteral("4001")}}));
    QCOMPARE(tree.calls(QStringLiteral("sudo")), QList<QStringList>{restart(QStringLiteral("secretd"))});
    const Program row = daemonRow(m_root, QStringLiteral("secret.pid"));
    QCOMPARE(row.state, Program::Failed);
    // The row publishes the number that was read, and the flag below still tells that the file's
    // text was kept back.
    QCOMPARE(row.pidText, QStringLiteral("4001"));
    QVERIFY(row.pidTextHidden);
    // The file's own text (its blanks and sign) shows nowhere.
    const QStringList warnings = WarningCapture::warnings();
    // The closing quote in the filter pins the end of the sentence, so nothing may follow the
    // number.
    QVERIFY(warnings.filter(QStringLiteral("The secret is not run with pid 4001\"")).size() == 1);
    QVERIFY(warnings.filter(QStringLiteral("+4001")).isEmpty());
}

void TestTendwellRoot::pidFileProblemsPublishedAsCodes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    // The code travels through the table as an int and is compared as one, so the enum needs no
    // declaration as a metatype.
    QTest::addColumn<int>("problem");
    // Holds the text of an invalid file, or the type of what was found in place of a regular file.
    // It is empty where the content is withheld.
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("hidden");

    QTest::newRow("invalid text") << "file" << QByteArray("12 34\n") << int(Program::InvalidPidText) << "12 34" << false;
    QTest::newRow("invalid text kept from others") << "secret" << QByteArray("12 34\n")
                                                   << int(Program::InvalidPidText) << "" << true;
    QTest::newRow("link to a FIFO") << "fifo" << QByteArray() << int(Program::NotRegularFile) << "fifo" << false;
    QTest::newRow("link to a device") << "device" << QByteArray() << int(Program::NotRegularFile)
                                      << "character-device" << false;
}

void TestTendwellRoot::pidFileProblemsPublishedAsCodes()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(int, problem);
    QFETCH(QString, detail);
    QFETCH(bool, hidden);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    const QByteArray path = QFile::encodeName(tree.daemonsDir() + QStringLiteral("/beta.pid"));
    const QByteArray fifo = QFile::encodeName(tree.root() + QStringLiteral("/fifo"));
    // Nobody writes to the FIFO, so an ordinary blocking open for reading would hang the pass.
    // Reaching the assertions is part of the test.
    if (kind == QLatin1String("fifo"))
        QVERIFY(::mkfifo(fifo.constData(), 0644) == 0 && ::symlink(fifo.constData(), path.constData()) == 0);
    else if (kind == QLatin1String("device"))
        QCOMPARE(::symlink("/dev/null", path.constData()), 0);
    else
        QVERIFY(DeviceTree::writeFile(QFile::decodeName(path), content));
    if (kind == QLatin1String("secret"))
        QCOMPARE(::chmod(path.constData(), 0600), 0);

    daemonPass();

    // A PID file that cannot be used says nothing about the daemon, so it leads to no restart.
    QVERIFY(tree.calls(QStringLiteral("sudo")).isEmpty());
    const Program row = daemonRow(m_root, QStringLiteral("beta.pid"));
    QCOMPARE(row.state, Program::InvalidPidFile);
    QCOMPARE(int(row.pidProblem), problem);
    QCOMPARE(row.pidProblemDetail, detail);
    QCOMPARE(row.pidTextHidden, hidden);
    // The published row carries a check time even for an invalid file, although the state file
    // records none for it.
    QVERIFY(row.lastCheck.isValid());
}

void TestTendwellRoot::restartOutcomePublished_data()
{
    QTest::addColumn<QByteArray>("sudo");
    // The body of the shell script that runs in place of sudo for this row.
    QTest::addColumn<int>("result");
    // The result tells how to read the status: the exit code with RestartExited, the signal number
    // with RestartSignalled.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("succeeded") << QByteArray("exit 0\n") << int(Program::RestartSucceeded) << 0 << QString();
    // Two lines go to standard error. The first becomes the published message, and the second must
    // still reach the service's own error output.
    QTest::newRow("unit not found")
            << QByteArray("echo 'Failed to restart alphad.service: Unit alphad.service not found.' >&2\n"
                          "echo 'See the log.' >&2\nexit 5\n")
            << int(Program::RestartExited) << 5
            << "Failed to restart alphad.service: Unit alphad.service not found.";
    QTest::newRow("controls escaped") << QByteArray("printf 'a\\342\\200\\250b\\033[2Jc\\n' >&2\nexit 1\n")
                                      << int(Program::RestartExited) << 1 << "a\\u2028b\\x1B[2Jc";
    // The format pads 7 to 500 digits, 499 zeros and then the 7. The cut message consists of zeros
    // alone, so the 7 at the end has been dropped.
    QTest::newRow("long line cut") << QByteArray("printf '%0500d\\n' 7 >&2\nexit 1\n") << int(Program::RestartExited) << 1
                                   << QString(RuntimeState::MAX_RESTART_MESSAGE_CHARS, QLatin1Char('0'));
    // The script kills itself with SIGKILL, number 9, and leaves no message.
    QTest::newRow("killed") << QByteArray("kill -KILL $$\n") << int(Program::RestartSignalled) << 9 << QString();
}

// Why a restart failed is told, and its error output still reaches the
// service's own, all of it.
void TestTendwellRoot::restartOutcomePublished()
{
    QFETCH(QByteArray, sudo);
    QFETCH(int, result);
    QFETCH(int, status);
    QFETCH(QString, message);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    // Replaced before the pass that calls it. The call is still recorded, as the comparison of the
    // arguments below needs.
    QVERIFY(tree.replaceStandIn(QStringLiteral("sudo"), sudo));
    DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/alpha.pid"), "4001\n");
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);

    StandardErrorCapture capture;
    daemonPass();
    // Ends the capture right after the pass, before any assertion, and keeps the bytes for the
    // last check.
    const QByteArray standardError = capture.restore();

    QCOMPARE(tree.calls(QStringLiteral("sudo")), QList<QStringList>{restart(QStringLiteral("alphad"))});
    const Program row = daemonRow(m_root, QStringLiteral("alpha.pid"));
    QCOMPARE(int(row.restartResult), result);
    QCOMPARE(row.restartStatus, status);
    QCOMPARE(row.restartMessage, message);
    // The end of the restart lies no earlier than its start, and no earlier than this test.
    QVERIFY(row.restartEnded >= before && row.restartEnded >= row.lastRestart);
    // Applies to the row with two error lines: both have to arrive, in order and unescaped,
    // although the row published the first alone.
    if (sudo.contains("See the log."))
        QVERIFY2(standardError.contains("Unit alphad.service not found.\nSee the log.\n"), standardError.constData());
}

void TestTendwellRoot::namesAndPidTextsInLogLines_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");   // as it reaches the debug stream
    QTest::newRow("plain") << QStringLiteral("alpha") << QStringLiteral("alpha");
    // A backslash that is part of a name is not doubled, and letters outside ASCII stay letters.
    QTest::newRow("backslash and non-ASCII as written") << QStringLiteral("gr\\\u00fc\u00dfe")
                                                        << QStringLiteral("gr\\\u00fc\u00dfe");
    QTest::newRow("line separator") << QStringLiteral("a\u2028b") << QStringLiteral("a\\u2028b");
    QTest::newRow("paragraph separator") << QStringLiteral("a\u2029b") << QStringLiteral("a\\u2029b");
    QTest::newRow("direction marks") << QStringLiteral("a\u200eb\u200fc") << QStringLiteral("a\\u200Eb\\u200Fc");
    QTest::newRow("embeddings and overrides")
            << QStringLiteral("\u202aa\u202bb\u202cc\u202dd\u202e")
            << QStringLiteral("\\u202Aa\\u202Bb\\u202Cc\\u202Dd\\u202E");
    QTest::newRow("isolates") << QStringLiteral("\u2066a\u2067b\u2068c\u2069")
                              << QStringLiteral("\\u2066a\\u2067b\\u2068c\\u2069");
    QTest::newRow("separator and override together")
            << QStringLiteral("a\u2028b\u202ec") << QStringLiteral("a\\u2028b\\u202Ec");
}

// A name comes from a file name and a PID text from a file, both chosen by
// whoever may write the PID directory: neither may break a log line or
// turn what follows it around, and an ordinary one reads as written.
void TestTendwellRoot::namesAndPidTextsInLogLines()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(DeviceTree::writeFile(tree.daemonsDir() + QLatin1Char('/') + name + QStringLiteral(".pid"), "4001\n"));
    // The prefix z gives a second file with the same odd characters in its path. Its PID text is
    // the name too, so one warning shows both.
    const QString invalidPath = tree.daemonsDir() + QStringLiteral("/z") + name + QStringLiteral(".pid");
    QVERIFY(DeviceTree::writeFile(invalidPath, name.toUtf8() + '\n'));
    // Debug messages are needed as well, because the output of ps is logged at that level.
    MessageCapture messages;

    daemonPass();

    // The service manager still gets the name as it is.
    QCOMPARE(tree.calls(QStringLiteral("sudo")), QList<QStringList>{restart(name + QLatin1Char('d'))});
    // UID comes from the header line of ps. The invalid file never gets as far as ps, so one such
    // line is expected.
    const QStringList psLines = messages.lines(QtDebugMsg).filter(QStringLiteral("UID"));
    QCOMPARE(psLines.size(), 1);
    QVERIFY2(psLines.first().startsWith(quoted(shown) + QLatin1Char(' ')), qPrintable(psLines.first()));
    const QStringList restarts = messages.lines(QtWarningMsg).filter(QStringLiteral("RESTART SERVICE"));
    QCOMPARE(restarts.size(), 1);
    // Start and end are compared separately: the name appears in the reason and again in the
    // restart text, and both have to be escaped.
    QVERIFY2(restarts.first().startsWith(quoted(QStringLiteral("The %1 is not run with pid 4001").arg(shown))),
             qPrintable(restarts.first()));
    QVERIFY2(restarts.first().endsWith(quoted(QStringLiteral("RESTART SERVICE: ") + shown)),
             qPrintable(restarts.first()));
    const QString shownInvalidPath = tree.daemonsDir() + QStringLiteral("/z") + shown + QStringLiteral(".pid");
    const QStringList invalid = messages.lines(QtWarningMsg).filter(QStringLiteral("Invalid PID file"));
    QCOMPARE(invalid.size(), 1);
    // Path and PID text are escaped alike, though one comes from the directory and the other from
    // the file.
    QVERIFY2(invalid.first().startsWith(
                     quoted(QStringLiteral("Invalid PID file %1 (%2)").arg(shownInvalidPath, shown))),
             qPrintable(invalid.first()));
    // This covers messages of every type logged during the pass, including any that the
    // comparisons above do not look at.
    for (const QString& line : messages.lines()) {
        for (const QChar c : line)
            QVERIFY2(!isLineOrDirectionControl(c), qPrintable(line));
    }
}

void TestTendwellRoot::guiCheck_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("asDirectory");
    QTest::addColumn<QString>("process");
    QTest::addColumn<bool>("restarted");
    QTest::addColumn<bool>("psRun");
    QTest::newRow("no pid file") << QString() << false << QString() << false << false;
    // The GUI's PID file must match in case, unlike the suffix of daemon files. This one counts as
    // absent, so ps is not run.
    QTest::newRow("wrong case") << QStringLiteral("OrvaneGuiWrapper.pid") << false << QString() << false << false;
    // A directory of the right name is no PID file either and is treated like a missing one.
    QTest::newRow("directory") << QStringLiteral("orvaneguiwrapper.pid") << true << QString() << false << false;
    QTest::newRow("alive") << QStringLiteral("orvaneguiwrapper.pid") << false
                           << QStringLiteral("/opt/gui/zivudedav --fullscreen") << false << true;
    QTest::newRow("dead") << QStringLiteral("orvaneguiwrapper.pid") << false << QString() << true << true;
    // A live process is not enough: the PID may have passed to another program, so a command that
    // is not the GUI's leads to a restart.
    QTest::newRow("other program on pid") << QStringLiteral("orvaneguiwrapper.pid") << false
                                          << QStringLiteral("/usr/bin/editor") << true << true;
}

void TestTendwellRoot::guiCheck()
{
    QFETCH(QString, fileName);
    QFETCH(bool, asDirectory);
    QFETCH(QString, process);
    QFETCH(bool, restarted);
    QFETCH(bool, psRun);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    if (asDirectory)
        QVERIFY(QDir().mkpath(tree.runDir() + QLatin1Char('/') + fileName));
    else if (!fileName.isEmpty())
        DeviceTree::writeFile(tree.runDir() + QLatin1Char('/') + fileName, "4242\n");
    if (!process.isEmpty())
        tree.addProcess(QStringLiteral("4242"), process);

    guiRun();

    QCOMPARE(tree.calls(QStringLiteral("ps")).size(), psRun ? 1 : 0);
    // A dead GUI is brought back by restarting the display manager lightdm, with no d added.
    QCOMPARE(tree.calls(QStringLiteral("sudo")),
             restarted ? QList<QStringList>{restart(QStringLiteral("lightdm"))} : QList<QStringList>());
    // The check time is recorded in every row, even without a PID file, while the error time goes
    // with a restart.
    QVERIFY(stateValue(tree, QStringLiteral("GUI/lastCheckDt")).isValid());
    QCOMPARE(stateValue(tree, QStringLiteral("GUI/lastErrorDt")).isValid(), restarted);
    QCOMPARE(WarningCapture::warnings().filter(QStringLiteral("RESTART GUI")).size(), restarted ? 1 : 0);
    QVERIFY(guiTimer()->isActive());
}

void TestTendwellRoot::checkDirsCreatesRunAndDaemonsInOneCall()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    // All three directories must be there after a single call, so checkDirs() may not leave a
    // deeper one for the next time.
    QVERIFY(QDir(tree.runDir()).removeRecursively());
    m_root.checkDirs();
    QVERIFY(QFileInfo(tree.runDir()).isDir());
    QVERIFY(QFileInfo(tree.daemonsDir()).isDir());
    QVERIFY(QFileInfo(tree.logDir() + QStringLiteral("/old")).isDir());
}

void TestTendwellRoot::checkDirsCreatesNothingUnderMissingWorkDir()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    // With the work directory itself missing, nothing may be created in its place, and no warning
    // is given.
    QVERIFY(QDir(tree.workDir()).removeRecursively());
    m_root.checkDirs();
    QVERIFY(!QFileInfo::exists(tree.workDir()));
    QVERIFY(WarningCapture::warnings().isEmpty());
}

void TestTendwellRoot::checkDirsCountsAnyEntryAsPresent()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    // A plain file takes the name of the archive directory. It counts as present, so checkDirs()
    // neither replaces nor removes it.
    DeviceTree::writeFile(tree.logDir() + QStringLiteral("/old"), "a plain file");
    m_root.checkDirs();
    QVERIFY(QFileInfo(tree.logDir() + QStringLiteral("/old")).isFile());
}

void TestTendwellRoot::oldLogsArchivedAtStart()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    DeviceTree::writeFile(tree.logDir() + QStringLiteral("/app.log"), "one\n");
    DeviceTree::writeFile(tree.logDir() + QStringLiteral("/log.txt"), "two\n");
    // app.log moves to old under its own name with its content kept, so it is gone from the log
    // directory. log.txt stays where it is.
    m_root.checkOldLogs();
    QCOMPARE(DeviceTree::readFile(tree.logDir() + QStringLiteral("/old/app.log")), QByteArray("one\n"));
    QVERIFY(!QFile::exists(tree.logDir() + QStringLiteral("/app.log")));
    QVERIFY(QFile::exists(tree.logDir() + QStringLiteral("/log.txt")));
}

int main(int argc, char** argv)
{
    // The root creates the application object, as in the service.
    TendwellRoot root(argc, argv);
    TestTendwellRoot test(root);
    const int status = QTest::qExec(&test, argc, argv);
    // Runs whatever the tests gave, and the result is kept in status first, so removing the file
    // does not change the exit code.
    removeOwnLockFile();
    return status;
}

#include "tst_tendwellroot.moc"
