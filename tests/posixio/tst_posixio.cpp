// The system-call layer under the conditions it exists for: signals that
// interrupt blocking calls (a handler without SA_RESTART), pipes that hand
// data over in small pieces, writes cut short by the file size limit, a full
// device, and descriptors that must not leak into child processes.

#include "filesizelimit.h"
#include "posixio.h"

#include <QTemporaryDir>
#include <QtTest>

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

volatile sig_atomic_t g_signals = 0;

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
        action.sa_flags = 0;
        m_installed = ::sigaction(SIGALRM, &action, &m_old) == 0;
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
    void closeEnd(int i)
    {
        if (fds[i] != -1)
            ::close(fds[i]);
        fds[i] = -1;
    }

    int fds[2] = {-1, -1};
    bool ok = false;
};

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
    for (int done = 0; done < data.size(); done += piece) {
        const int n = qMin(piece, data.size() - done);
        if (::write(fd, data.constData() + done, size_t(n)) != n)
            return false;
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
        if (n <= 0)
            return all;
        all.append(buffer.data(), int(n));
        if (betweenPieces)
            betweenPieces();
    }
}

// Fills a pipe until the next write would block.
bool fill(int fd, QByteArray& written)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1)
        return false;
    const QByteArray chunk = pattern(4096);
    for (;;) {
        const ssize_t n = ::write(fd, chunk.constData(), size_t(chunk.size()));
        if (n == -1)
            break;
        written.append(chunk.constData(), int(n));
    }
    const bool full = errno == EAGAIN;
    return ::fcntl(fd, F_SETFL, flags) == 0 && full;
}

// Sends SIGALRM to thread target a number of times, a little apart, while
// target is (very likely) blocked in the call under test.
void interrupt(pthread_t target, int times)
{
    for (int i = 0; i < times; ++i) {
        ::pthread_kill(target, SIGALRM);
        pause(2);
    }
}

bool hasCloseOnExec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    return flags != -1 && (flags & FD_CLOEXEC);
}

} // namespace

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
};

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
    const QByteArray data = pattern(call == WriteAllLargerThanPipe ? 1 << 20 : 1000);

    QByteArray expected = data;
    QByteArray received;
    bool ok = false;
    qint64 count = -1;
    switch (call) {
    case ReadFullyEmptyPipe:
    case ReadAllEmptyPipe: {
        std::thread peer([&] {
            interrupt(self, 20);
            feed(pipe.writeEnd(), data, int(data.size()));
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
            QVERIFY(fill(pipe.writeEnd(), before));
            expected = before + data;
        }
        std::thread peer([&] {
            interrupt(self, 20);
            int pieces = 0;
            received = drain(pipe.readEnd(), 4096, [&] {
                if (++pieces % 8 == 0)
                    interrupt(self, 1);
            });
        });
        ok = posixio::writeAll(pipe.writeEnd(), data);
        pipe.closeWrite();
        peer.join();
        break;
    }
    case OpenFifo: {
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        std::thread peer([&] {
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
        pipe.closeWrite();
    });
    QByteArray buffer(asked, Qt::Uninitialized);
    const qint64 count = posixio::readFully(pipe.readEnd(), buffer.data(), asked);
    // Whatever readFully left must still be in the pipe, in order.
    const QByteArray rest = drain(pipe.readEnd(), 4096);
    writer.join();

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
        fed = feed(pipe.writeEnd(), data, 997);
        pipe.closeWrite();
    });
    QByteArray out;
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
        error = errno;
    }
    posixio::safeClose(fd);

    QVERIFY(!written);
    QCOMPARE(error, EFBIG);
    QCOMPARE(QFileInfo(QFile::decodeName(path)).size(), qint64(4096));
}

void TestPosixIo::writeToFullDeviceFails()
{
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

    errno = 0;
    QCOMPARE(posixio::syncDirectory(QFile::encodeName(dir.filePath(name)).constData()), synced);
    if (!synced)
        QCOMPARE(errno, error);
}

QTEST_GUILESS_MAIN(TestPosixIo)
#include "tst_posixio.moc"
