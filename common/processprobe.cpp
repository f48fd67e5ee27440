#include "processprobe.h"

#include "childprocess.h"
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

bool ProcessProbe::isRunning(int pid, const QString& searchText, QString* psOutput)
{
    const QString output = ProcessProbe::psOutput(pid);
    if (psOutput)
        *psOutput = output;
    return PsVerdict::isRunning(output, searchText);
}

QString ProcessProbe::psOutput(int pid)
{
    ChildProcess ps(ChildProcess::CapturedOutput);
    const QString number = QString::number(pid);
    // posix_spawn returns once the program runs or could not: the first of
    // the three waits is the start itself.
    if (!startOrSay(ps, QStringLiteral("ps"), QStringList{QStringLiteral("-fp"), number}))
        return QString();
    // Each wait ends on its own time limit; whatever ps printed by then is
    // the answer.
    if (!ps.waitForFinished(WAIT_MS)) {
        ps.waitForReadyRead(WAIT_MS);
        qWarning().noquote() << "ps -fp" << number << "did not finish, stopped";
        ps.kill();
    }
    QByteArray output = ps.output();
    const int nul = output.indexOf('\0');
    if (nul >= 0)
        output.truncate(nul);
    return QString::fromUtf8(output);
}

void ProcessProbe::runCommand(const QString& program, const QStringList& arguments)
{
    ChildProcess child(ChildProcess::ForwardedOutput);
    if (startOrSay(child, program, arguments))
        child.waitForFinished(-1);
}

void ProcessProbe::runShellCommand(const char* commandLine)
{
    // Only ever called with the service's own fixed literals ("sudo service
    // lightdm restart", "sudo hwclock --systohc"); never with data.
    ChildProcess child(ChildProcess::ForwardedOutput);
    if (startOrSay(child, QString::fromLatin1(shell),
                   QStringList{QStringLiteral("-c"), QString::fromLatin1(commandLine)}))
        child.waitForFinished(-1);
}
