#include "processprobe.h"

#include "childprocess.h"
#include "errorrelay.h"
#include "psverdict.h"

#include <QByteArray>
#include <QDebug>
#include <QHash>

namespace {

const char shell[] = "/bin/sh";

// Where each program was found on PATH in this pass of checks.
QHash<QString, QString>& foundPrograms()
{
    static QHash<QString, QString> found;
    return found;
}

// The program's path, looked up on PATH once a pass; empty when it is not
// there (not remembered, so that one installed meanwhile is found).
QString programPath(const QString& program)
{
    QHash<QString, QString>& found = foundPrograms();
    const auto known = found.constFind(program);
    if (known != found.cend())
        return known.value();
    const QString path = ChildProcess::findProgram(program);
    if (!path.isEmpty())
        found.insert(program, path);
    return path;
}

// Without a command the check cannot tell what it wanted to know; the log
// must say that the command, not the process asked about, was the problem.
bool startOrSay(ChildProcess& child, const QString& program, const QStringList& arguments)
{
    const QString path = programPath(program);
    if (!path.isEmpty() && child.start(path, arguments))
        return true;
    if (path.isEmpty() || child.error() == ChildProcess::NotFound)
        qWarning().noquote() << program << "not found in PATH";
    else
        qWarning().noquote() << program << "could not be started:" << child.errorString();
    return false;
}

} // namespace

void ProcessProbe::beginPass()
{
    foundPrograms().clear();
}

bool ProcessProbe::isRunning(int pid, const QString& searchText, QString* psOutput, Answer* answer)
{
    const QString output = ProcessProbe::psOutput(pid, answer);
    if (psOutput)
        *psOutput = output;
    return PsVerdict::isRunning(output, searchText);
}

QString ProcessProbe::psOutput(int pid, Answer* answer)
{
    Answer given = Answered;
    ChildProcess ps(ChildProcess::CapturedOutput);
    const QString number = QString::number(pid);
    QByteArray output;
    // posix_spawn returns once the program runs or could not: the first of
    // the three waits is the start itself.
    if (!startOrSay(ps, QStringLiteral("ps"), QStringList{QStringLiteral("-fp"), number})) {
        given = NotStarted;
    } else {
        // Each wait ends on its own time limit; whatever ps printed by then
        // is searched, but a ps that had to be stopped gave no answer,
        // however much of one it printed.
        if (!ps.waitForFinished(WAIT_MS)) {
            ps.waitForReadyRead(WAIT_MS);
            qWarning().noquote() << "ps -fp" << number << "did not finish, stopped";
            ps.kill();
            given = TimedOut;
        }
        output = ps.output();
        const int nul = output.indexOf('\0');
        if (nul >= 0)
            output.truncate(nul);
        // ps always prints its header.
        if (given == Answered && output.isEmpty())
            given = NoOutput;
    }
    if (answer)
        *answer = given;
    return QString::fromUtf8(output);
}

ProcessProbe::CommandResult ProcessProbe::runCommand(const QString& program, const QStringList& arguments)
{
    CommandResult result;
    ChildProcess child(ChildProcess::ForwardedOutputTeedErrors);
    if (!startOrSay(child, program, arguments))
        return result;
    result.started = true;
    child.waitForFinished(-1);
    result.ending = child.ending();
    result.exitStatus = child.exitStatus();
    result.exitSignal = child.exitSignal();
    result.errorHead = child.output();
    // What the command left running may still write to its error output.
    ErrorRelay::relay(child.takeOutputPipe());
    return result;
}

ProcessProbe::CommandResult ProcessProbe::runShellCommand(const char* commandLine)
{
    // Only ever called with the service's own fixed literals ("sudo service
    // lightdm restart", "sudo hwclock --systohc"); never with data.
    return runCommand(QString::fromLatin1(shell), QStringList{QStringLiteral("-c"), QString::fromLatin1(commandLine)});
}
