/*
 * Measures wall and CPU time as the difference between two readings: restart() stores the starting
 * one, elapsed() takes another and leaves the first in place.
 */
#include "costmeter.h"

namespace {

double ms(const struct timeval& t)
{
    return t.tv_sec * 1e3 + t.tv_usec / 1e3;
}

double cpuMs(const struct rusage& usage)
{
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

} // namespace

CostMeter::CostMeter()
{
    restart();
}

void CostMeter::restart()
{
    ::getrusage(RUSAGE_SELF, &m_self);
    ::getrusage(RUSAGE_CHILDREN, &m_children);
    m_wall.start();
}

CostMeter::Cost CostMeter::elapsed() const
{
    Cost cost;
    cost.wallMs = m_wall.nsecsElapsed() / 1e6;
    struct rusage self;
    struct rusage children;
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    // getrusage totals run from process start, so the stored reading is subtracted: 350 ms now and
    // 200 ms then give 150.
    cost.selfCpuMs = cpuMs(self) - cpuMs(m_self);
    cost.selfSystemMs = ms(self.ru_stime) - ms(m_self.ru_stime);
    cost.childrenCpuMs = cpuMs(children) - cpuMs(m_children);
    return cost;
}
