#include "childprocess.h"

#include <posixio.h>

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QtGlobal>

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace {

// The longest stretch without a look at the child. The end of its output
// normally wakes the wait at once; this only bounds how late the end of a
// child is seen whose output is closed or held open by another process.
const int longestNapMs = 50;

const char devNull[] = "/dev/null";

// A descriptor that becomes readable when the child ends, so that a wait
// sleeps until then instead of looking again and again; -1 where the
// kernel has none (before Linux 5.3), and the waits nap instead.
int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    // The kernel opens it close-on-exec.
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0)
        return int(fd);
#else
    Q_UNUSED(pid)
#endif
    return -1;
}

// Standard input from /dev/null; standard output into outputFd when it is
// given, with the error output dropped, or the error output alone into
// errorFd; nothing else of the service.
int prepareFileActions(posix_spawn_file_actions_t* actions, int outputFd, int errorFd)
{
    int rc = posix_spawn_file_actions_init(actions);
    if (rc != 0)
        return rc;
    rc = posix_spawn_file_actions_addopen(actions, STDIN_FILENO, devNull, O_RDONLY, 0);
    if (rc == 0 && outputFd >= 0)
        rc = posix_spawn_file_actions_adddup2(actions, outputFd, STDOUT_FILENO);
    if (rc == 0 && outputFd >= 0)
        rc = posix_spawn_file_actions_addopen(actions, STDERR_FILENO, devNull, O_WRONLY, 0);
    if (rc == 0 && errorFd >= 0)
        rc = posix_spawn_file_actions_adddup2(actions, errorFd, STDERR_FILENO);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    // Every descriptor of the service is opened close-on-exec already; this
    // also covers one that a library opened without it.
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
#endif
    if (rc != 0)
        posix_spawn_file_actions_destroy(actions);
    return rc;
}

// Adding a file action checks its descriptor against the open-file limit,
// one getrlimit call an action. The actions differ only by the output
// descriptor's number, which as a rule is the same from one child to the
// next: they are built once for each number, and again when it changes.
struct FileActionsCache
{
    posix_spawn_file_actions_t actions;
    int outputFd = -1;
    bool built = false;

    ~FileActionsCache()
    {
        if (built)
            posix_spawn_file_actions_destroy(&actions);
    }

    // 0, or the error of building them.
    int prepare(int fd, bool errors)
    {
        if (built && outputFd == fd)
            return 0;
        if (built)
            posix_spawn_file_actions_destroy(&actions);
        built = false;
        const int rc = errors ? prepareFileActions(&actions, -1, fd) : prepareFileActions(&actions, fd, -1);
        built = rc == 0;
        outputFd = fd;
        return rc;
    }
};

// The service blocks SIGHUP; without this every command it runs, and all
// that those run in turn, would be deaf to SIGHUP too.
int prepareAttributes(posix_spawnattr_t* attributes)
{
    int rc = posix_spawnattr_init(attributes);
    if (rc != 0)
        return rc;
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    rc = posix_spawnattr_setsigmask(attributes, &none);
    if (rc == 0)
        rc = posix_spawnattr_setsigdefault(attributes, &all);
    if (rc == 0)
        rc = posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc != 0)
        posix_spawnattr_destroy(attributes);
    return rc;
}

} // namespace

ChildProcess::ChildProcess(Output output)
    : m_outputMode(output)
{
}

ChildProcess::~ChildProcess()
{
    kill();
    closePipe();
}

QString ChildProcess::findProgram(const QString& program)
{
    if (program.contains(QLatin1Char('/')))
        return program;
    return QStandardPaths::findExecutable(program);
}

bool ChildProcess::start(const QString& program, const QStringList& arguments)
{
    kill();
    closePipe();
    m_output.clear();
    m_error = NoError;
    m_errorString.clear();
    const QString path = findProgram(program);
    if (path.isEmpty()) {
        m_error = NotFound;
        m_errorString = QStringLiteral("not found in PATH");
        return false;
    }
    if (spawn(QFile::encodeName(path), arguments))
        return true;
    m_error = StartFailed;
    return false;
}

bool ChildProcess::spawn(const QByteArray& path, const QStringList& arguments)
{
    // argv[0] is the path, as it was when the commands ran through QProcess.
    std::vector<QByteArray> encoded{path};
    for (const QString& argument : arguments)
        encoded.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (m_outputMode != ForwardedOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        m_errorString = qt_error_string(errno);
        return false;
    }
    // One cache a thread (children may be started from several) and a
    // mode, as a pass alternates ps and restarts.
    thread_local FileActionsCache caches[3];
    FileActionsCache& cache = caches[m_outputMode];
    posix_spawnattr_t attributes;
    int rc = cache.prepare(pipeFds[1], m_outputMode == ForwardedOutputTeedErrors);
    if (rc == 0) {
        rc = prepareAttributes(&attributes);
        if (rc == 0) {
            rc = posix_spawn(&m_pid, path.constData(), &cache.actions, &attributes, argv.data(), environ);
            posix_spawnattr_destroy(&attributes);
        }
    }
    if (pipeFds[1] >= 0)
        posixio::safeClose(pipeFds[1]);
    if (rc != 0) {
        m_pid = -1;
        if (pipeFds[0] >= 0)
            posixio::safeClose(pipeFds[0]);
        m_errorString = qt_error_string(rc);
        return false;
    }
    m_pipe = pipeFds[0];
    m_ending = NotEnded;
    m_pidFd = openPidFd(m_pid);
    m_endSeen = false;
    // Only this end: the child's end stays blocking, as its output expects.
    // pipe2 gave it no status flag but the access mode, which F_SETFL keeps.
    if (m_pipe >= 0)
        ::fcntl(m_pipe, F_SETFL, O_NONBLOCK);
    return true;
}

bool ChildProcess::tryReap()
{
    if (m_pid <= 0)
        return true;
    int status = 0;
    // -1 is ECHILD: someone reaped it already (SIGCHLD set to be ignored);
    // it has ended all the same.
    const pid_t reaped = posixio::safeWaitPid(m_pid, &status, WNOHANG);
    if (reaped == 0)
        return false;
    noteEnding(status, reaped > 0);
    return true;
}

void ChildProcess::noteEnding(int status, bool reaped)
{
    m_ending = !reaped ? EndUnknown : WIFEXITED(status) ? Exited : WIFSIGNALED(status) ? Signalled : EndUnknown;
    m_exitStatus = m_ending == Exited ? WEXITSTATUS(status) : 0;
    m_exitSignal = m_ending == Signalled ? WTERMSIG(status) : 0;
    m_pid = -1;
    closePidFd();
}

int ChildProcess::takeOutputPipe()
{
    const int fd = m_pipe;
    m_pipe = -1;
    return fd;
}

void ChildProcess::closePidFd()
{
    if (m_pidFd >= 0)
        posixio::safeClose(m_pidFd);
    m_pidFd = -1;
}

bool ChildProcess::waitForEnd(int waitMs)
{
    pollfd ended{m_pidFd, POLLIN, 0};
    m_endSeen = ::poll(&ended, 1, waitMs) > 0;
    return m_endSeen;
}

bool ChildProcess::mayHaveEnded() const
{
    return m_pidFd < 0 || m_endSeen;
}

bool ChildProcess::readOutput(int waitMs, bool* interrupted)
{
    if (interrupted)
        *interrupted = false;
    if (m_pipe < 0) {
        if (waitMs > 0)
            ::poll(nullptr, 0, waitMs);
        return false;
    }
    // The end of the child wakes the wait too, where the kernel tells it.
    pollfd ready[2] = {{m_pipe, POLLIN, 0}, {m_pidFd, POLLIN, 0}};
    // 0: time is up; -1: EINTR, the caller looks again with what is left.
    const int polled = ::poll(ready, m_pidFd >= 0 ? 2 : 1, waitMs);
    if (polled <= 0) {
        if (interrupted)
            *interrupted = polled < 0 && errno == EINTR;
        return false;
    }
    if (ready[1].revents != 0)
        m_endSeen = true;
    if (ready[0].revents == 0)
        return false;
    char buffer[65536];
    const qint64 n = posixio::readSome(m_pipe, buffer, qint64(sizeof buffer));
    if (n > 0 && m_outputMode == ForwardedOutputTeedErrors) {
        // Passed on whole, as if the child wrote to the service's own
        // error output; a failed write there changes nothing for the child.
        posixio::writeAll(STDERR_FILENO, buffer, n);
        const qint64 room = qMax<qint64>(0, MAX_KEPT_ERROR_BYTES - m_output.size());
        m_output.append(buffer, int(qMin(n, room)));
        return true;
    }
    if (n > 0) {
        const qint64 room = qMax<qint64>(0, MAX_OUTPUT_BYTES - m_output.size());
        m_output.append(buffer, int(qMin(n, room)));
        return true;
    }
    if (n == 0 || errno != EAGAIN)
        closePipe();
    return false;
}

void ChildProcess::closePipe()
{
    if (m_pipe >= 0)
        posixio::safeClose(m_pipe);
    m_pipe = -1;
}

bool ChildProcess::waitForFinished(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    int napMs = 1;
    // Where the kernel tells the end, the status is asked for once it came:
    // one wait4 for a child, not one at every wake-up.
    while (!(mayHaveEnded() && tryReap())) {
        if (timeoutMs < 0 && m_pipe < 0) {
            int status = 0;
            const bool reaped = posixio::safeWaitPid(m_pid, &status, 0) > 0;
            noteEnding(status, reaped);
            break;
        }
        const qint64 left = timeoutMs < 0 ? longestNapMs : timeoutMs - timer.elapsed();
        if (left <= 0)
            return false;
        if (m_pipe >= 0) {
            // With a descriptor for the child's end, nothing needs a nap.
            readOutput(int(m_pidFd >= 0 ? qMin<qint64>(left, INT_MAX) : qMin<qint64>(left, longestNapMs)));
            continue;
        }
        // The output has ended; the end of the child comes right after, as
        // a rule. Where the kernel tells when, sleep until then...
        if (m_pidFd >= 0) {
            waitForEnd(int(qMin<qint64>(left, INT_MAX)));
            continue;
        }
        // ...otherwise look again soon, then less and less often.
        readOutput(int(qMin<qint64>(left, napMs)));
        napMs = qMin(napMs * 2, longestNapMs);
    }
    // What the child wrote just before it ended; bounded, as something it
    // left behind may hold the pipe open and go on writing.
    for (int chunk = 0; chunk <= MAX_OUTPUT_BYTES / 65536;) {
        bool interrupted = false;
        if (readOutput(0, &interrupted))
            ++chunk;
        else if (!interrupted)
            break;
    }
    return true;
}

bool ChildProcess::waitForReadyRead(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (m_pipe >= 0 && !tryReap()) {
        const qint64 left = timeoutMs < 0 ? longestNapMs : timeoutMs - timer.elapsed();
        if (left <= 0)
            return false;
        if (readOutput(int(qMin<qint64>(left, longestNapMs))))
            return true;
    }
    return false;
}

void ChildProcess::kill()
{
    if (tryReap())
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    const bool reaped = posixio::safeWaitPid(m_pid, &status, 0) > 0;
    noteEnding(status, reaped);
}
