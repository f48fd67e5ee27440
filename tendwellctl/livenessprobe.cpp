#include "livenessprobe.h"

#include <processprobe.h>

const char LivenessProbe::GUI_PROGRAM[] = "zivudedav";

bool LivenessProbe::isRunning(const QString& pid, const QString& searchText)
{
    return ProcessProbe::psOutput(pid).contains(searchText);
}
