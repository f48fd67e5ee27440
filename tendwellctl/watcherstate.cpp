#include "watcherstate.h"

#include "checkverdict.h"

#include <checkstatefile.h>
#include <checkstatesections.h>

bool WatcherState::load(const QString& path, QMap<QString, Times>& sections, QString& errorString)
{
    sections.clear();
    errorString.clear();
    // The service's own reader: the same link rule, size bound and parser
    // as its saves, so a file the service would refuse is refused here too.
    CheckStateSections content;
    if (!CheckStateFile::load(path, content, errorString))
        return false;
    for (const QString& section : content.sectionNames()) {
        Times times;
        times.lastCheckText = content.value(section, QLatin1String(CheckStateFile::LAST_CHECK_KEY)).toString();
        times.lastErrorText = content.value(section, QLatin1String(CheckStateFile::LAST_ERROR_KEY)).toString();
        times.lastCheck = CheckVerdict::parseTime(times.lastCheckText);
        times.lastError = CheckVerdict::parseTime(times.lastErrorText);
        sections.insert(section, times);
    }
    return true;
}
