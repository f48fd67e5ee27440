/*
 * Exercises LoggerManager from outside: a test starts it on a fresh temporary directory, logs
 * through Qt's ordinary calls, then reads back the log files and whatever reached fd 2. init()
 * makes the directory and cleanup() releases the logger, while the call to initLog is left to the
 * test, because its arguments for retention, source and level are part of what is tested. The
 * helpers in the unnamed namespace read files as lines and cut off the timestamps so that texts
 * can be compared. A fatal message would end the test program, so that test starts this same
 * executable again with an environment variable set, and main() then runs the child path instead
 * of the tests.
 */
#include "loggermanager.h"

#include "guardedprocess.h"

#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

class TestLoggerManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writesOneLinePerMessage_data();
    void writesOneLinePerMessage();
    void dropsMessagesBelowMinLevel();
    void survivesLogFileMovedOrRemoved_data();
    void survivesLogFileMovedOrRemoved();
    void concurrentMessagesStayWholeWhileArchived();
    void retentionKeepsNewestAcrossDirAndOld_data();
    void retentionKeepsNewestAcrossDirAndOld();
    void consoleLinesCarryPriorityOrAreSilenced_data();
    void consoleLinesCarryPriorityOrAreSilenced();
    void consoleWorksWhenFileCannotBeCreated();
    void plantedNameIsNeverWrittenThrough_data();
    void plantedNameIsNeverWrittenThrough();
    void retentionSparesRunningLogsAndLinkedOld_data();
    void retentionSparesRunningLogsAndLinkedOld();
    void namedOutputsCanBeReplacedAndRemoved();
    void releaseGivesBackMessageHandling_data();
    void releaseGivesBackMessageHandling();
    void fatalIsWrittenThenAborts();

private:
    // init() creates only the parent. A test that plants files has to make this directory first,
    // and one test puts a plain file at this path to make initLog fail.
    QString logDir() const { return m_dir->path() + QStringLiteral("/log"); }

    // Replaced in init() before each test function and data row, so line and file counts never
    // include leftovers from an earlier row.
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

// Set only in the environment handed to the child process. main() looks at its presence, not at
// its value.
const char childModeVariable[] = "TST_LOGGERMANAGER_CHILD";
const char childDirVariable[] = "TST_LOGGERMANAGER_DIR";

// Lines written to fd 2 while the object lives.
class StderrCapture
{
public:
    // stdio is flushed first so that text buffered earlier goes to the real stderr and not into
    // the capture. If dup2 fails, the saved copy is closed and m_saved returns to -1, which makes
    // isValid() false and restore() do nothing.
    StderrCapture()
    {
        if (!m_file.open())
            return;
        fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        if (m_saved >= 0 && ::dup2(m_file.handle(), STDERR_FILENO) < 0) {
            ::close(m_saved);
            m_saved = -1;
        }
    }
    ~StderrCapture() { restore(); }

    // Turns false again after finish(), so it has to be asked before that.
    bool isValid() const { return m_saved >= 0; }

    // fd 2 is put back before reading, because restore() also flushes the last buffered text into
    // the file. The seek is needed since the duplicated descriptor shares its offset with m_file,
    // which stands at the end after the writes.
    QByteArray finish()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    // Called by finish() and again by the destructor. Setting m_saved to -1 makes the second call
    // harmless; without it a descriptor number that has since been reused could be closed.
    void restore()
    {
        if (m_saved < 0)
            return;
        // Has to come before dup2: text still buffered belongs to the capture and would otherwise
        // come out on the real stderr.
        fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    // Duplicate of the original fd 2; -1 means that nothing is redirected.
    int m_saved = -1;
};

// Puts one environment variable back at the end of the scope, also when a failed check returns
// early from the test. A variable that was unset is removed again rather than left set but empty.
class EnvironmentGuard
{
public:
    explicit EnvironmentGuard(const char* name)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_value(qgetenv(name))
    {
    }
    ~EnvironmentGuard()
    {
        if (m_wasSet)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }

private:
    // Holds the pointer and no copy, so the name must outlive the guard. The tests pass string
    // literals.
    const char* m_name;
    bool m_wasSet;
    QByteArray m_value;
};

// A file that cannot be opened gives an empty list, just as an empty file does, so callers compare
// sizes or contents to tell that something was written. The final newline would add an empty last
// element, which is dropped: "a\nb\n" splits into three parts and returns two. A last line without
// its newline is kept.
QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Every line of every log file below dir, old ones included.
QStringList allLogLines(const QString& dir)
{
    QStringList lines;
    // The star after ".log" also takes in names such as "x.log.1", which the "replace" case makes.
    // The iterator promises no order between files, so results spanning several files are counted
    // or filtered, not compared by position.
    QDirIterator it(dir, QStringList{QStringLiteral("*.log*")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        lines += readLines(it.next());
    return lines;
}

// The text part of a line: after "<date> <time> <L> ".
QString textOf(const QString& line)
{
    // Fields are counted from 0, so the result starts with the level letter: "<date> <time> W one"
    // gives "W one".
    return line.section(QLatin1Char(' '), 2);
}

// Written by logAt while it logs, so a test can check the line number in the source part without a
// fixed number. It is meaningful only after a logAt call.
int messageLine = 0;

void logAt(QtMsgType type, const QString& text)
{
    // The assignment inside the argument stores the same line number that the logger receives, so
    // the two cannot drift apart when this function moves.
    QMessageLogger logger(__FILE__, messageLine = __LINE__, Q_FUNC_INFO);
    switch (type) {
    // Without noquote, QDebug would put quotes around the QString and escape control characters
    // itself, and the logger's own escaping would never be exercised.
    case QtDebugMsg: logger.debug().noquote() << text; break;
    case QtInfoMsg: logger.info().noquote() << text; break;
    case QtWarningMsg: logger.warning().noquote() << text; break;
    case QtCriticalMsg: logger.critical().noquote() << text; break;
    // Logging at this level would abort the test program; fatalIsWrittenThenAborts covers it in a
    // child process.
    case QtFatalMsg: break;
    }
}

// Plays the part of an archiver that takes the live file away from under the logger. The source is
// the path that the logger reports at that moment. QFile::rename does not overwrite, so a newName
// that already exists gives false, as does a missing source.
bool moveIntoOld(const QString& dir, const QString& newName)
{
    if (!QDir().mkpath(dir + QStringLiteral("/old")))
        return false;
    return QFile::rename(LoggerManager::logFilePath(), dir + QStringLiteral("/old/") + newName);
}

// A message handler is a plain function pointer and cannot carry a reference to a local list,
// hence this global. The test that uses it clears it first.
QStringList capturedMessages;

void captureHandler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    capturedMessages << message;
}

} // namespace

void TestLoggerManager::init()
{
    // The new directory is created before the old one is deleted, so two consecutive tests never
    // share a path.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // Static settings made before initLog, put to a known value for each test;
    // releaseGivesBackMessageHandling changes the second one for its own rows.
    LoggerManager::setDebugOuts(LoggerManager::DefaultOuts);
    // Hands the test framework its handler back after each test.
    LoggerManager::setKeepLogHandlers(true);
}

void TestLoggerManager::cleanup()
{
    // Runs after a failed test too, so an early return still hands back the message handler. After
    // a test that has released the log itself this is a repeated call, which must do nothing.
    LoggerManager::releaseLog();
}

void TestLoggerManager::writesOneLinePerMessage_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("withSource");
    QTest::addColumn<QString>("text");
    // Level letter and text as the file shows them, without the timestamp in front and the
    // optional source part behind.
    QTest::addColumn<QString>("written");

    QTest::newRow("debug") << int(QtDebugMsg) << true << "hello" << "D hello";
    QTest::newRow("info") << int(QtInfoMsg) << true << "hello" << "I hello";
    QTest::newRow("warning") << int(QtWarningMsg) << true << "hello" << "W hello";
    QTest::newRow("critical") << int(QtCriticalMsg) << true << "hello" << "C hello";
    QTest::newRow("without source") << int(QtWarningMsg) << false << "plain" << "W plain";
    // A line break is written as a backslash followed by n or r, so one message stays one line.
    // Here "\n" and "\r\n" become three such pairs.
    QTest::newRow("multi-line") << int(QtWarningMsg) << true << "first\nsecond\r\nthird"
                                << "W first\\nsecond\\r\\nthird";
    // The literal is split after \x01 because the following b would otherwise be read as another
    // hex digit. Control characters are expected as \x and two upper-case digits, and that
    // includes 0x85, a control character outside ASCII.
    QTest::newRow("control characters") << int(QtInfoMsg) << true << QString("a\x01" "b\x1b[0m") + QChar(0x85)
                                        << "I a\\x01b\\x1B[0m\\x85";
    // The backslash here is part of the message and is not doubled, so a literal backslash-n and
    // an escaped line break look the same in the file.
    QTest::newRow("tab and backslash kept") << int(QtInfoMsg) << true << "a\tb\\n" << "I a\tb\\n";
}

void TestLoggerManager::writesOneLinePerMessage()
{
    QFETCH(int, type);
    QFETCH(bool, withSource);
    QFETCH(QString, text);
    QFETCH(QString, written);

    QVERIFY(LoggerManager::initLog(logDir(), 0, withSource, QtDebugMsg));
    // Keeps the messages off stderr, where they would mix with the test report. The file output is
    // not affected.
    LoggerManager::setOutputs(QLatin1String(LoggerManager::CONSOLE_OUTPUT), LoggerManager::ignoreLogs);
    const QString path = LoggerManager::logFilePath();
    QVERIFY2(QRegularExpression(QStringLiteral("^%1/tst_loggermanager_\\d{8}-\\d{6}\\.log$")
                                .arg(QRegularExpression::escape(logDir())))
             .match(path).hasMatch(), qPrintable(path));

    logAt(QtMsgType(type), text);

    const QStringList lines = readLines(path);
    // A line break that slipped through unescaped would show up here as a second line.
    QCOMPARE(lines.size(), 1);
    QString pattern = QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ")
            + QRegularExpression::escape(written);
    // The source part has the form " (file:line, function)". The expected line number comes from
    // messageLine, which the logAt call above has just set.
    if (withSource)
        pattern += QStringLiteral(" \\(\\S*tst_loggermanager\\.cpp:%1, .*logAt.*\\)").arg(messageLine);
    QVERIFY2(QRegularExpression(pattern + QLatin1Char('$')).match(lines.first()).hasMatch(),
             qPrintable(lines.first()));
}

void TestLoggerManager::dropsMessagesBelowMinLevel()
{
    QVERIFY(LoggerManager::initLog(logDir(), 0, false, QtWarningMsg));
    LoggerManager::setOutputs(QLatin1String(LoggerManager::CONSOLE_OUTPUT), LoggerManager::ignoreLogs);

    // QtInfoMsg has the highest number of these in Qt's enum, 4 against 1 for QtWarningMsg. A
    // filter that compared the raw numbers would let the info message through and fail this test.
    for (QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg})
        logAt(type, QStringLiteral("message"));

    QStringList texts;
    for (const QString& line : readLines(LoggerManager::logFilePath()))
        texts << textOf(line);
    QCOMPARE(texts, (QStringList{"W message", "C message"}));
}

void TestLoggerManager::survivesLogFileMovedOrRemoved_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("renamed into old") << "rename";
    QTest::newRow("removed") << "remove";
    QTest::newRow("directory removed") << "removeDir";
    QTest::newRow("replaced by another file") << "replace";
}

void TestLoggerManager::survivesLogFileMovedOrRemoved()
{
    QFETCH(QString, action);

    QVERIFY(LoggerManager::initLog(logDir(), 0, false, QtDebugMsg));
    LoggerManager::setOutputs(QLatin1String(LoggerManager::CONSOLE_OUTPUT), LoggerManager::ignoreLogs);
    const QString path = LoggerManager::logFilePath();
    qWarning("before");

    if (action == QLatin1String("rename")) {
        // An open descriptor follows its file through a rename. A logger that simply kept writing
        // would put both later messages into old/archived.log, and nothing would appear at path.
        QVERIFY(moveIntoOld(logDir(), QStringLiteral("archived.log")));
    } else if (action == QLatin1String("remove")) {
        QVERIFY(QFile::remove(path));
    } else if (action == QLatin1String("removeDir")) {
        // Here the logger has to make the directory again as well as the file.
        QVERIFY(QDir(logDir()).removeRecursively());
    } else {
        // The name exists again but belongs to a different file, so a check for mere existence
        // would not notice the change.
        QVERIFY(QFile::rename(path, path + QStringLiteral(".1")));
        QFile other(path);
        QVERIFY(other.open(QIODevice::WriteOnly));
        QVERIFY(other.write("foreign\n") == 8);
        other.close();
    }
    qWarning("after one");
    qWarning("after two");

    // The name is fixed at initLog; a file made anew takes the old name, not one with a later
    // time.
    QCOMPARE(LoggerManager::logFilePath(), path);
    QStringList texts;
    for (const QString& line : readLines(path))
        texts << textOf(line);
    // Not a comparison of the whole list, because in the "replace" case the foreign line may stand
    // before ours.
    QVERIFY2(texts.endsWith(QStringLiteral("W after two")) && texts.contains(QStringLiteral("W after one")),
             qPrintable(texts.join(QLatin1Char('|'))));
    // In these two cases the moved file still exists, so nothing may be lost or doubled: one
    // "before" and two "after" over all files. In the other two, "before" went away with its file.
    if (action == QLatin1String("rename") || action == QLatin1String("replace")) {
        const QStringList all = allLogLines(logDir());
        QCOMPARE(all.filter(QStringLiteral(" W before")).size(), 1);
        QCOMPARE(all.filter(QStringLiteral(" W after")).size(), 2);
    }
}

// Several threads log while the file is archived again and again: every
// message ends up exactly once, whole, in one of the files.
void TestLoggerManager::concurrentMessagesStayWholeWhileArchived()
{
    QVERIFY(LoggerManager::initLog(logDir(), 0, true, QtDebugMsg));
    LoggerManager::setOutputs(QLatin1String(LoggerManager::CONSOLE_OUTPUT), LoggerManager::ignoreLogs);

    const int threadCount = 4;
    const int perThread = 400;
    // Gives every message a long body of known length, so a line cut short or mixed with another
    // no longer fits the pattern below.
    const QString padding(200, QLatin1Char('x'));
    // Number of threads that are still logging; the archiving loop ends when it reaches 0.
    std::atomic<int> running{threadCount};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // t is captured by value because the loop changes it while earlier threads run. perThread
        // needs no capture, being a constant with a constant initialiser.
        threads.emplace_back([t, &padding, &running]() {
            for (int i = 0; i < perThread; ++i)
                qInfo().noquote() << QStringLiteral("t%1 m%2 %3").arg(t).arg(i).arg(padding);
            --running;
        });
    }
    int archived = 0;
    while (running > 0) {
        // After a move the name is absent until some thread logs again, hence the check. The
        // counter grows only after a successful move, so run0.log, run1.log and so on are each
        // used once and the rename never meets an existing target.
        if (QFileInfo::exists(LoggerManager::logFilePath())
                && moveIntoOld(logDir(), QStringLiteral("run%1.log").arg(archived)))
            ++archived;
        QThread::msleep(1);
    }
    // A thread lowers the counter shortly before it ends, so running == 0 does not mean that it is
    // finished. The join also keeps padding and running alive for as long as a thread can use
    // them.
    for (std::thread& thread : threads)
        thread.join();

    const QStringList lines = allLogLines(logDir());
    QCOMPARE(lines.size(), threadCount * perThread);
    QSet<QString> seen;
    // One digit after t is enough for threads 0 to 3. The bracketed end is the source part,
    // present because initLog was given true for it; it shows that the end of the line is there as
    // well.
    const QRegularExpression whole(QStringLiteral("^\\S+ \\S+ I (t\\d m\\d+) x{200} \\(.*\\)$"));
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = whole.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        seen.insert(match.captured(1));
    }
    // 4 * 400 = 1600 lines and 1600 different "tN mN" keys: together the two counts exclude one
    // message lost while another is doubled.
    QCOMPARE(seen.size(), threadCount * perThread);
    // If no move had succeeded, the test would have shown nothing about archiving.
    QVERIFY(archived > 0);
}

void TestLoggerManager::retentionKeepsNewestAcrossDirAndOld_data()
{
    QTest::addColumn<uint>("keep");
    // Names the earlier files that must remain. The file that initLog creates is not listed, but
    // it counts towards keep.
    QTest::addColumn<QStringList>("kept");

    const QString app = QStringLiteral("tst_loggermanager_");
    QTest::newRow("keep 0 keeps all")
            << 0u << QStringList{app + "20200101-000000.log", "old/" + app + "20200102-000000.log",
                                 app + "20200103-000000.log", "old/" + app + "20200104-000000.log"};
    QTest::newRow("keep 1 keeps only the new file") << 1u << QStringList{};
    QTest::newRow("keep 2") << 2u << QStringList{"old/" + app + "20200104-000000.log"};
    // One of the three places goes to the new file, which leaves two for the newest earlier ones;
    // they lie in different directories, so one order by age has to run across both.
    QTest::newRow("keep 3")
            << 3u << QStringList{app + "20200103-000000.log", "old/" + app + "20200104-000000.log"};
}

void TestLoggerManager::retentionKeepsNewestAcrossDirAndOld()
{
    QFETCH(uint, keep);
    QFETCH(QStringList, kept);

    const QString app = QStringLiteral("tst_loggermanager_");
    // Listed from oldest to newest, alternating between the two directories. Pruning just one of
    // them, or counting each separately, would leave a different set than the rows expect.
    const QStringList ours{app + "20200101-000000.log", "old/" + app + "20200102-000000.log",
                           app + "20200103-000000.log", "old/" + app + "20200104-000000.log"};
    // Not ours: another program, a program whose name starts with ours,
    // a compressed archive.
    const QStringList foreign{"other_20190101-000000.log", "tst_loggermanager_extra_20190101-000000.log",
                              "old/" + app + "20190101-000000.log.gz", "old/notes.txt"};
    for (const QString& name : ours + foreign) {
        // initLog has not run yet, so log and log/old are made here from the directory part of
        // each name.
        QVERIFY(QDir().mkpath(QFileInfo(logDir() + '/' + name).absolutePath()));
        QFile file(logDir() + '/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    QVERIFY(LoggerManager::initLog(logDir(), keep, false, QtDebugMsg));
    const QString current = LoggerManager::logFilePath();
    QVERIFY(QFileInfo::exists(current));

    // Checked right after initLog with no message logged, so the pruning has to happen during
    // initLog.
    for (const QString& name : ours)
        QVERIFY2(QFileInfo::exists(logDir() + '/' + name) == kept.contains(name), qPrintable(name));
    for (const QString& name : foreign)
        QVERIFY2(QFileInfo::exists(logDir() + '/' + name), qPrintable(name));
}

void TestLoggerManager::consoleLinesCarryPriorityOrAreSilenced_data()
{
    QTest::addColumn<bool>("journal");
    QTest::addColumn<bool>("silenced");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("prefix");

    QTest::newRow("plain warning") << false << false << int(QtWarningMsg) << "";
    // The numbers are syslog priorities in the form that systemd reads at the start of a line: 7
    // debug, 6 info, 4 warning, 2 critical.
    QTest::newRow("journal debug") << true << false << int(QtDebugMsg) << "<7>";
    QTest::newRow("journal info") << true << false << int(QtInfoMsg) << "<6>";
    QTest::newRow("journal warning") << true << false << int(QtWarningMsg) << "<4>";
    QTest::newRow("journal critical") << true << false << int(QtCriticalMsg) << "<2>";
    QTest::newRow("silenced") << false << true << int(QtWarningMsg) << "";
    // A silenced console gives no output at all, not even the prefix, so the prefix column is not
    // looked at in these two rows.
    QTest::newRow("silenced under journal") << true << true << int(QtCriticalMsg) << "";
}

void TestLoggerManager::consoleLinesCarryPriorityOrAreSilenced()
{
    QFETCH(bool, journal);
    QFETCH(bool, silenced);
    QFETCH(int, type);
    QFETCH(QString, prefix);

    // systemd sets this variable for services, so it may really be present when the tests run. It
    // is set or removed before initLog, and the guard puts it back afterwards.
    EnvironmentGuard guard("JOURNAL_STREAM");
    if (journal)
        qputenv("JOURNAL_STREAM", "8:12345");
    else
        qunsetenv("JOURNAL_STREAM");

    QVERIFY(LoggerManager::initLog(logDir(), 0, false, QtDebugMsg));
    if (silenced)
        LoggerManager::setOutputs(QLatin1String(LoggerManager::CONSOLE_OUTPUT), LoggerManager::ignoreLogs);
    StderrCapture capture;
    QVERIFY(capture.isValid());
    logAt(QtMsgType(type), QStringLiteral("to the console\nand on"));
    const QByteArray console = capture.finish();

    const QStringList fileLines = readLines(LoggerManager::logFilePath());
    QCOMPARE(fileLines.size(), 1);
    QVERIFY(fileLines.first().endsWith(QStringLiteral("to the console\\nand on")));
    if (silenced) {
        QCOMPARE(console, QByteArray());
        return;
    }
    // Console and file must agree to the byte, timestamp included, so the message may be formatted
    // only once. The priority goes to the console and not into the file.
    QCOMPARE(console, prefix.toUtf8() + fileLines.first().toUtf8() + '\n');
}

void TestLoggerManager::consoleWorksWhenFileCannotBeCreated()
{
    // A plain file where a directory is needed makes the creation of anything below it fail for
    // root as well, which permission bits would not do.
    QFile blocker(logDir());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    EnvironmentGuard guard("JOURNAL_STREAM");
    qunsetenv("JOURNAL_STREAM");
    QVERIFY(!LoggerManager::initLog(logDir() + QStringLiteral("/below"), 0, false, QtDebugMsg));
    QCOMPARE(LoggerManager::logFilePath(), QString());
    StderrCapture capture;
    QVERIFY(capture.isValid());
    qWarning("still visible");
    // The level letter shows that the logger handles messages even though initLog returned false.
    // Only the end is compared, because the line begins with the current time.
    QVERIFY(capture.finish().endsWith(" W still visible\n"));
}

void TestLoggerManager::plantedNameIsNeverWrittenThrough_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");  // empty: the file is ours and used
    QTest::newRow("symbolic link to a file") << "symlink" << "it is a symbolic link";
    QTest::newRow("dangling symbolic link") << "dangling" << "it is a symbolic link";
    // The victim's own name and the five planted links make 1 + 5 = 6.
    QTest::newRow("hard link to a file") << "hardlink" << "it has 6 names (hard links)";
    // This is the system's text for ENXIO, which a non-blocking open for writing gives on a FIFO
    // without a reader. A blocking open would wait here for ever.
    QTest::newRow("FIFO") << "fifo" << "No such device or address";
    QTest::newRow("file of another user") << "foreign" << "it belongs to user 65534";
    QTest::newRow("own file from an earlier start") << "own" << "";
}

// The log's name is predictable (application and start time), so someone
// may plant something there before we start.
void TestLoggerManager::plantedNameIsNeverWrittenThrough()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    if (kind == QLatin1String("foreign") && ::geteuid() != 0)
        QSKIP("only root can plant a file of another user");
    EnvironmentGuard guard("JOURNAL_STREAM");
    qunsetenv("JOURNAL_STREAM");
    QVERIFY(QDir().mkpath(logDir()));
    const QString victim = m_dir->path() + QStringLiteral("/victim");
    QFile victimFile(victim);
    QVERIFY(victimFile.open(QIODevice::WriteOnly) && victimFile.write("precious\n") == 9);
    victimFile.close();
    // Every name the next seconds can give.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList planted;
    // The name changes once a second, so offsets 0 to 4 leave room for the planting itself and for
    // a slow start of the logger.
    for (int second = 0; second < 5; ++second) {
        const QString path = logDir() + QStringLiteral("/tst_loggermanager_")
                + now.addSecs(second).toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".log");
        const QByteArray encoded = QFile::encodeName(path);
        if (kind == QLatin1String("symlink"))
            QVERIFY(QFile::link(victim, path));
        else if (kind == QLatin1String("dangling"))
            QVERIFY(QFile::link(victim + QStringLiteral(".absent"), path));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(encoded.constData(), 0644), 0);
        else if (kind == QLatin1String("hardlink"))
            QCOMPARE(::link(QFile::encodeName(victim).constData(), encoded.constData()), 0);
        else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("earlier\n") == 8);
            file.close();
            if (kind == QLatin1String("foreign"))
                QCOMPARE(::chown(encoded.constData(), 65534, 65534), 0);
        }
        planted << path;
    }

    // Started before initLog, because the warning about the unusable file is expected as the very
    // first text on stderr.
    StderrCapture capture;
    QVERIFY(capture.isValid());
    const bool fileOk = LoggerManager::initLog(logDir(), 0, false, QtDebugMsg);
    const QString path = LoggerManager::logFilePath();
    qWarning("first");
    qWarning("second");
    const QString console = QString::fromUtf8(capture.finish());

    // Unlike a directory that cannot be made, a refused file still has its path reported. If the
    // path were not among the planted names, the logger would have missed the trap and the test
    // would show nothing.
    QVERIFY(planted.contains(path));
    // Opening a dangling link with permission to create would bring its target into being.
    QCOMPARE(QFile::exists(victim + QStringLiteral(".absent")), false);
    if (reason.isEmpty()) {
        QVERIFY(fileOk);
        // "earlier", "first" and "second": an own file is continued, not cut to zero length.
        QCOMPARE(readLines(path).size(), 3);
        QCOMPARE(readLines(path).first(), QStringLiteral("earlier"));
        QVERIFY(!console.contains(QStringLiteral("not used")));
        return;
    }
    QVERIFY(!fileOk);
    QCOMPARE(readLines(victim), QStringList{QStringLiteral("precious")});
    // One warning, not one per message; the messages still reach the console.
    const QString warning = QStringLiteral("tst_loggermanager: log file \"%1\" not used: %2; messages go to the console only\n")
            .arg(path, reason);
    QVERIFY2(console.startsWith(warning), qPrintable(console));
    QCOMPARE(console.count(QStringLiteral("not used")), 1);
    QVERIFY(console.contains(QStringLiteral(" W first\n")) && console.contains(QStringLiteral(" W second\n")));

    // Once the name is free again (the archive moves what is there), the
    // next message makes the file, as a file of our own.
    QVERIFY(QFile::rename(path, path + QStringLiteral(".moved")));
    // There is no second initLog here, so the logger has to try the name again by itself.
    qWarning("third");
    const QFileInfo made(path);
    QVERIFY(made.isFile() && !made.isSymLink());
    QCOMPARE(readLines(path).size(), 1);
    QVERIFY(readLines(path).first().endsWith(QStringLiteral(" W third")));
}

void TestLoggerManager::retentionSparesRunningLogsAndLinkedOld_data()
{
    QTest::addColumn<bool>("oldIsLink");
    QTest::newRow("file held by a running logger") << false;
    QTest::newRow("old is another user's link to another directory") << true;
}

void TestLoggerManager::retentionSparesRunningLogsAndLinkedOld()
{
    QFETCH(bool, oldIsLink);
    const QString app = QStringLiteral("tst_loggermanager_");
    const QString elsewhere = m_dir->path() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(logDir()) && QDir().mkpath(elsewhere));
    // Both files in log are older than the new one, so with keep 1 age alone would remove both;
    // the lock is what separates held from stale. beyondLink is the oldest and matches the name
    // pattern, so it would be deleted if the link in the second row were followed.
    const QString held = logDir() + QLatin1Char('/') + app + QStringLiteral("20200101-000000.log");
    const QString stale = logDir() + QLatin1Char('/') + app + QStringLiteral("20200102-000000.log");
    const QString beyondLink = elsewhere + QLatin1Char('/') + app + QStringLiteral("20190101-000000.log");
    for (const QString& path : {held, stale, beyondLink}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    if (oldIsLink) {
        // A link of root or of the logger's own user is the device's set-up
        // and followed; another user's is not.
        if (::geteuid() != 0)
            QSKIP("a link of another user needs root to make");
        QVERIFY(QFile::link(elsewhere, logDir() + QStringLiteral("/old")));
        // lchown changes the owner of the link itself; chown would follow it and change the
        // directory instead.
        QCOMPARE(::lchown(QFile::encodeName(logDir() + QStringLiteral("/old")).constData(), 65534, 65534), 0);
    }
    // Another running program's logger marks its file so.
    const int fd = ::open(QFile::encodeName(held).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    QVERIFY(fd >= 0);
    // While this shared lock is held, a non-blocking attempt at an exclusive lock fails, which
    // reveals that the file is in use. A flock lock belongs to the open file description, so it
    // also works against a logger in this same process.
    QCOMPARE(::flock(fd, LOCK_SH | LOCK_NB), 0);

    // The result is kept and checked after the descriptor is closed, so a failed check cannot
    // leave the descriptor and its lock behind for later tests.
    const bool initialised = LoggerManager::initLog(logDir(), 1, false, QtDebugMsg);
    ::close(fd);

    QVERIFY(initialised);
    QVERIFY(QFileInfo::exists(LoggerManager::logFilePath()));
    QVERIFY(QFileInfo::exists(held));
    // Shows that pruning did take place, so the other files did not survive merely because it was
    // skipped.
    QVERIFY(!QFileInfo::exists(stale));
    QVERIFY(QFileInfo::exists(beyondLink));
}

void TestLoggerManager::namedOutputsCanBeReplacedAndRemoved()
{
    QVERIFY(LoggerManager::initLog(logDir(), 0, false, QtDebugMsg));
    LoggerManager::setOutputs(QLatin1String(LoggerManager::CONSOLE_OUTPUT), LoggerManager::ignoreLogs);
    QStringList seen;
    LoggerManager::setOutputs(QStringLiteral("mine"),
                              [&seen](QtMsgType, const QMessageLogContext&, const QString& m) { seen << m; });
    qWarning("one");
    // A name that is already in use takes the new function in place of the old one; if both
    // stayed, "two" would appear twice in seen.
    LoggerManager::setOutputs(QStringLiteral("mine"),
                              [&seen](QtMsgType, const QMessageLogContext&, const QString& m) {
                                  seen << QStringLiteral("replaced ") + m;
                              });
    qWarning("two");
    LoggerManager::removeOutput(QLatin1String(LoggerManager::FILE_OUTPUT));
    qWarning("three");
    // The function refers to the local list, so it must not be called once this test has returned.
    LoggerManager::removeOutput(QStringLiteral("mine"));
    qWarning("four");

    // "one" meets the first function, "two" and "three" the second, and "four" comes after the
    // removal. Taking away the file output before "three" does not touch this output.
    QCOMPARE(seen, (QStringList{"one", "replaced two", "replaced three"}));
    QStringList texts;
    for (const QString& line : readLines(LoggerManager::logFilePath()))
        texts << textOf(line);
    QCOMPARE(texts, (QStringList{"W one", "W two"}));
}

void TestLoggerManager::releaseGivesBackMessageHandling_data()
{
    QTest::addColumn<bool>("keepHandlers");
    QTest::newRow("previous handler back") << true;
    QTest::newRow("Qt default back") << false;
}

void TestLoggerManager::releaseGivesBackMessageHandling()
{
    QFETCH(bool, keepHandlers);

    capturedMessages.clear();
    // Puts a known handler in place for initLog to find. From here until the framework's handler
    // is back there is no check, since an early return would leave captureHandler installed for
    // the following tests.
    const QtMessageHandler testFramework = qInstallMessageHandler(captureHandler);
    LoggerManager::setKeepLogHandlers(keepHandlers);

    LoggerManager::releaseLog();  // without initLog: nothing to give back
    qWarning("before init");
    const bool initialised = LoggerManager::initLog(logDir(), 0, false, QtDebugMsg);
    LoggerManager::setOutputs(QLatin1String(LoggerManager::CONSOLE_OUTPUT), LoggerManager::ignoreLogs);
    const QString path = LoggerManager::logFilePath();
    qWarning("while logging");
    LoggerManager::releaseLog();
    // The repeated call must not disturb the handler that the first one has put back.
    LoggerManager::releaseLog();
    const QString pathAfter = LoggerManager::logFilePath();
    StderrCapture capture;
    qWarning("after release");
    const QByteArray console = capture.finish();
    // qInstallMessageHandler returns the handler it replaces, which tells what releaseLog left in
    // force.
    const QtMessageHandler current = qInstallMessageHandler(testFramework);

    QVERIFY(initialised);
    QCOMPARE(pathAfter, QString());
    QStringList texts;
    for (const QString& line : readLines(path))
        texts << textOf(line);
    QCOMPARE(texts, QStringList{"W while logging"});
    // With the previous handler back, "after release" arrives in capturedMessages. Otherwise Qt's
    // own handler prints it to stderr, which is why that was captured.
    if (keepHandlers) {
        QCOMPARE(capturedMessages, (QStringList{"before init", "after release"}));
        QVERIFY(current == &captureHandler);
    } else {
        QCOMPARE(capturedMessages, QStringList{"before init"});
        QVERIFY(current != &captureHandler);
        QVERIFY(console.contains("after release"));
    }
}

// The child logs a fatal message; Qt must still abort it after the line is out.
void TestLoggerManager::fatalIsWrittenThenAborts()
{
    GuardedProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(childModeVariable), QStringLiteral("fatal"));
    // The child writes below this test's own directory, so the parent can read the file after the
    // child has died.
    env.insert(QLatin1String(childDirVariable), logDir());
    env.insert(QStringLiteral("JOURNAL_STREAM"), QStringLiteral("8:1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(30000));
    // abort() ends the process by a signal, which Qt reports as CrashExit. A child whose initLog
    // failed returns 2 and counts as a normal exit, so it is caught here too.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    const QStringList lines = allLogLines(logDir());
    QCOMPARE(lines.size(), 2);
    QVERIFY2(textOf(lines.at(0)).startsWith(QStringLiteral("I about to fail (")), qPrintable(lines.at(0)));
    QVERIFY2(textOf(lines.at(1)).startsWith(QStringLiteral("F last words\\nsecond line (")),
             qPrintable(lines.at(1)));
    const QByteArray console = child.readAllStandardError();
    // Priority 0, the most severe, is expected for a fatal message, followed by exactly the line
    // that stands in the file.
    QVERIFY2(console.contains("<0>" + lines.at(1).toUtf8() + '\n'), console.constData());
    QVERIFY(console.contains("<6>" + lines.at(0).toUtf8() + '\n'));
}

namespace {

int runChild()
{
    // An expected abort; no core file wanted.
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (!LoggerManager::initLog(QFile::decodeName(qgetenv(childDirVariable)), 0, true, QtDebugMsg))
        return 2;
    // The process dies right after this, so the line must already have left the process by then;
    // text held in a user-space buffer would be lost.
    qInfo("about to fail");
    qFatal("last words\nsecond line");
    // Reached only if qFatal comes back, and then the normal exit makes the parent's check fail.
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // Created ahead of both branches; applicationFilePath(), with which a test finds this
    // executable, needs an application object.
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childModeVariable))
        return runChild();
    TestLoggerManager test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_loggermanager.moc"
