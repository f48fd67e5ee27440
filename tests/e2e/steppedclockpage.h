#ifndef STEPPEDCLOCKPAGE_H
#define STEPPEDCLOCKPAGE_H

#include <atomic>
#include <cstdint>

// The page a test shares with the stepped clock preloaded into the service
// (steppedclock.cpp): the test moves the clock, the service says how long it
// means to wait. Both map the same small file of the test's tree.
struct SteppedClockPage
{
    // Environment variables the preloaded clock reads.
    static constexpr const char* PAGE_VARIABLE = "TENDWELL_STEPPED_CLOCK";
    // Set for the service alone; the clock takes it out of the environment,
    // so that only the service, not its children, reports its waits.
    static constexpr const char* REPORT_VARIABLE = "TENDWELL_STEPPED_CLOCK_REPORT";
    static constexpr std::int64_t NOT_WAITING = -1;
    static constexpr std::int64_t FOREVER = -1;

    // Fixed before the service starts: the clocks' values at elapsed 0.
    std::int64_t realtimeBaseNs;
    std::int64_t monotonicBaseNs;
    // Moved by the test only, never backwards.
    std::atomic<std::int64_t> elapsedNs;
    // Written by the service: the elapsed time at which its current blocking
    // poll began (NOT_WAITING outside one), and the elapsed time at which
    // that poll times out by itself (FOREVER when it never does). Each wait
    // writes its end, then counts itself in waits, then writes its start; a
    // reader that sees the same count before and after reading a start that
    // is not NOT_WAITING read the end of that wait.
    std::atomic<std::int64_t> waitUntilNs;
    std::atomic<std::int64_t> waits;
    std::atomic<std::int64_t> waitSinceNs;
    // Slices of a wait's real polls that found nothing ready, counted over
    // all waits. The clock standing still says nothing about a child that
    // has just ended: its end is already on its way to the poll while the
    // poll still waits. A slice that began after the test looked and found
    // nothing is what tells such a wait from a quiet one.
    std::atomic<std::int64_t> quietSlices;
};

static_assert(std::atomic<std::int64_t>::is_always_lock_free, "the page is shared between processes");

#endif
