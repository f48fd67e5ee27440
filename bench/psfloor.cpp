/*
 * Does the process work of a daemon pass with as little around it as possible, as a floor to
 * compare the pass with. daemonsIn() turns a directory of PID files into the list that the loops
 * walk, one child after another, and run() starts, drains and reaps each child.
 */
#include "psfloor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVector>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

QList<PsFloor::Daemon> PsFloor::daemonsIn(const QString& dir)
{
    QList<Daemon> daemons;
    for (const QFileInfo& file : QDir(dir).entryInfoList({QStringLiteral("*.pid")}, QDir::Files, QDir::Name)) {
        QFile pidFile(file.absoluteFilePath());
        // A PID file that cannot be opened stays in the list with an empty PID, so the number of
        // daemons still matches the files.
        daemons << Daemon{QFile::encodeName(file.baseName()),
                          pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed() : QByteArray()};
    }
    return daemons;
}

bool PsFloor::spawnLoop(const QByteArray& ps, const QList<Daemon>& daemons)
{
    for (const Daemon& daemon : daemons) {
        QByteArray output;
        if (!run(ps, {ps, "-fp", daemon.pid}, &output))
            return false;
    }
    return true;
}

bool PsFloor::shellLoop(const QList<Daemon>& daemons)
{
    const QByteArray shell = "/bin/sh";
    // The final "sh" becomes $0 of the script; without it the first PID would take that place and
    // be missing from "$@".
    QList<QByteArray> argv{shell, "-c", "for p in \"$@\"; do ps -fp \"$p\" >/dev/null; done", "sh"};
    for (const Daemon& daemon : daemons)
        argv << daemon.pid;
    return run(shell, argv, nullptr);
}

bool PsFloor::sameJob(const QByteArray& ps, const QByteArray& sudo, const QList<Daemon>& daemons)
{
    for (const Daemon& daemon : daemons) {
        QByteArray output;
        if (!run(ps, {ps, "-fp", daemon.pid}, &output))
            return false;
        // A daemon whose name shows up in the output of ps counts as alive; otherwise its service
        // is restarted, "net" as "netd".
        if (output.contains(daemon.name))
            continue;
        if (!run(sudo, {sudo, "service", daemon.name + 'd', "restart"}, nullptr))
            return false;
    }
    return true;
}

bool PsFloor::run(const QByteArray& program, const QList<QByteArray>& argv, QByteArray* output)
{
    int fds[2] = {-1, -1};
    if (output && ::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output)
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    QVector<char*> args;
    for (const QByteArray& arg : argv)
        args << const_cast<char*>(arg.constData());
    args << nullptr;
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, program.constData(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    bool ok = spawned == 0;
    // The parent's write end has to be closed before reading, or the end of the output would never
    // come. Reading to the end before waitpid() keeps a child with more output than the pipe holds
    // from blocking for good.
    if (output) {
        ::close(fds[1]);
        ok = readAll(fds[0], output) && ok;
        ::close(fds[0]);
    }
    if (spawned != 0)
        return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    // An exit code other than 0 is still a success here: ps exits with 1 when the PID is gone,
    // which is an expected case. A child killed by a signal is a failure.
    return ok && WIFEXITED(status);
}

bool PsFloor::readAll(int fd, QByteArray* output)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        output->append(buffer, int(n));
    }
}
