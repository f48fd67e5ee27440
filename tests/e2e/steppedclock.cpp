// Preloaded into the service by SteppedClockService: the wall clock and the
// monotonic clock stand still until the test moves them, and a poll with a
// timeout ends when the test's clock, not the real one, reaches its end.
// A check therefore takes no time on this clock however busy the machine is,
// and each timer fires at the time the service decided. The service's
// children load it too (LD_PRELOAD is inherited), so the times the stand-in
// commands record are on the same clock.

#include "steppedclockpage.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// How often a poll looks at the test's clock while it waits.
constexpr int SLICE_MS = 2;
constexpr std::int64_t NS_PER_S = 1000000000;
constexpr std::int64_t NS_PER_MS = 1000000;

SteppedClockPage* page = nullptr;
bool reports = false;

using PollFunction = int (*)(struct pollfd*, nfds_t, int);
using PpollFunction = int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
using ClockGettimeFunction = int (*)(clockid_t, struct timespec*);

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void attach()
{
    const char* path = ::getenv(SteppedClockPage::PAGE_VARIABLE);
    if (!path)
        return;
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    void* mapped = ::mmap(nullptr, sizeof(SteppedClockPage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED)
        return;
    page = static_cast<SteppedClockPage*>(mapped);
    reports = ::getenv(SteppedClockPage::REPORT_VARIABLE) != nullptr;
    ::unsetenv(SteppedClockPage::REPORT_VARIABLE);
}

std::int64_t elapsed()
{
    return page->elapsedNs.load(std::memory_order_acquire);
}

timespec toTimespec(std::int64_t ns)
{
    return timespec{time_t(ns / NS_PER_S), long(ns % NS_PER_S)};
}

bool isWallClock(clockid_t clock)
{
    return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE;
}

bool isMonotonicClock(clockid_t clock)
{
    return clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_COARSE || clock == CLOCK_MONOTONIC_RAW;
}

// Waits as the real call would, in slices, until it returns something or the
// test's clock reaches timeoutNs after its start (never, for a negative one).
template <typename Slice>
int waitOnTestClock(std::int64_t timeoutNs, Slice slice)
{
    const std::int64_t since = elapsed();
    const std::int64_t until = timeoutNs < 0 ? SteppedClockPage::FOREVER : since + timeoutNs;
    if (reports) {
        page->waitUntilNs.store(until);
        page->waits.fetch_add(1);
        page->waitSinceNs.store(since);
    }
    int result = 0;
    for (;;) {
        result = slice();
        if (result != 0 || (until != SteppedClockPage::FOREVER && elapsed() >= until))
            break;
        if (reports)
            page->quietSlices.fetch_add(1);
    }
    if (reports)
        page->waitSinceNs.store(SteppedClockPage::NOT_WAITING);
    return result;
}

} // namespace

extern "C" {

int clock_gettime(clockid_t clock, struct timespec* now) noexcept
{
    static const ClockGettimeFunction real = next<ClockGettimeFunction>("clock_gettime");
    if (page && isWallClock(clock)) {
        *now = toTimespec(page->realtimeBaseNs + elapsed());
        return 0;
    }
    if (page && isMonotonicClock(clock)) {
        *now = toTimespec(page->monotonicBaseNs + elapsed());
        return 0;
    }
    return real(clock, now);
}

// The zone argument is obsolete and left alone.
int gettimeofday(struct timeval* __restrict now, void* __restrict) noexcept
{
    timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    now->tv_sec = wall.tv_sec;
    now->tv_usec = wall.tv_nsec / 1000;
    return 0;
}

time_t time(time_t* result) noexcept
{
    timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    if (result)
        *result = wall.tv_sec;
    return wall.tv_sec;
}

int poll(struct pollfd* fds, nfds_t count, int timeoutMs)
{
    static const PollFunction real = next<PollFunction>("poll");
    if (!page || timeoutMs == 0)
        return real(fds, count, timeoutMs);
    return waitOnTestClock(timeoutMs < 0 ? -1 : std::int64_t(timeoutMs) * NS_PER_MS,
                           [&] { return real(fds, count, SLICE_MS); });
}

int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask)
{
    static const PpollFunction real = next<PpollFunction>("ppoll");
    if (!page || (timeout && timeout->tv_sec == 0 && timeout->tv_nsec == 0))
        return real(fds, count, timeout, mask);
    const timespec slice = toTimespec(SLICE_MS * NS_PER_MS);
    return waitOnTestClock(timeout ? timeout->tv_sec * NS_PER_S + timeout->tv_nsec : -1,
                           [&] { return real(fds, count, &slice, mask); });
}

} // extern "C"
