/*
 * Ranks a report's findings into one exit status: an unknown name or service state comes before a
 * stopped service, and that before a program's problem.
 */
#include "statusreport.h"

bool ProgramStatus::isProblem() const
{
    return stale || state == Failed || state == ProbeError || state == Invalid;
}

CtlExit StatusReport::exitStatus() const
{
    if (!unknownNames.isEmpty() || service == Unknown)
        return CtlExit::Unknown;
    if (service == NotRunning)
        return CtlExit::NotRunning;
    for (const ProgramStatus& program : programs) {
        if (program.isProblem())
            return CtlExit::NotRunning;
    }
    return CtlExit::Ok;
}
