#include "processprobe.h"

#include <QByteArray>
#include <QDebug>
#include <QProcess>
#include <QStandardPaths>

#include <cstdlib>

namespace {

// The program's full path from PATH. Without this, QProcess would try a
// program missing from PATH in the current directory.
QString findProgram(const QString& program)
{
    if (program.contains(QLatin1Char('/')))
        return program;
    return QStandardPaths::findExecutable(program);
}

} // namespace

QString ProcessProbe::psOutput(const QString& pid)
{
    // Without an answer from ps the process counts as gone and gets
    // restarted; the log must say that ps, not the process, was the problem.
    const QString ps = findProgram(QStringLiteral("ps"));
    if (ps.isEmpty()) {
        qWarning() << "ps not found in PATH";
        return QString();
    }
    QProcess process;
    process.start(ps, QStringList() << QStringLiteral("-fp") << pid, QIODevice::ReadWrite);
    // Each wait ends on its own time limit; whatever ps printed by then is
    // the answer.
    const bool started = process.waitForStarted(WAIT_MS);
    const bool finished = process.waitForFinished(WAIT_MS);
    process.waitForReadyRead(WAIT_MS);
    QByteArray output = process.readAllStandardOutput();
    if (!started)
        qWarning() << "ps could not be started:" << process.errorString();
    else if (!finished && process.state() != QProcess::NotRunning)
        qWarning() << "ps -fp" << pid << "did not finish, stopped";
    process.close();
    const int nul = output.indexOf('\0');
    if (nul >= 0)
        output.truncate(nul);
    return QString::fromUtf8(output);
}

void ProcessProbe::runCommand(const QString& program, const QStringList& arguments)
{
    const QString path = findProgram(program);
    if (path.isEmpty())
        return;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(path, arguments);
    process.waitForFinished(-1);
}

void ProcessProbe::runShellCommand(const char* commandLine)
{
    // Only ever called with the service's own fixed literals ("sudo service
    // lightdm restart", "sudo hwclock --systohc"); never with data.
    const int result = std::system(commandLine);
    Q_UNUSED(result);
}
