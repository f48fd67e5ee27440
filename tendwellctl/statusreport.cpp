#include "statusreport.h"

int StatusReport::exitStatus() const
{
    if (!serviceRunning)
        return 3;
    for (const ProgramStatus& program : programs) {
        if (program.verdict == CheckVerdict::Failed)
            return 3;
    }
    return 0;
}
