#include "livenessprobe.h"

#include <pidfile.h>
#include <processprobe.h>

bool LivenessProbe::isRunning(const QString& pid, const QString& searchText)
{
    // The service's own test: ps asked about the number the text stands
    // for, and a zombie counts as gone.
    return ProcessProbe::isRunning(PidFile::pidNumber(pid), searchText);
}
