#include "watcherstate.h"

#include "checkverdict.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <cerrno>
#include <sys/stat.h>

bool WatcherState::load(const QString& path, QMap<QString, Times>& sections, QString& errorString)
{
    sections.clear();
    errorString.clear();
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        errorString = qt_error_string(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        errorString = QStringLiteral("Not a regular file");
        return false;
    }
    if (st.st_size > MAX_BYTES) {
        errorString = QStringLiteral("Larger than %1 bytes").arg(MAX_BYTES);
        return false;
    }
    if (!QFileInfo(path).isReadable()) {
        errorString = qt_error_string(EACCES);
        return false;
    }
    // QSettings writes nothing back as long as nothing is set; it decodes
    // section names the way the service's QSettings encoded them.
    const QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        errorString = QStringLiteral("Not a valid INI file");
        return false;
    }
    for (const QString& group : settings.childGroups()) {
        Times times;
        times.lastCheckText = settings.value(group + QStringLiteral("/lastCheckDt")).toString();
        times.lastErrorText = settings.value(group + QStringLiteral("/lastErrorDt")).toString();
        times.lastCheck = CheckVerdict::parseTime(times.lastCheckText);
        times.lastError = CheckVerdict::parseTime(times.lastErrorText);
        sections.insert(group, times);
    }
    return true;
}
