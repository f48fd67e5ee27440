#ifndef FINISHESSOON_H
#define FINISHESSOON_H

#include <QFile>
#include <QString>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <thread>
#include <unistd.h>

// Runs call on a thread and waits a while for it. When it hangs, opens the
// other end of fifo, so that a call blocked in open(2) returns, and fails.
inline bool finishesSoon(const std::function<bool()>& call, const QString& fifo, bool* result)
{
    std::packaged_task<bool()> task(call);
    std::future<bool> done = task.get_future();
    std::thread worker(std::move(task));
    const bool inTime = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!inTime) {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        done.wait();
        if (fd != -1)
            ::close(fd);
    }
    worker.join();
    *result = done.get();
    return inTime;
}

#endif // FINISHESSOON_H
