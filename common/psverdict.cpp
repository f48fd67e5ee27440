#include "psverdict.h"

#include <QStringList>
#include <QVector>

namespace {

const char defunctMarker[] = "] <defunct>";

} // namespace

bool PsVerdict::isRunning(const QString& psOutput, const QString& name)
{
    return psOutput.contains(name) && !isDefunct(psOutput);
}

bool PsVerdict::isDefunct(const QString& psOutput)
{
    // The first line is the header; a command line of a live process could
    // hold the marker only as its own last argument, in brackets and all.
    const QVector<QStringRef> lines = psOutput.splitRef(QLatin1Char('\n'));
    for (int i = 1; i < lines.size(); ++i) {
        if (lines.at(i).trimmed().endsWith(QLatin1String(defunctMarker)))
            return true;
    }
    return false;
}
