#include "guardedprocess.h"

#include <QDebug>

#include <csignal>

GuardedProcess::GuardedProcess(QObject* parent)
    : QProcess(parent)
{
}

GuardedProcess::~GuardedProcess()
{
    if (state() == NotRunning)
        return;
    if (processId() > 0) {
        QProcess::kill();
        waitForFinished(5000);
        return;
    }
    // QProcess's destructor would kill the PID it holds; with no PID of
    // the child known, the child is left alone rather than everyone hit.
    qWarning().noquote() << "GuardedProcess: running child without a PID left alone:" << program();
    setProcessState(NotRunning);
}

void GuardedProcess::kill()
{
    if (processId() > 0)
        QProcess::kill();
}

void GuardedProcess::terminate()
{
    if (processId() > 0)
        QProcess::terminate();
}

bool GuardedProcess::signalProcess(qint64 pid, int signalNumber)
{
    return pid > 0 && ::kill(pid_t(pid), signalNumber) == 0;
}
