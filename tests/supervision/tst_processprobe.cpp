#include "processprobe.h"
#include "warningcapture.h"
#include "pathoverride.h"
#include "devicetree.h"
#include "signalreport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char psHeader[] = "UID          PID    PPID  C STIME TTY          TIME CMD";

} // namespace

class TestProcessProbe : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void psOutputDescribesProcess_data();
    void psOutputDescribesProcess();
    void psOutputIsEmptyWithoutPs();
    void psOutputStopsAtNul();
    void isRunningIsTheVerdictOnPsOutput_data();
    void isRunningIsTheVerdictOnPsOutput();
    void programsAreLookedUpOncePerPass();
    void runCommandPassesArgumentsUnchanged();
    void missingSudoIsLogged();
    void commandsStartWithCleanSignalState_data();
    void commandsStartWithCleanSignalState();
    void errorOutputOfWhatACommandLeftRunningStillPassedOn();
};

// QtTest calls this before every data row as well as every plain test, so rows do not share
// captured warnings or program lookups either.
void TestProcessProbe::init()
{
    WarningCapture::start();
    // Each test is a pass of its own, with its own stand-ins on PATH.
    ProcessProbe::beginPass();
}

void TestProcessProbe::cleanup()
{
    WarningCapture::stop();
}

// The first two rows ask for the same PID; what differs is whether the process has been added to
// the tree.
void TestProcessProbe::psOutputDescribesProcess_data()
{
    QTest::addColumn<bool>("alive");
    QTest::addColumn<int>("pid");
    QTest::newRow("live pid") << true << 4242;
    QTest::newRow("dead pid") << false << 4242;
    QTest::newRow("zero") << false << 0;
}

void TestProcessProbe::psOutputDescribesProcess()
{
    QFETCH(bool, alive);
    QFETCH(int, pid);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    if (alive)
        tree.addProcess(QStringLiteral("4242"), QStringLiteral("/usr/bin/daemon --serve"));

    const QString output = ProcessProbe::psOutput(pid);

    // The newline at the end of the output gives an empty last element, which would otherwise
    // count as a line.
    QStringList lines = output.split(QLatin1Char('\n'));
    lines.removeAll(QString());
    // value(0) gives an empty string for an empty list, so missing output fails the comparison
    // instead of running into an assertion.
    QCOMPARE(lines.value(0), QString::fromLatin1(psHeader));
    if (alive) {
        // Has to come before at(1): a failed QCOMPARE leaves the test, so the index is not used on
        // a shorter list.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(1).contains(QStringLiteral(" 4242 ")), qPrintable(lines.at(1)));
        QVERIFY2(lines.at(1).endsWith(QStringLiteral("/usr/bin/daemon --serve")), qPrintable(lines.at(1)));
    } else {
        QCOMPARE(lines.size(), 1);
    }
    // Compares the whole list of calls, so a second run of ps would fail just as a wrong argument
    // would.
    QCOMPARE(tree.calls(QStringLiteral("ps")),
             QList<QStringList>() << (QStringList() << QStringLiteral("-fp") << QString::number(pid)));
}

// Expects an empty result and one warning when PATH leads to no ps, even though an executable of
// that name lies in the working directory.
void TestProcessProbe::psOutputIsEmptyWithoutPs()
{
    QTemporaryDir emptyBin;
    QVERIFY(emptyBin.isValid());
    // A "ps" in the working directory must not be picked up either.
    QVERIFY(QFile::copy(QStringLiteral("/bin/echo"), emptyBin.filePath(QStringLiteral("ps"))));
    const QString oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(emptyBin.path()));
    // A value other than the expected empty string, so that the result must come from psOutput().
    QString output = QStringLiteral("unset");
    {
        QTemporaryDir nothing;
        PathOverride path(nothing.path());
        output = ProcessProbe::psOutput(1);
    }
    // Goes back before the comparisons, since a failing one leaves the test at once and later
    // tests would then run in a deleted directory.
    QVERIFY(QDir::setCurrent(oldCwd));
    QCOMPARE(output, QString());
    QCOMPARE(WarningCapture::warnings(), QStringList{QStringLiteral("ps not found in PATH")});
}

// Output is cut at the first NUL byte, and what ps writes to its error output does not get into
// the result.
void TestProcessProbe::psOutputStopsAtNul()
{
    QTemporaryDir bin;
    const QString ps = bin.filePath(QStringLiteral("ps"));
    QFile script(ps);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The doubled backslash leaves \000 for the shell's printf to turn into a NUL; a NUL in the
    // C++ literal would end the script there.
    QVERIFY(script.write("#!/bin/sh\nprintf 'head\\000tail\\n'\necho error >&2\n") > 0);
    // Closed before it is run: Linux refuses to execute a file that is still open for writing.
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    PathOverride path(bin.path());
    QCOMPARE(ProcessProbe::psOutput(1), QStringLiteral("head"));
}

void TestProcessProbe::isRunningIsTheVerdictOnPsOutput_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("searchText");
    QTest::addColumn<bool>("running");
    QTest::newRow("runs the program") << "/usr/sbin/alpha --serve" << "alpha" << true;
    QTest::newRow("runs another program") << "/usr/sbin/beta" << "alpha" << false;
    // The search text does occur in this line, so finding it is not enough: a process that has
    // ended but is still listed counts as not running.
    QTest::newRow("ended, not reaped") << "[alpha] <defunct>" << "alpha" << false;
    QTest::newRow("no such process") << "" << "alpha" << false;
}

void TestProcessProbe::isRunningIsTheVerdictOnPsOutput()
{
    QFETCH(QString, commandLine);
    QFETCH(QString, searchText);
    QFETCH(bool, running);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    if (!commandLine.isEmpty())
        tree.addProcess(QStringLiteral("4242"), commandLine);

    QString output;
    // The ps output is handed back whatever the verdict, so a caller can show what the verdict
    // rests on.
    QCOMPARE(ProcessProbe::isRunning(4242, searchText, &output), running);
    QVERIFY2(output.startsWith(QString::fromLatin1(psHeader)), qPrintable(output));
    // For the row without a process this asks for an empty string, which any output contains;
    // there the heading and the verdict carry the test.
    QCOMPARE(output.contains(commandLine), true);
    // One call in all: the verdict and the text handed back come from the same run of ps and
    // cannot contradict each other.
    const QList<QStringList> expected{{QStringLiteral("-fp"), QStringLiteral("4242")}};
    QCOMPARE(tree.calls(QStringLiteral("ps")), expected);
}

// A program is looked up on PATH once a pass: a change of PATH, or of what
// lies on it, counts from the next pass on.
void TestProcessProbe::programsAreLookedUpOncePerPass()
{
    QTemporaryDir first;
    QTemporaryDir second;
    QVERIFY(first.isValid() && second.isValid());
    // Both scripts are called ps and print the directory they lie in, so the output tells which of
    // them was run.
    for (QTemporaryDir* dir : {&first, &second}) {
        QFile script(dir->filePath(QStringLiteral("ps")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        QVERIFY(script.write("#!/bin/sh\necho " + QFile::encodeName(dir->path()) + "\n") > 0);
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    const QString fromFirst = first.path() + QLatin1Char('\n');
    {
        PathOverride path(first.path());
        QCOMPARE(ProcessProbe::psOutput(1), fromFirst);
    }
    PathOverride path(second.path());
    // PATH now names the second directory alone, yet the first script answers, as its location was
    // kept from the lookup above.
    QCOMPARE(ProcessProbe::psOutput(1), fromFirst);
    // Drops the kept location, so the next call searches the PATH now in force.
    ProcessProbe::beginPass();
    QCOMPARE(ProcessProbe::psOutput(1), second.path() + QLatin1Char('\n'));
}

// The argument is full of quotes, a semicolon and command substitutions. It must reach the program
// as one piece, with no shell in between to act on it.
void TestProcessProbe::runCommandPassesArgumentsUnchanged()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    const QString marker = tree.root() + QStringLiteral("/shell-ran");
    // arg() replaces all three %1 with the marker's path, so any one of the touch commands would
    // create the file if a shell ran it.
    const QString tricky = QStringLiteral("-x 'a b' \"c\"; touch %1 $(touch %1) `touch %1`").arg(marker);

    ProcessProbe::runCommand(QStringLiteral("sudo"),
                             QStringList() << QStringLiteral("service") << tricky);

    QCOMPARE(tree.calls(QStringLiteral("sudo")),
             QList<QStringList>() << (QStringList() << QStringLiteral("service") << tricky));
    // Matching arguments alone would not rule out a shell having run part of the text; the absent
    // marker does.
    QVERIFY(!QFile::exists(marker));
}

void TestProcessProbe::missingSudoIsLogged()
{
    QTemporaryDir nothing;
    QVERIFY(nothing.isValid());
    {
        PathOverride path(nothing.path());
        ProcessProbe::runCommand(QStringLiteral("sudo"), {QStringLiteral("service"), QStringLiteral("xd"),
                                                          QStringLiteral("restart")});
    }
    // The whole list is compared, so the missing program has to be reported exactly once.
    QCOMPARE(WarningCapture::warnings(), QStringList{QStringLiteral("sudo not found in PATH")});
}

// Both ways of starting a command are covered, as each must hand on a clean signal state.
void TestProcessProbe::commandsStartWithCleanSignalState_data()
{
    QTest::addColumn<bool>("throughShell");
    QTest::newRow("restart") << false;
    QTest::newRow("through the shell") << true;
}

void TestProcessProbe::commandsStartWithCleanSignalState()
{
    QFETCH(bool, throughShell);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    const QString report = tree.root() + QStringLiteral("/signals.txt");
    // Replaces sudo with a script that writes the signal state it was started with to the report
    // file.
    QVERIFY(tree.replaceStandIn(QStringLiteral("sudo"), SignalReport::script(QFile::encodeName(report))));
    // As the service does.
    sigset_t hangUp;
    sigemptyset(&hangUp);
    sigaddset(&hangUp, SIGHUP);
    sigset_t oldMask;
    // A blocked signal stays blocked across fork and exec, so without a reset in the child the
    // command, and any daemon it starts, would not receive SIGHUP.
    QCOMPARE(pthread_sigmask(SIG_BLOCK, &hangUp, &oldMask), 0);
    if (throughShell)
        ProcessProbe::runShellCommand("sudo service lightdm restart");
    else
        ProcessProbe::runCommand(QStringLiteral("sudo"), {QStringLiteral("service"), QStringLiteral("xd"),
                                                          QStringLiteral("restart")});
    // Restored before the checks, since a failing one leaves the test and the block would last
    // into the following ones.
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);

    QCOMPARE(tree.calls(QStringLiteral("sudo")).size(), 1);
    const QList<SignalReport::State> states = SignalReport::parse(DeviceTree::readFile(report));
    QCOMPARE(states.size(), 1);
    QCOMPARE(states.first().blocked, quint64(0));
    // exec puts caught signals back to their default action but leaves ignored ones ignored, so
    // these too have to be reset for the command.
    QCOMPARE(SignalReport::ordinary(states.first().ignored), quint64(0));
}

// A restart may leave a daemon running that holds the command's error
// output as its own: the command's end is not waited for beyond its own
// exit, and the daemon neither blocks on that output nor dies of SIGPIPE
// when it writes there later; its lines still reach the service's own.
void TestProcessProbe::errorOutputOfWhatACommandLeftRunningStillPassedOn()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString errorFile = dir.filePath(QStringLiteral("stderr"));
    const QString released = dir.filePath(QStringLiteral("released"));
    // Keeps the real error output, so that it can be put back after standard error has been
    // pointed at the file.
    const int saved = ::dup(STDERR_FILENO);
    // Close-on-exec holds for this descriptor alone: the copy dup2() puts on standard error does
    // not have it.
    const int file = ::open(QFile::encodeName(errorFile).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(saved >= 0 && file >= 0);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    // The one left running writes only once the test lets it, so that its
    // line comes after the command has ended, whatever the machine's load.
    const QString script = QStringLiteral("echo first >&2; echo second >&2;"
                                          " (while [ ! -e '%1' ]; do sleep 0.05; done; echo late >&2) &"
                                          " exit 3").arg(released);
    // Must return although the background subshell still holds the error output; waiting for that
    // output to end would not finish, as the subshell is released only afterwards.
    const ProcessProbe::CommandResult result
            = ProcessProbe::runCommand(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    QVERIFY(DeviceTree::writeFile(released, QByteArray()));
    // Served from the event loop, as in the service.
    const bool late = QTest::qWaitFor([&]() { return DeviceTree::readFile(errorFile).contains("late\n"); }, 20000);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    // Checked after standard error is back in place, so messages about a failure here do not end
    // up in the temporary file.
    QVERIFY(result.started);
    QCOMPARE(result.ending, ChildProcess::Exited);
    QCOMPARE(result.exitStatus, 3);
    // The error output is both kept in the result and passed on: the same two lines are looked for
    // here and in the file below.
    QVERIFY(result.errorHead.startsWith("first\nsecond\n"));
    QVERIFY2(late, DeviceTree::readFile(errorFile).constData());
    QVERIFY(DeviceTree::readFile(errorFile).startsWith("first\nsecond\n"));
}

// Runs with a QCoreApplication and no GUI, which gives the late output above an event loop to be
// served from.
QTEST_GUILESS_MAIN(TestProcessProbe)
#include "tst_processprobe.moc"
