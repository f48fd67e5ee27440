#ifndef COSTMETER_H
#define COSTMETER_H

#include <QElapsedTimer>

#include <sys/resource.h>

// Wall time and CPU time of a stretch of this process's work. Child CPU
// counts once a child has been waited for, grandchildren once their parent
// waited for them: a loop of ps runs, or a shell running them, is complete
// as soon as it returns.
class CostMeter
{
public:
    struct Cost
    {
        double wallMs = 0;
        double selfCpuMs = 0;
        // The part of selfCpuMs spent in the kernel on this process's behalf.
        double selfSystemMs = 0;
        double childrenCpuMs = 0;

        double cpuMs() const { return selfCpuMs + childrenCpuMs; }
    };

    CostMeter();

    void restart();
    Cost elapsed() const;

private:
    QElapsedTimer m_wall;
    struct rusage m_self;
    struct rusage m_children;
};

#endif
