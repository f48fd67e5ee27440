// Child processes as the service starts them: found on PATH only, given
// their arguments untouched, started with a clean signal state and no
// descriptor of ours, waited for within their limits and always reaped.

#include "childprocess.h"
#include "guardedprocess.h"
#include "pathoverride.h"
#include "signalreport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// An executable file; a shell script unless text names its own interpreter
// or is meant to have none.
bool writeProgram(const QString& path, const QByteArray& text)
{
    // The file is closed when this function returns, before a caller can start the program: Linux
    // refuses with ETXTBSY to execute a file that is still open for writing.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Flushing is part of the result so that a failed write of buffered data is reported here, not
    // lost when the QFile is destroyed.
    return file.write(text) == text.size() && file.flush()
            && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
}

bool writeScript(const QString& path, const QByteArray& body)
{
    return writeProgram(path, "#!/bin/sh\n" + body);
}

// Reading the directory takes a descriptor of its own, so a single number means little; compare
// two counts taken the same way, before and after.
int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
}

// A zombie keeps its entry in /proc until its parent waits for it, so false after a kill means
// reaped, not merely dead.
bool processExists(qint64 pid)
{
    return QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

// Shared between the SIGALRM handler and the test; volatile sig_atomic_t is the type a handler may
// write while ordinary code reads it.
volatile sig_atomic_t ticks = 0;
void countTick(int) { ticks = ticks + 1; }

} // namespace

// Qt Test runs the private slots in the order declared, initTestCase() first. It calls a _data()
// slot before the test of the same name, which then runs once for each row.
class TestChildProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void programNotStarted_data();
    void programNotStarted();
    void argumentsReachChildUnchanged();
    void silentChildEndsWithEmptyOutput();
    void hungChildIsKilledAndReaped();
    void endlessOutputIsBoundedAndDoesNotBlock();
    void childStartsWithEmptyMaskAndDefaultActions_data();
    void childStartsWithEmptyMaskAndDefaultActions();
    void childSeesOnlyStandardDescriptors();
    void outputReachesItsOwnPipeEachTime();
    void signalsDuringWaitDoNotCutItShort();

private:
    // One directory for the whole run: the programs written here and the files they write stay
    // until the test object goes, so each test uses names of its own.
    QTemporaryDir m_bin;
};

void TestChildProcess::initTestCase()
{
    QVERIFY(m_bin.isValid());
    // Qt's own SIGCHLD handler is in place from the first QProcess on; the
    // children of ChildProcess must still be reaped by it alone.
    GuardedProcess qtChild;
    qtChild.start(QStringLiteral("/bin/true"), QStringList());
    QVERIFY(qtChild.waitForFinished(10000));
}

void TestChildProcess::programNotStarted_data()
{
    QTest::addColumn<QString>("program");
    // The error travels as an int, which spares registering the enum as a Qt metatype.
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");

    QTest::newRow("not on PATH") << "no-such-program" << int(ChildProcess::NotFound) << "not found in PATH";
    // Only PATH is searched, never the working directory.
    QTest::newRow("only in working directory") << "in-cwd" << int(ChildProcess::NotFound) << "not found in PATH";
    // execvp() would answer ENOEXEC by handing the file to a shell, and "echo hello" would run.
    // The row expects the start to fail instead.
    QTest::newRow("no interpreter line") << "plain-text" << int(ChildProcess::StartFailed) << "Exec format error";
    // The program exists but the shell named in its first line does not. execve() reports ENOENT
    // for both cases, so the error code must tell this one, StartFailed, from NotFound.
    QTest::newRow("missing interpreter") << "bad-interpreter" << int(ChildProcess::StartFailed)
                                         << "No such file or directory";
}

void TestChildProcess::programNotStarted()
{
    QFETCH(QString, program);
    QFETCH(int, error);
    QFETCH(QString, reason);

    QTemporaryDir cwd;
    QVERIFY(writeScript(cwd.filePath(QStringLiteral("in-cwd")), "exit 0\n"));
    QVERIFY(writeProgram(m_bin.filePath(QStringLiteral("plain-text")), "echo hello\n"));
    QVERIFY(writeProgram(m_bin.filePath(QStringLiteral("bad-interpreter")), "#!/no/such/shell\nexit 0\n"));

    const QString oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(cwd.path()));
    // Counted before the child object exists and again while it is still in scope, so a failed
    // start must give back its descriptors itself and cannot leave that to the destructor.
    const int before = openDescriptors();
    ChildProcess child(ChildProcess::CapturedOutput);
    bool started = true;
    {
        PathOverride path(m_bin.path());
        started = child.start(program, QStringList());
    }
    // Go back before the first check on the result: a failing QVERIFY returns at once and would
    // leave later tests in a directory that is deleted with cwd.
    QVERIFY(QDir::setCurrent(oldCwd));
    QVERIFY(!started);
    QCOMPARE(int(child.error()), error);
    QCOMPARE(child.errorString(), reason);
    QVERIFY(!child.isRunning());
    QCOMPARE(openDescriptors(), before);
}

void TestChildProcess::argumentsReachChildUnchanged()
{
    const QString program = m_bin.filePath(QStringLiteral("print-args"));
    // Each argument is ended by octal 036, the byte 0x1e, which none of them contains. Line feeds
    // and empty arguments therefore survive the way back, where a line per argument would blur
    // them.
    QVERIFY(writeScript(program, "for a in \"$@\"; do printf '%s\\036' \"$a\"; done\n"));
    // If a shell expanded the sixth argument, it would create a file named "injected" in the
    // working directory; the last check looks for it.
    const QStringList arguments{QStringLiteral("with space"), QStringLiteral("it's \"quoted\""),
                                QStringLiteral("-rf"), QStringLiteral("--"), QString(),
                                QStringLiteral("$(touch injected) `x` ;|&*"), QStringLiteral("new\nline"),
                                QString::fromUtf8("caf\xc3\xa9")};

    ChildProcess child(ChildProcess::CapturedOutput);
    QVERIFY(child.start(program, arguments));
    QVERIFY(child.waitForFinished(30000));

    QStringList received;
    for (const QByteArray& a : child.output().split('\x1e'))
        received << QString::fromUtf8(a);
    // The separator follows every argument, so split() yields one empty piece at the end: eight
    // arguments give nine pieces. Taking it off also shows that the output was not cut short.
    QCOMPARE(received.takeLast(), QString());
    QCOMPARE(received, arguments);
    QVERIFY(!QFile::exists(QStringLiteral("injected")));
}

void TestChildProcess::silentChildEndsWithEmptyOutput()
{
    ChildProcess child(ChildProcess::CapturedOutput);
    QVERIFY(child.start(QStringLiteral("/bin/true"), QStringList()));
    QVERIFY(child.waitForFinished(30000));
    QVERIFY(!child.isRunning());
    QCOMPARE(child.output(), QByteArray());
    // Nothing more can come from a child that has ended, so the answer is false even though the
    // limit would allow 30 seconds.
    QVERIFY(!child.waitForReadyRead(30000));
}

void TestChildProcess::hungChildIsKilledAndReaped()
{
    const QString pidFile = m_bin.filePath(QStringLiteral("hung.pid"));
    const QString program = m_bin.filePath(QStringLiteral("hang"));
    // exec puts sleep in the shell's place under the same pid, so the pid in the file is that of
    // the process that hangs. Without exec, killing the shell would leave sleep running with the
    // pipe open.
    QVERIFY(writeScript(program, "echo $$ > '" + QFile::encodeName(pidFile) + "'\necho partial\nexec sleep 1000\n"));
    const int before = openDescriptors();

    qint64 pid = 0;
    {
        ChildProcess child(ChildProcess::CapturedOutput);
        QVERIFY(child.start(program, QStringList()));
        // A limit that runs out ends the wait, not the child: it still runs afterwards, and what
        // it wrote in the meantime has been collected.
        QVERIFY(!child.waitForFinished(300));
        QVERIFY(child.isRunning());
        QCOMPARE(child.output(), QByteArray("partial\n"));
        // The wait above already took in "partial", and sleep writes nothing, so there is no new
        // output to report.
        QVERIFY(!child.waitForReadyRead(100));
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        pid = file.readAll().trimmed().toLongLong();
        QVERIFY(pid > 0);
        QVERIFY(processExists(pid));
        child.kill();
        QVERIFY(!child.isRunning());
        // Reaped, not left as a zombie.
        QVERIFY(!processExists(pid));
        QCOMPARE(child.output(), QByteArray("partial\n"));
    }
    QCOMPARE(openDescriptors(), before);

    // Left to the destructor, the end is the same.
    QVERIFY(QFile::remove(pidFile));
    {
        // The old pid file was removed first, so the pid read below can only be that of this
        // second child. No kill() follows; leaving the block has to do the work.
        ChildProcess child(ChildProcess::CapturedOutput);
        QVERIFY(child.start(program, QStringList()));
        // The pid is written before the output comes.
        QVERIFY(child.waitForReadyRead(30000));
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        pid = file.readAll().trimmed().toLongLong();
    }
    QVERIFY(pid > 0);
    QVERIFY(!processExists(pid));
    QCOMPARE(openDescriptors(), before);
}

void TestChildProcess::endlessOutputIsBoundedAndDoesNotBlock()
{
    ChildProcess child(ChildProcess::CapturedOutput);
    QVERIFY(child.start(QStringLiteral("/bin/cat"), QStringList{QStringLiteral("/dev/zero")}));
    // Data is ready all the time here, so the limit must also hold when the wait is never idle.
    QVERIFY(!child.waitForFinished(500));
    // An exact size, not an upper bound: keeping too little fails as well as keeping too much.
    QCOMPARE(child.output().size(), int(ChildProcess::MAX_OUTPUT_BYTES));
    child.kill();
    QVERIFY(!child.isRunning());
}

void TestChildProcess::childStartsWithEmptyMaskAndDefaultActions_data()
{
    QTest::addColumn<bool>("captured");
    QTest::newRow("output captured") << true;
    QTest::newRow("output forwarded") << false;
}

void TestChildProcess::childStartsWithEmptyMaskAndDefaultActions()
{
    QFETCH(bool, captured);
    const QString report = m_bin.filePath(QStringLiteral("signals.txt"));
    // A report left by the previous row must not be taken for the result of this one.
    QFile::remove(report);
    const QString program = m_bin.filePath(QStringLiteral("report-signals"));
    QVERIFY(writeScript(program, SignalReport::script(QFile::encodeName(report))));

    // The service blocks SIGHUP; other programs' parents may ignore more.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGHUP);
    sigaddset(&blocked, SIGUSR1);
    sigset_t oldMask;
    // The signal mask of the calling thread passes through both fork and exec, so these two
    // signals would reach the program blocked if the start did not clear them.
    QCOMPARE(pthread_sigmask(SIG_BLOCK, &blocked, &oldMask), 0);
    struct sigaction ignore = {};
    // exec resets handlers to the default action but leaves ignored signals ignored. SIG_IGN is
    // therefore the setting that needs an explicit reset in the child.
    ignore.sa_handler = SIG_IGN;
    struct sigaction oldPipe = {};
    struct sigaction oldUsr2 = {};
    sigaction(SIGPIPE, &ignore, &oldPipe);
    sigaction(SIGUSR2, &ignore, &oldUsr2);

    ChildProcess child(captured ? ChildProcess::CapturedOutput : ChildProcess::ForwardedOutput);
    const bool started = child.start(program, QStringList());
    // Kept in a variable and checked only after the signal state is restored, since a failing
    // QVERIFY would return with the changes still in force.
    const bool finished = started && child.waitForFinished(30000);

    sigaction(SIGPIPE, &oldPipe, nullptr);
    sigaction(SIGUSR2, &oldUsr2, nullptr);
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    QVERIFY(finished);

    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<SignalReport::State> states = SignalReport::parse(file.readAll());
    QCOMPARE(states.size(), 1);
    QCOMPARE(states.first().blocked, quint64(0));
    QCOMPARE(SignalReport::ordinary(states.first().ignored), quint64(0));
}

void TestChildProcess::childSeesOnlyStandardDescriptors()
{
    // One descriptor without close-on-exec, as a careless library makes it.
    const int leaky = ::open("/dev/null", O_RDONLY);
    QVERIFY(leaky >= 0);
    ChildProcess child(ChildProcess::CapturedOutput);
    const bool started = child.start(QStringLiteral("/bin/ls"), QStringList{QStringLiteral("-l"), QStringLiteral("/proc/self/fd/")});
    const bool finished = started && child.waitForFinished(30000);
    ::close(leaky);
    QVERIFY(finished);

    QStringList links;
    for (const QString& line : QString::fromUtf8(child.output()).split(QLatin1Char('\n'))) {
        const int arrow = line.indexOf(QStringLiteral(" -> "));
        // The "total" line and the empty piece after the last line feed have no arrow. From
        // "lr-x------ 1 u g 64 Jan 1 00:00 0 -> /dev/null" the part kept is "0 -> /dev/null".
        if (arrow > 0)
            links << line.mid(line.lastIndexOf(QLatin1Char(' '), arrow - 1) + 1);
    }
    // ls has the directory it lists open as 3.
    QCOMPARE(links.size(), 4);
    // ls sorts by name, so the index equals the descriptor number. An inherited leaky descriptor
    // would have made a fifth entry.
    QVERIFY2(links.at(0) == QStringLiteral("0 -> /dev/null"), qPrintable(links.join(QLatin1Char('|'))));
    QVERIFY2(links.at(1).startsWith(QStringLiteral("1 -> pipe:")), qPrintable(links.at(1)));
    QCOMPARE(links.at(2), QStringLiteral("2 -> /dev/null"));
    QVERIFY2(links.at(3).startsWith(QStringLiteral("3 -> /proc/")), qPrintable(links.at(3)));
}

// The spawner keeps what it prepared for one child for the next: a pipe
// that comes with other descriptor numbers must still be the one written.
void TestChildProcess::outputReachesItsOwnPipeEachTime()
{
    // Each child is destroyed before its output is returned, which frees its pipe numbers for the
    // next start. The text in brackets tells a failed run from one without output.
    const auto outputOf = [](const char* word) {
        ChildProcess child(ChildProcess::CapturedOutput);
        if (!child.start(QStringLiteral("/bin/echo"), QStringList{QString::fromLatin1(word)})
                || !child.waitForFinished(30000))
            return QByteArray("(did not run)");
        return child.output();
    };
    QCOMPARE(outputOf("first"), QByteArray("first\n"));
    // The next pipe gets higher numbers; the lower ones now lead elsewhere.
    int taken[3];
    for (int& fd : taken)
        fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const QByteArray second = outputOf("second");
    for (int fd : taken)
        ::close(fd);
    QCOMPARE(second, QByteArray("second\n"));
    // A child without a pipe comes between two captured ones, so the third start has to switch
    // back from forwarded to captured output.
    ChildProcess forwarded(ChildProcess::ForwardedOutput);
    QVERIFY(forwarded.start(QStringLiteral("/bin/true"), QStringList()));
    QVERIFY(forwarded.waitForFinished(30000));
    QCOMPARE(outputOf("third"), QByteArray("third\n"));
}

void TestChildProcess::signalsDuringWaitDoNotCutItShort()
{
    // A handler without SA_RESTART makes poll and waitpid return EINTR.
    struct sigaction tick = {};
    tick.sa_handler = countTick;
    struct sigaction oldAlarm = {};
    QCOMPARE(sigaction(SIGALRM, &tick, &oldAlarm), 0);
    // One signal every 2000 microseconds, from 2 ms on. The handler is already installed, as the
    // default action of SIGALRM would end the test program.
    struct itimerval every = {{0, 2000}, {0, 2000}};
    struct itimerval off = {};
    ticks = 0;
    QCOMPARE(setitimer(ITIMER_REAL, &every, nullptr), 0);

    const QString program = m_bin.filePath(QStringLiteral("slow"));
    QVERIFY(writeScript(program, "sleep 0.3\necho done\n"));
    ChildProcess captured(ChildProcess::CapturedOutput);
    const bool capturedEnded = captured.start(program, QStringList()) && captured.waitForFinished(30000);
    ChildProcess forwarded(ChildProcess::ForwardedOutput);
    const bool forwardedEnded = forwarded.start(program, QStringList()) && forwarded.waitForFinished(-1);

    // The timer stops before the old action returns, for the same reason: a late tick must still
    // find the handler.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &oldAlarm, nullptr);
    // Shows that the waits really were interrupted. Two sleeps of 0.3 s at 2 ms give some 300
    // ticks, so 10 leaves room for a loaded machine.
    QVERIFY(ticks > 10);
    QVERIFY(capturedEnded);
    QCOMPARE(captured.output(), QByteArray("done\n"));
    QVERIFY(forwardedEnded);
    QVERIFY(!forwarded.isRunning());
}

QTEST_GUILESS_MAIN(TestChildProcess)
#include "tst_childprocess.moc"
