// The system-call layer under the conditions it exists for: signals that
// interrupt blocking calls (a handler without SA_RESTART), pipes that hand
// data over in small pieces, writes cut short by the file size limit, a full
// device, and descriptors that must not leak into child processes. The
// file-replacing routines run in a child process where a seccomp filter
// makes chosen system calls fail, to reach every failure path on any file
// system.

#include "devicetree.h"
#include "filesizelimit.h"
#include "posixio.h"
#include "scopedfd.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The handler changes this while other code runs, so it has the one integer type a signal handler
// may write, and volatile makes each check read it afresh. The tests require a count above zero at
// their end: without an arrived signal, a passing call would prove nothing about interruption.
volatile sig_atomic_t g_signals = 0;

// An empty handler would interrupt a call just as well; the count only proves delivery. A handler
// has to exist, though, because SIGALRM by default ends the process and an ignored signal
// interrupts nothing.
void countSignal(int)
{
    g_signals = g_signals + 1;
}

void pause(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// SIGALRM handled without SA_RESTART while alive: a blocking call that the
// signal hits fails with EINTR instead of being restarted by the kernel.
class InterruptingAlarm
{
public:
    InterruptingAlarm()
    {
        struct sigaction action = {};
        action.sa_handler = countSignal;
        sigemptyset(&action.sa_mask);
        // With SA_RESTART here the kernel would resume a blocked read or write by itself, and the
        // code under test would not see EINTR.
        action.sa_flags = 0;
        // The former action is kept for the destructor, which puts it back only if this call
        // succeeded. Once it is back, a late SIGALRM could end the process, so a thread that sends
        // signals must be joined before the guard goes out of scope.
        m_installed = ::sigaction(SIGALRM, &action, &m_old) == 0;
        // Counting starts anew for each guard, so every data row has to show signals of its own.
        g_signals = 0;
    }
    ~InterruptingAlarm()
    {
        if (m_installed)
            ::sigaction(SIGALRM, &m_old, nullptr);
    }
    bool isInstalled() const { return m_installed; }

private:
    struct sigaction m_old = {};
    bool m_installed = false;
};

// Both ends closed on destruction; -1 marks an end already closed.
struct Pipe
{
    // If pipe2 fails, ok stays false and both ends keep -1, so the destructor closes nothing.
    // Tests check ok before they use an end.
    Pipe() { ok = ::pipe2(fds, O_CLOEXEC) == 0; }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    int readEnd() const { return fds[0]; }
    int writeEnd() const { return fds[1]; }
    void closeRead() { closeEnd(0); }
    void closeWrite() { closeEnd(1); }
    // Closing an end twice is harmless, since the second call finds -1. This lets a test close the
    // write end early to signal end of file and still leave the rest to the destructor, which
    // could otherwise hit a descriptor number that has been reused.
    void closeEnd(int i)
    {
        if (fds[i] != -1)
            ::close(fds[i]);
        fds[i] = -1;
    }

    int fds[2] = {-1, -1};
    bool ok = false;
};

// Test data in which lost, doubled or swapped bytes show up. It starts a, h, o, v, c (steps of 7
// modulo 26) and shifts by one more letter every 251 bytes: byte 251 is (1757 + 1) % 26 = 16, a q,
// where the plain steps would give p. The sequence therefore repeats only after 251 * 26 = 6526
// bytes, not at a buffer size such as 4096. The product i * 7 must fit an int, which holds up to
// about 300 million bytes.
QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char('a' + (i * 7 + i / 251) % 26);
    return data;
}

// Writes data into fd in pieces of at most piece bytes with a short pause
// between them, so that the reader sees many short reads. true when all
// of it went in.
bool feed(int fd, const QByteArray& data, int piece)
{
    // The last piece may be shorter: 5000 bytes in pieces of 13 make 384 full ones and one of 8.
    // Empty data skips the loop and counts as success.
    for (int done = 0; done < data.size(); done += piece) {
        // Writes of up to PIPE_BUF bytes (4096 on Linux) to a blocking pipe go in whole or not at
        // all, and the tests use pieces of at most 1000. A count other than n is therefore an
        // error here, not a short write to be continued.
        const int n = qMin(piece, data.size() - done);
        if (::write(fd, data.constData() + done, size_t(n)) != n)
            return false;
        // Only every 16th piece is followed by a pause, which keeps tiny pieces affordable: 5000
        // bytes in pieces of 7 are 715 writes but 45 pauses.
        if ((done / piece) % 16 == 0)
            pause(1);
    }
    return true;
}

// Reads fd to its end in small pieces.
QByteArray drain(int fd, int piece, const std::function<void()>& betweenPieces = {})
{
    QByteArray all;
    std::vector<char> buffer(static_cast<size_t>(piece));
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == -1 && errno == EINTR)
            continue;
        // End of file and a real read error end the loop alike, with the bytes collected so far;
        // callers notice an error by comparing the content. End of file comes only when every
        // write end is closed, so a writer that forgets to close leaves this loop waiting forever.
        if (n <= 0)
            return all;
        all.append(buffer.data(), int(n));
        // An empty std::function tests as false, so callers that pass no callback just read on.
        if (betweenPieces)
            betweenPieces();
    }
}

// Fills a pipe until the next write would block.
bool fill(int fd, QByteArray& written)
{
    // The pipe is made non-blocking only for the filling. The old flags must come back, because
    // the caller goes on to test a write that blocks.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1)
        return false;
    const QByteArray chunk = pattern(4096);
    for (;;) {
        const ssize_t n = ::write(fd, chunk.constData(), size_t(chunk.size()));
        if (n == -1)
            break;
        // The caller needs exactly what went in, since these bytes come out of the pipe ahead of
        // its own data.
        written.append(chunk.constData(), int(n));
    }
    // errno is read before the next fcntl, which may overwrite it. EAGAIN is the one ending that
    // means a full pipe; any other error makes the function return false.
    const bool full = errno == EAGAIN;
    return ::fcntl(fd, F_SETFL, flags) == 0 && full;
}

// Sends SIGALRM to thread target a number of times, a little apart, while
// target is (very likely) blocked in the call under test.
void interrupt(pthread_t target, int times)
{
    // The signal goes to one thread, not to the process, so the handler runs in the thread whose
    // call is to be interrupted. The gaps give that thread time to enter the call again: 20 times
    // take at least 40 ms.
    for (int i = 0; i < times; ++i) {
        ::pthread_kill(target, SIGALRM);
        pause(2);
    }
}

// A system call that fails with error in the child, either always or only
// when its first argument (a directory descriptor) is dirFd.
struct Injection
{
    // The call number is the one of the architecture the test is built for. A descriptor in dirFd
    // stays valid in the child, because fork keeps descriptor numbers.
    long call;
    int error;
    int dirFd = -1;
};

#if defined(__x86_64__)
const __u32 auditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
const __u32 auditArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
const __u32 auditArch = AUDIT_ARCH_ARM;
#else
// Zero matches no real architecture, so on other machines the filter kills the child at its next
// system call and runWithFaults returns -1.
const __u32 auditArch = 0;
#endif

// Builds a classic BPF program of independent blocks: an architecture check, one block per fault,
// then a final "allow". A block that does not match jumps to the start of the next, which loads
// the call number again. One plain fault takes 3 instructions and one bound to a directory takes
// 5, so with both the program has 3 + 3 + 5 + 1 = 12. An empty list gives a filter that lets
// everything through.
bool installFaults(const std::vector<Injection>& faults)
{
    std::vector<sock_filter> program;
    // The architecture comes first because call numbers mean different calls on different ones. A
    // match skips one instruction, the kill that follows.
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, auditArch, 1, 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    for (const Injection& fault : faults) {
        const bool onDir = fault.dirFd >= 0;
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
        // Jump offsets count the instructions to skip. On a match the program goes on with the
        // next one; otherwise it skips the rest of this block, which is 1 instruction (the return)
        // or, with a directory, 3 (load, compare, return). Adding an instruction to the block
        // means changing these numbers.
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __u32(fault.call), 0, __u8(onDir ? 3 : 1)));
        if (onDir) {
            // A BPF load takes 32 bits, while an argument has 64. On the little-endian machines
            // named above, the first half of args[0] is the low one, which holds the whole
            // descriptor.
            program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args)));
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __u32(fault.dirFd), 0, 1));
        }
        // The kernel returns the low 16 bits of this value as errno and does not carry out the
        // call at all.
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (__u32(fault.error) & SECCOMP_RET_DATA)));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    struct sock_fprog fprog = {};
    fprog.len = static_cast<unsigned short>(program.size());
    fprog.filter = program.data();
    // An unprivileged process may install a filter only after it has set no_new_privs, hence the
    // order. Neither can be undone, which is why this must run in a child and not in the test
    // process itself.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

// Runs body in a child process with faults installed; returns what body
// returned (an errno value or 0), or -1 when the child did not get there.
int runWithFaults(const std::vector<Injection>& faults, const std::function<int()>& body)
{
    const pid_t child = ::fork();
    // The child leaves through _exit in both cases. A normal return would run the destructors of
    // the copied test objects, and the copied QTemporaryDir would delete the directory that the
    // parent is about to inspect.
    if (child == 0) {
        if (!installFaults(faults))
            ::_exit(255);
        ::_exit(body() & 0xff);
    }
    int status = 0;
    // The fork failure is tested first, because waiting for -1 would mean waiting for any child. A
    // child killed by a signal, as by the architecture check of the filter, has no exit status and
    // also ends up as -1, which no table expects as a result.
    if (child == -1 || posixio::safeWaitPid(child, &status, 0) != child || !WIFEXITED(status)
        || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gets a text of its own, so that it is not mistaken for an empty
    // file, which is a valid outcome of replacing with empty data.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// The directory's descriptor, as the routines take it.
int openDirectory(const QString& path)
{
    return posixio::safeOpen(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
}

QStringList namesIn(const QString& dir)
{
    // Hidden and system entries are listed too, so that a leftover temporary file with a leading
    // dot or a dangling link cannot go unnoticed. Sorting by name makes the list comparable with a
    // fixed one.
    return QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The mask belongs to the whole process, so it is put back on every way out of a test, a failed
// check included. Files made before the guard is declared still get the former mask.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }

private:
    mode_t m_old;
};

bool hasCloseOnExec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    // The test for -1 is needed: all bits of -1 are set, so a failed fcntl would otherwise look
    // like a descriptor with the flag.
    return flags != -1 && (flags & FD_CLOEXEC);
}

} // namespace

// Qt Test runs the private slots as tests, each once per row of the slot with the same name and
// _data. The class has no members and every test builds its own pipes and directories, so tests
// can be run singly or in another order.
class TestPosixIo : public QObject
{
    Q_OBJECT

private slots:
    void blockingCallCompletesAfterSignals_data();
    void blockingCallCompletesAfterSignals();
    void readFullyCollectsShortReads_data();
    void readFullyCollectsShortReads();
    void readAllHonoursItsBound_data();
    void readAllHonoursItsBound();
    void readAllBoundCountsOnlyWhatItAppends();
    void writeCutShortByFileSizeLimitFails();
    void writeToFullDeviceFails();
    void openAddsCloseOnExec_data();
    void openAddsCloseOnExec();
    void syncDirectory_data();
    void syncDirectory();
    void replaceFileAt_data();
    void replaceFileAt();
    void replaceGivesTheOwner();
    void replaceFailsWholeAtEveryByte();
    void replaceUnderFault_data();
    void replaceUnderFault();
    void replaceCompletesAfterSignals();
    void createTempAt_data();
    void createTempAt();
    void renameNoReplaceAt_data();
    void renameNoReplaceAt();
};

// The metatype declaration below lets the values travel through a test data column, which stores
// them as QVariant.
enum BlockingCall { ReadFullyEmptyPipe, ReadAllEmptyPipe, WriteAllFullPipe, WriteAllLargerThanPipe, OpenFifo };
Q_DECLARE_METATYPE(BlockingCall)

void TestPosixIo::blockingCallCompletesAfterSignals_data()
{
    QTest::addColumn<BlockingCall>("call");
    QTest::newRow("readFully on an empty pipe, then data") << ReadFullyEmptyPipe;
    QTest::newRow("readAll on an empty pipe, then data and end") << ReadAllEmptyPipe;
    QTest::newRow("writeAll to a full pipe, then drained") << WriteAllFullPipe;
    // Interrupted after a partial transfer: write(2) returns the short count.
    QTest::newRow("writeAll of more than a pipe holds, drained slowly") << WriteAllLargerThanPipe;
    QTest::newRow("safeOpen of a FIFO without reader, then a reader") << OpenFifo;
}

// The call under test runs in this thread, while a peer first sends it signals and only then does
// what lets the call finish. No check may fail between the start of the peer and its join: QVERIFY
// returns at once, and destroying a thread that was not joined terminates the program. Results are
// therefore kept in variables and judged at the end.
void TestPosixIo::blockingCallCompletesAfterSignals()
{
    QFETCH(BlockingCall, call);

    InterruptingAlarm alarm;
    QVERIFY(alarm.isInstalled());
    Pipe pipe;
    QVERIFY(pipe.ok);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("fifo")));
    const pthread_t self = ::pthread_self();
    // 1 << 20 is 1048576 bytes, far more than the 65536 a Linux pipe holds by default, so the
    // write has to block halfway. The 1000 bytes of the other cases fit into an empty pipe at
    // once.
    const QByteArray data = pattern(call == WriteAllLargerThanPipe ? 1 << 20 : 1000);

    QByteArray expected = data;
    QByteArray received;
    bool ok = false;
    qint64 count = -1;
    switch (call) {
    case ReadFullyEmptyPipe:
    case ReadAllEmptyPipe: {
        std::thread peer([&] {
            // No data is sent during the first 40 ms or so, which makes it very likely that the
            // signals meet a blocked read.
            interrupt(self, 20);
            feed(pipe.writeEnd(), data, int(data.size()));
            // readAll without a bound returns only at end of file. For readFully the write end
            // stays open, which shows that it stops at the size asked for and does not wait for
            // the end.
            if (call == ReadAllEmptyPipe)
                pipe.closeWrite();
        });
        if (call == ReadFullyEmptyPipe) {
            received.resize(data.size());
            count = posixio::readFully(pipe.readEnd(), received.data(), received.size());
            ok = count == data.size();
        } else {
            ok = posixio::readAll(pipe.readEnd(), received, -1);
        }
        peer.join();
        break;
    }
    case WriteAllFullPipe:
    case WriteAllLargerThanPipe: {
        if (call == WriteAllFullPipe) {
            QByteArray before;
            // This check has to come before the thread starts, as it may return from the test.
            QVERIFY(fill(pipe.writeEnd(), before));
            expected = before + data;
        }
        std::thread peer([&] {
            interrupt(self, 20);
            int pieces = 0;
            // Each read brings at most 4096 bytes, so the 1 MiB case takes at least 256 pieces and
            // sends at least 32 more signals. They hit the writer after part of its data has gone,
            // where the first 20 find it stuck at a full pipe.
            received = drain(pipe.readEnd(), 4096, [&] {
                if (++pieces % 8 == 0)
                    interrupt(self, 1);
            });
        });
        ok = posixio::writeAll(pipe.writeEnd(), data);
        // The peer drains until end of file, so without this close the join would never return.
        pipe.closeWrite();
        peer.join();
        break;
    }
    case OpenFifo: {
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        std::thread peer([&] {
            // Opening a FIFO for writing blocks until someone opens it for reading. The peer holds
            // that back until its signals are sent, so they reach safeOpen while it waits.
            interrupt(self, 20);
            const int fd = ::open(fifo.constData(), O_RDONLY | O_CLOEXEC);
            received = drain(fd, 4096);
            ::close(fd);
        });
        int fd = posixio::safeOpen(fifo.constData(), O_WRONLY);
        ok = fd != -1 && posixio::writeAll(fd, data);
        // On failure, a writer of our own releases the peer from its open.
        while (fd == -1 && errno == EINTR)
            fd = ::open(fifo.constData(), O_WRONLY | O_CLOEXEC);
        if (fd != -1)
            ::close(fd);
        peer.join();
        break;
    }
    }

    QVERIFY(g_signals > 0);
    QVERIFY2(ok, qPrintable(QStringLiteral("count %1, %2").arg(count).arg(QString::fromLocal8Bit(strerror(errno)))));
    QCOMPARE(received.size(), expected.size());
    QVERIFY(received == expected);
}

void TestPosixIo::readFullyCollectsShortReads_data()
{
    QTest::addColumn<int>("available");  // bytes the writer sends before closing
    QTest::addColumn<int>("piece");
    QTest::addColumn<int>("asked");

    QTest::newRow("exactly what is asked, 1-byte pieces") << 300 << 1 << 300;
    QTest::newRow("exactly what is asked, 7-byte pieces") << 5000 << 7 << 5000;
    // The request ends inside a piece: 307 pieces of 13 are 3991 bytes, so 9 bytes of the next one
    // are taken and its other 4 must remain, with all that follows, for the drain.
    QTest::newRow("more than asked stays in the pipe") << 5000 << 13 << 4000;
    QTest::newRow("end of file before the size: the short count") << 999 << 10 << 5000;
    QTest::newRow("nothing at all: 0") << 0 << 10 << 100;
}

void TestPosixIo::readFullyCollectsShortReads()
{
    QFETCH(int, available);
    QFETCH(int, piece);
    QFETCH(int, asked);

    Pipe pipe;
    QVERIFY(pipe.ok);
    const QByteArray data = pattern(available);
    std::atomic<bool> fed{false};
    std::thread writer([&] {
        fed = feed(pipe.writeEnd(), data, piece);
        // Without this close, the rows that ask for more than is sent would wait forever for the
        // rest.
        pipe.closeWrite();
    });
    QByteArray buffer(asked, Qt::Uninitialized);
    const qint64 count = posixio::readFully(pipe.readEnd(), buffer.data(), asked);
    // Whatever readFully left must still be in the pipe, in order.
    const QByteArray rest = drain(pipe.readEnd(), 4096);
    writer.join();

    // The writer's outcome is checked only here, after the join, since a check that fails earlier
    // would leave the thread unjoined.
    QVERIFY(fed);
    const int expected = qMin(asked, available);
    QCOMPARE(count, qint64(expected));
    QVERIFY(buffer.left(expected) == data.left(expected));
    QVERIFY(rest == data.mid(expected));
}

void TestPosixIo::readAllHonoursItsBound_data()
{
    QTest::addColumn<int>("available");
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<bool>("truncated");

    QTest::newRow("no bound") << 200000 << qint64(-1) << false;
    QTest::newRow("empty, bound 0") << 0 << qint64(0) << false;
    QTest::newRow("one byte, bound 0") << 1 << qint64(0) << true;
    // This row and the next differ by one byte. They can be told apart only by looking past the
    // bound: end of file there means complete, one more byte means truncated.
    QTest::newRow("exactly at the bound") << 100 << qint64(100) << false;
    QTest::newRow("bound + 1") << 101 << qint64(100) << true;
    QTest::newRow("far past the bound") << 5000 << qint64(100) << true;
    QTest::newRow("below the bound") << 99 << qint64(100) << false;
    // Around the size of the internal buffer, where the bound spans reads.
    QTest::newRow("exactly at a bound of 64 KiB") << 65536 << qint64(65536) << false;
    QTest::newRow("64 KiB + 1 over a bound of 64 KiB") << 65537 << qint64(65536) << true;
    QTest::newRow("at a bound past 64 KiB") << 100000 << qint64(100000) << false;
    QTest::newRow("one past a bound past 64 KiB") << 100001 << qint64(100000) << true;
}

void TestPosixIo::readAllHonoursItsBound()
{
    QFETCH(int, available);
    QFETCH(qint64, bound);
    QFETCH(bool, truncated);

    Pipe pipe;
    QVERIFY(pipe.ok);
    const QByteArray data = pattern(available);
    std::atomic<bool> fed{false};
    std::thread writer([&] {
        // Pieces of 997 bytes do not line up with the bounds. 65 of them are 64805 bytes, so a
        // bound of 65536 falls inside the 66th.
        fed = feed(pipe.writeEnd(), data, 997);
        pipe.closeWrite();
    });
    QByteArray out;
    // Starts as the opposite of what is expected, so the row fails if readAll leaves the flag
    // unset, whether true or false is due.
    bool wasTruncated = !truncated;
    const bool ok = posixio::readAll(pipe.readEnd(), out, bound, &wasTruncated);
    // Lets a writer blocked on a full pipe finish after a truncated read.
    drain(pipe.readEnd(), 4096);
    writer.join();

    QVERIFY(fed);
    QVERIFY(ok);
    QCOMPARE(wasTruncated, truncated);
    const int expected = bound < 0 ? available : int(qMin(qint64(available), bound));
    QCOMPARE(out.size(), expected);
    QVERIFY(out == data.left(expected));
}

void TestPosixIo::readAllBoundCountsOnlyWhatItAppends()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("data")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write("0123456789"), qint64(10));
    file.close();

    const int fd = posixio::safeOpen(QFile::encodeName(file.fileName()).constData(), O_RDONLY);
    QVERIFY(fd != -1);
    QByteArray out = "already here, longer than the bound:";
    bool truncated = false;
    // The text already in out is longer than 4 bytes. A bound applied to the total size would
    // append nothing, while a bound on the new bytes appends 0123 and reports the remaining six as
    // cut off.
    const bool ok = posixio::readAll(fd, out, 4, &truncated);
    posixio::safeClose(fd);

    QVERIFY(ok);
    QVERIFY(truncated);
    QCOMPARE(out, QByteArray("already here, longer than the bound:0123"));
}

void TestPosixIo::writeCutShortByFileSizeLimitFails()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("big")));
    const int fd = posixio::safeOpen(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(fd != -1);

    bool written;
    int error;
    {
        // The first write(2) transfers 4096 bytes, the next fails with EFBIG.
        FileSizeLimit limit(4096);
        QVERIFY(limit.isActive());
        written = posixio::writeAll(fd, pattern(10000));
        // errno is saved at once, because leaving the block and closing the file may change it.
        // The checks follow outside the block, where the size limit is no longer in scope.
        error = errno;
    }
    posixio::safeClose(fd);

    QVERIFY(!written);
    QCOMPARE(error, EFBIG);
    QCOMPARE(QFileInfo(QFile::decodeName(path)).size(), qint64(4096));
}

void TestPosixIo::writeToFullDeviceFails()
{
    // Every write to this device fails with ENOSPC, which gives the error of a full disk without
    // filling one.
    const int fd = posixio::safeOpen("/dev/full", O_WRONLY);
    if (fd == -1)
        QSKIP("no /dev/full");
    const bool written = posixio::writeAll(fd, QByteArray("version text"));
    const int error = errno;
    posixio::safeClose(fd);

    QVERIFY(!written);
    QCOMPARE(error, ENOSPC);
}

void TestPosixIo::openAddsCloseOnExec_data()
{
    QTest::addColumn<bool>("relative");  // safeOpenAt with a directory descriptor
    QTest::addColumn<int>("flags");

    QTest::newRow("safeOpen, read") << false << int(O_RDONLY);
    QTest::newRow("safeOpen, create") << false << int(O_WRONLY | O_CREAT);
    QTest::newRow("safeOpenAt, read") << true << int(O_RDONLY);
    QTest::newRow("safeOpenAt, create") << true << int(O_WRONLY | O_CREAT);
}

void TestPosixIo::openAddsCloseOnExec()
{
    QFETCH(bool, relative);
    QFETCH(int, flags);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The file exists before any open, so the read rows find it and the rows with O_CREAT open it
    // as it is.
    QFile existing(dir.filePath(QStringLiteral("file")));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.close();

    int fd;
    if (relative) {
        const int dirFd = posixio::safeOpen(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(dirFd != -1);
        QVERIFY(hasCloseOnExec(dirFd));
        fd = posixio::safeOpenAt(dirFd, "file", flags, 0600);
        posixio::safeClose(dirFd);
    } else {
        fd = posixio::safeOpen(QFile::encodeName(existing.fileName()).constData(), flags, 0600);
    }
    QVERIFY(fd != -1);
    // The flag is read while the descriptor is open but judged after the close, so a failed check
    // leaks nothing.
    const bool closeOnExec = hasCloseOnExec(fd);
    posixio::safeClose(fd);
    QVERIFY(closeOnExec);
}

void TestPosixIo::syncDirectory_data()
{
    QTest::addColumn<QString>("name");  // inside a temporary directory; "." is the directory
    QTest::addColumn<bool>("synced");
    QTest::addColumn<int>("error");

    QTest::newRow("existing directory") << QStringLiteral(".") << true << 0;
    QTest::newRow("missing directory") << QStringLiteral("missing") << false << int(ENOENT);
    QTest::newRow("a file, not a directory") << QStringLiteral("file") << false << int(ENOTDIR);
}

void TestPosixIo::syncDirectory()
{
    QFETCH(QString, name);
    QFETCH(bool, synced);
    QFETCH(int, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    // Cleared so that an error left over from the preparation cannot pass for the expected one.
    // errno is compared only after a failure, since a successful call may leave anything in it.
    errno = 0;
    QCOMPARE(posixio::syncDirectory(QFile::encodeName(dir.filePath(name)).constData()), synced);
    if (!synced)
        QCOMPARE(errno, error);
}

enum Before { Nothing, OldFile, LinkToOutsideFile, Directory };
Q_DECLARE_METATYPE(Before)

void TestPosixIo::replaceFileAt_data()
{
    QTest::addColumn<Before>("before");  // what is at the name before
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("result");

    QTest::newRow("new file") << Nothing << 100 << 0600 << 0;
    QTest::newRow("old file replaced") << OldFile << 100 << 0600 << 0;
    QTest::newRow("empty data") << OldFile << 0 << 0600 << 0;
    QTest::newRow("larger than one write") << OldFile << (3 << 20) << 0600 << 0;
    // The umask of the test is 077: the mode must still be exact.
    QTest::newRow("readable by all despite the umask") << OldFile << 10 << 0644 << 0;
    QTest::newRow("read-only mode") << Nothing << 10 << 0400 << 0;
    QTest::newRow("a link at the name is replaced, not written through") << LinkToOutsideFile << 100 << 0600 << 0;
    // rename(2) refuses to put a file over a directory. By then the new data may already be in a
    // temporary file, so this row also shows that none is left behind.
    QTest::newRow("a directory at the name: refused") << Directory << 100 << 0600 << int(EISDIR);
}

void TestPosixIo::replaceFileAt()
{
    QFETCH(Before, before);
    QFETCH(int, size);
    QFETCH(int, mode);
    QFETCH(int, result);

    QTemporaryDir dir;
    QTemporaryDir outside;
    QVERIFY(dir.isValid() && outside.isValid());
    const QString path = dir.filePath(QStringLiteral("state"));
    const QString outsideFile = outside.filePath(QStringLiteral("other"));
    // Made in every row, not only for the link, so that the check that it is unchanged needs no
    // condition.
    QVERIFY(DeviceTree::writeFile(outsideFile, "not to be touched"));
    switch (before) {
    case Nothing:
        break;
    case OldFile:
        QVERIFY(DeviceTree::writeFile(path, "old content"));
        break;
    case LinkToOutsideFile:
        QVERIFY(QFile::link(outsideFile, path));
        break;
    case Directory:
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("state")));
        break;
    }
    const QByteArray data = pattern(size);

    // Set after the preparation, so only the routine under test works with it. A file created with
    // 0644 under this mask would get 0644 & ~077 = 0600, so the exact mode has to be set
    // explicitly.
    ScopedUmask mask(077);
    posixio::ScopedFd dirFd(openDirectory(dir.path()));
    QVERIFY(dirFd.isOpen());
    posixio::ReplaceOptions options;
    options.mode = mode_t(mode);
    struct stat written = {};
    QCOMPARE(posixio::replaceFileAt(dirFd.get(), "state", data.constData(), size_t(data.size()), options, &written),
             result);

    // Holds for success and refusal alike: the name itself and no temporary file beside it.
    QCOMPARE(namesIn(dir.path()), QStringList{QStringLiteral("state")});
    QCOMPARE(contentOf(outsideFile), QByteArray("not to be touched"));
    if (result != 0)
        return;
    struct stat st = {};
    // lstat does not follow links. With stat, a link left at the name would pass as the regular
    // file it points to.
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(int(st.st_mode & 07777), mode);
    // Inode and device together identify a file, so the caller was told about the very file that
    // now has the name.
    QCOMPARE(st.st_ino, written.st_ino);
    QCOMPARE(st.st_dev, written.st_dev);
    QVERIFY(contentOf(path) == data);
}

void TestPosixIo::replaceGivesTheOwner()
{
    if (::geteuid() != 0)
        QSKIP("only a privileged process can give a file away");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    posixio::ScopedFd dirFd(openDirectory(dir.path()));
    QVERIFY(dirFd.isOpen());
    posixio::ReplaceOptions options;
    // Owner and group differ from each other and from root, so neither a swap of the two nor a
    // skipped change goes unnoticed.
    options.owner = 1;
    options.group = 2;
    options.mode = 0640;
    options.ownerBestEffort = false;
    QCOMPARE(posixio::replaceFileAt(dirFd.get(), "state", "x", 1, options), 0);
    struct stat st = {};
    QCOMPARE(::lstat(QFile::encodeName(dir.filePath(QStringLiteral("state"))).constData(), &st), 0);
    QCOMPARE(st.st_uid, uid_t(1));
    QCOMPARE(st.st_gid, gid_t(2));
    QCOMPARE(int(st.st_mode & 07777), 0640);
}

void TestPosixIo::replaceFailsWholeAtEveryByte()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("state"));
    QVERIFY(DeviceTree::writeFile(path, "old content"));
    posixio::ScopedFd dirFd(openDirectory(dir.path()));
    QVERIFY(dirFd.isOpen());
    const QByteArray data = pattern(300);

    // The disk fills up after every possible number of bytes.
    for (int room = 0; room < data.size(); ++room) {
        int result;
        {
            // The braces matter: with parentheses, this line would declare a function that takes
            // an rlim_t named room, and no limit would be set.
            FileSizeLimit limit{rlim_t(room)};
            QVERIFY(limit.isActive());
            result = posixio::replaceFileAt(dirFd.get(), "state", data.constData(), size_t(data.size()));
        }
        QVERIFY2(result == EFBIG, qPrintable(QStringLiteral("room %1: %2").arg(room).arg(result)));
        QCOMPARE(contentOf(path), QByteArray("old content"));
        QCOMPARE(namesIn(dir.path()), QStringList{QStringLiteral("state")});
    }
    FileSizeLimit limit{rlim_t(data.size())};
    QCOMPARE(posixio::replaceFileAt(dirFd.get(), "state", data.constData(), size_t(data.size())), 0);
    QVERIFY(contentOf(path) == data);
}

// Kept apart from the returned error, because the two are independent: a failed directory sync
// returns EIO although the new file is already in place.
enum Expect { OldKept, NewInPlace };
Q_DECLARE_METATYPE(Expect)

namespace {

// In a table of calls: the rename over the name, whichever call glibc makes
// for it (no system call has this number).
const long ANY_RENAME = -1;

// renameat where the kernel has it; aarch64 has only renameat2, which glibc
// then uses for renameat(2) too.
std::vector<long> renameCalls()
{
    // All candidates are returned, so the rename fails whichever of them the C library uses.
    std::vector<long> calls;
#ifdef SYS_renameat
    calls.push_back(long(SYS_renameat));
#endif
    calls.push_back(long(SYS_renameat2));
    return calls;
}

} // namespace

void TestPosixIo::replaceUnderFault_data()
{
    QTest::addColumn<long>("call");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("durable");
    QTest::addColumn<bool>("ownerBestEffort");
    QTest::addColumn<int>("result");
    QTest::addColumn<Expect>("expect");

    QTest::newRow("durable: data sync fails") << long(SYS_fdatasync) << int(EIO) << true << true << int(EIO) << OldKept;
    // The call is set to fail, yet success is expected: without durable, its failure must not
    // reach the caller.
    QTest::newRow("not durable: no data sync") << long(SYS_fdatasync) << int(EIO) << false << true << 0 << NewInPlace;
    // The rename is done by then: the new file is in place, but the caller
    // learns that it may not survive a power cut.
    QTest::newRow("durable: directory sync fails") << long(SYS_fsync) << int(EIO) << true << true << int(EIO)
                                                   << NewInPlace;
    QTest::newRow("not durable: no directory sync") << long(SYS_fsync) << int(EIO) << false << true << 0 << NewInPlace;
    QTest::newRow("write fails") << long(SYS_write) << int(ENOSPC) << true << true << int(ENOSPC) << OldKept;
    QTest::newRow("close reports a write-back error") << long(SYS_close) << int(EIO) << false << true << int(EIO)
                                                      << OldKept;
    QTest::newRow("mode cannot be set") << long(SYS_fchmod) << int(EPERM) << true << true << int(EPERM) << OldKept;
    QTest::newRow("rename fails") << ANY_RENAME << int(EXDEV) << true << true << int(EXDEV) << OldKept;
    // This row and the next inject the same refusal. Only ownerBestEffort decides whether it is
    // passed over or stops the replacement.
    QTest::newRow("owner refused, wished for: replaced all the same") << long(SYS_fchown) << int(EPERM) << true << true
                                                                       << 0 << NewInPlace;
    QTest::newRow("owner refused, required: not replaced") << long(SYS_fchown) << int(EPERM) << true << false
                                                            << int(EPERM) << OldKept;
}

void TestPosixIo::replaceUnderFault()
{
    QFETCH(long, call);
    QFETCH(int, error);
    QFETCH(bool, durable);
    QFETCH(bool, ownerBestEffort);
    QFETCH(int, result);
    QFETCH(Expect, expect);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("state"));
    QVERIFY(DeviceTree::writeFile(path, "old content"));
    posixio::ScopedFd dirFd(openDirectory(dir.path()));
    QVERIFY(dirFd.isOpen());
    const QByteArray data("new content");
    posixio::ReplaceOptions options;
    options.durable = durable;
    options.ownerBestEffort = ownerBestEffort;
    // An owner other than the current user, so that a change is really asked for: root takes 1,
    // user 1000 takes 1001. An unprivileged process is refused this even without a fault, which
    // the other rows tolerate because they set ownerBestEffort.
    options.owner = ::getuid() == 0 ? 1 : ::getuid() + 1;

    std::vector<Injection> faults;
    if (call == ANY_RENAME) {
        for (long renameCall : renameCalls())
            faults.push_back({renameCall, error});
    } else {
        faults.push_back({call, error});
    }
    // The replacement happens in the child, but on the same directory, so the checks below see its
    // effect on disk.
    const int got = runWithFaults(faults, [&] {
        return posixio::replaceFileAt(dirFd.get(), "state", data.constData(), size_t(data.size()), options);
    });

    QCOMPARE(got, result);
    QCOMPARE(namesIn(dir.path()), QStringList{QStringLiteral("state")});
    QCOMPARE(contentOf(path), expect == OldKept ? QByteArray("old content") : data);
}

void TestPosixIo::replaceCompletesAfterSignals()
{
    InterruptingAlarm alarm;
    QVERIFY(alarm.isInstalled());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    posixio::ScopedFd dirFd(openDirectory(dir.path()));
    QVERIFY(dirFd.isOpen());
    // 16 MiB per round, so that each replacement lasts long enough for signals to arrive during
    // its system calls.
    const QByteArray data = pattern(16 << 20);
    const pthread_t self = ::pthread_self();
    std::atomic<bool> done{false};
    std::thread peer([&] {
        while (!done)
            interrupt(self, 1);
    });
    // Errors of all five rounds are merged with OR, so one failure is enough to make this
    // non-zero. Checking inside the loop could leave the test with the peer still running.
    int results = 0;
    for (int round = 0; round < 5; ++round)
        results |= posixio::replaceFileAt(dirFd.get(), "state", data.constData(), size_t(data.size()));
    // The peer sends signals until it sees this, so it must be set before the join.
    done = true;
    peer.join();

    QVERIFY(g_signals > 0);
    QCOMPARE(results, 0);
    QVERIFY(contentOf(dir.filePath(QStringLiteral("state"))) == data);
    QCOMPARE(namesIn(dir.path()), QStringList{QStringLiteral("state")});
}

void TestPosixIo::createTempAt_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("inMissingDir");
    QTest::addColumn<int>("error");

    QTest::newRow("beside a file") << QStringLiteral("state.tmp.") << false << 0;
    QTest::newRow("hidden") << QStringLiteral(".log.") << false << 0;
    QTest::newRow("no directory") << QStringLiteral("state.tmp.") << true << int(ENOENT);
}

void TestPosixIo::createTempAt()
{
    QFETCH(QString, prefix);
    QFETCH(bool, inMissingDir);
    QFETCH(int, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // With the directory gone, the open below fails, and the calls get AT_FDCWD with the full path
    // in front of the prefix instead. The missing directory is then met by createTempAt itself.
    if (inMissingDir)
        QVERIFY(QDir(dir.path()).rmdir(dir.path()));
    const std::string prefixBytes = QFile::encodeName(prefix).toStdString();
    std::string first;
    std::string second;
    // An O_PATH descriptor cannot be read or synced; it serves only as the starting point for
    // calls that take a directory descriptor. createTempAt has to manage with that.
    posixio::ScopedFd dirFd(posixio::safeOpen(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_PATH));
    const int dirArg = dirFd.isOpen() ? dirFd.get() : AT_FDCWD;
    const std::string inDir = dirFd.isOpen() ? std::string() : QFile::encodeName(dir.path() + QLatin1Char('/')).toStdString();
    ScopedUmask mask(022);
    const int fd1 = posixio::createTempAt(dirArg, inDir + prefixBytes, 0640, &first);
    const int fd2 = posixio::createTempAt(dirArg, inDir + prefixBytes, 0640, &second);
    // createTempAt reports an error as a negative errno value, -2 for ENOENT for instance. Any
    // such value becomes -1, the mark of an empty ScopedFd.
    posixio::ScopedFd one(fd1 < 0 ? -1 : fd1);
    posixio::ScopedFd two(fd2 < 0 ? -1 : fd2);
    if (error != 0) {
        QCOMPARE(fd1, -error);
        QCOMPARE(fd2, -error);
        return;
    }
    QVERIFY(one.isOpen() && two.isOpen());
    QVERIFY(first != second);
    QVERIFY(hasCloseOnExec(one.get()));
    for (const std::string& name : {first, second}) {
        const QString created = QString::fromStdString(name);
        // The prefix is escaped because its dots would match any character. The anchors also show
        // that the returned name holds no directory part.
        QVERIFY2(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(prefix)
                                    + QStringLiteral("[A-Za-z0-9]{6}$"))
                         .match(created)
                         .hasMatch(),
                 qPrintable(created));
    }
    struct stat st = {};
    QCOMPARE(::fstat(one.get(), &st), 0);
    // 0640 & ~022 is still 0640, so this mask takes nothing away, and the check does not tell a
    // mode given at creation from one set afterwards.
    QCOMPARE(int(st.st_mode & 07777), 0640);
    QVERIFY(posixio::writeAll(one.get(), QByteArray("x")));
    QCOMPARE(namesIn(dir.path()).size(), 2);
}

// Direct injects nothing and uses the real renameat2. The others make that call fail, which forces
// the replacement way of link and unlink; the last one also stops its second step.
enum RenamePath { Direct, FallbackEinval, FallbackEnosys, FallbackUnlinkRefused };
Q_DECLARE_METATYPE(RenamePath)

void TestPosixIo::renameNoReplaceAt_data()
{
    QTest::addColumn<RenamePath>("path");
    QTest::addColumn<bool>("targetExists");
    QTest::addColumn<int>("result");

    QTest::newRow("free name") << Direct << false << 0;
    QTest::newRow("taken name") << Direct << true << int(EEXIST);
    QTest::newRow("file system without the flag, free name") << FallbackEinval << false << 0;
    QTest::newRow("file system without the flag, taken name") << FallbackEinval << true << int(EEXIST);
    QTest::newRow("kernel without the call, free name") << FallbackEnosys << false << 0;
    QTest::newRow("kernel without the call, taken name") << FallbackEnosys << true << int(EEXIST);
    // The old name cannot go (a sticky directory, say): the new one is taken
    // back, so the file keeps exactly one name.
    QTest::newRow("fallback, old name cannot be removed") << FallbackUnlinkRefused << false << int(EPERM);
}

void TestPosixIo::renameNoReplaceAt()
{
    QFETCH(RenamePath, path);
    QFETCH(bool, targetExists);
    QFETCH(int, result);

    QTemporaryDir from;
    QTemporaryDir to;
    QVERIFY(from.isValid() && to.isValid());
    QFile moved(from.filePath(QStringLiteral("log")));
    QVERIFY(moved.open(QIODevice::WriteOnly) && moved.write("moved") > 0);
    moved.close();
    if (targetExists) {
        QFile taken(to.filePath(QStringLiteral("log.1")));
        QVERIFY(taken.open(QIODevice::WriteOnly) && taken.write("taken") > 0);
    }
    posixio::ScopedFd fromFd(posixio::safeOpen(QFile::encodeName(from.path()).constData(), O_RDONLY | O_DIRECTORY));
    posixio::ScopedFd toFd(posixio::safeOpen(QFile::encodeName(to.path()).constData(), O_RDONLY | O_DIRECTORY));
    QVERIFY(fromFd.isOpen() && toFd.isOpen());

    // For Direct the list stays empty and the filter allows every call.
    std::vector<Injection> faults;
    if (path == FallbackEinval || path == FallbackUnlinkRefused)
        faults.push_back({long(SYS_renameat2), EINVAL});
    if (path == FallbackEnosys)
        faults.push_back({long(SYS_renameat2), ENOSYS});
    // Bound to the source directory, so removing the old name fails while removing the new one
    // from the target directory still works. Taking the new name back depends on that.
    if (path == FallbackUnlinkRefused)
        faults.push_back({long(SYS_unlinkat), EPERM, fromFd.get()});
    const int got = runWithFaults(faults, [&] {
        return posixio::renameNoReplaceAt(fromFd.get(), "log", toFd.get(), "log.1");
    });

    QCOMPARE(got, result);
    if (result == 0) {
        // An empty source directory shows that the file was moved and not merely given a second
        // name.
        QCOMPARE(namesIn(from.path()), QStringList());
        QCOMPARE(contentOf(to.filePath(QStringLiteral("log.1"))), QByteArray("moved"));
    } else {
        // After any failure the file must still be under its old name, and the target directory
        // must be as before: empty, or with the other file's content unchanged.
        QCOMPARE(contentOf(from.filePath(QStringLiteral("log"))), QByteArray("moved"));
        QCOMPARE(namesIn(to.path()), targetExists ? QStringList{QStringLiteral("log.1")} : QStringList());
        if (targetExists)
            QCOMPARE(contentOf(to.filePath(QStringLiteral("log.1"))), QByteArray("taken"));
    }
}

QTEST_GUILESS_MAIN(TestPosixIo)
#include "tst_posixio.moc"
