/*
 * Decides whether published state may be believed, by who can write it. writers() turns the
 * configuration into the accepted owners, chain() records owner and mode of each directory from
 * "/" down, and chainTrusted() and fileTrusted() judge those records without touching the file
 * system, except for user names in their reasons. The chain is a snapshot, so it has to be taken
 * anew for each decision.
 */
#include "statetrust.h"

#include <initconfig.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The package's user, from the same setting that creates it.
#ifndef TENDWELL_SERVICE_USER
#error "TENDWELL_SERVICE_USER must name the user the package creates"
#endif

QString userName(uid_t uid)
{
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

} // namespace

constexpr char StateTrust::USER_KEY[];

QString StateTrust::Writers::describe() const
{
    if (!userKnown)
        return tr("root (the service's user %1 does not exist)").arg(userName);
    return tr("root or %1 (uid %2)").arg(userName).arg(userId);
}

StateTrust::Writers StateTrust::writers(const InitConfig& config)
{
    Writers writers;
    writers.userName = config.value(QLatin1String(USER_KEY)).toString().trimmed();
    // A missing or blank setting falls back to the name built in at compile time.
    if (writers.userName.isEmpty())
        writers.userName = QStringLiteral(TENDWELL_SERVICE_USER);
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[1024];
    const QByteArray name = writers.userName.toLocal8Bit();
    // When the lookup fails, userKnown stays false and trusts() accepts root alone; userId is then
    // not consulted.
    if (::getpwnam_r(name.constData(), &entry, buffer, sizeof buffer, &found) == 0 && found) {
        writers.userKnown = true;
        writers.userId = found->pw_uid;
    }
    return writers;
}

QVector<StateTrust::Step> StateTrust::chain(const QString& directory)
{
    // Canonical as far as it exists: a link on the way is judged by where
    // it leads, which is what the open will reach.
    QString existing = QDir::cleanPath(QDir::isAbsolutePath(directory) ? directory : QDir::root().absoluteFilePath(directory));
    QString rest;
    // Moves missing trailing parts into rest: for /run/a/b with only /run present, existing ends
    // as /run and rest as /a/b. A dangling link lands in rest too, so lstat sees the link itself
    // and chainTrusted() refuses it as not a directory.
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        rest = QStringLiteral("/") + QFileInfo(existing).fileName() + rest;
        existing = QFileInfo(existing).path();
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    const QString full = (canonical.isEmpty() ? existing : canonical) + rest;

    QVector<Step> steps;
    QString path;
    const QStringList parts = full.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Index -1 stands for "/", which split() does not yield as a part.
    for (int i = -1; i < parts.size(); ++i) {
        path = i < 0 ? QStringLiteral("/") : (path == QLatin1String("/") ? path : path + QLatin1Char('/')) + parts.at(i);
        Step step;
        step.path = path;
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            step.error = errno;
            steps << step;
            break;
        }
        step.owner = st.st_uid;
        step.mode = st.st_mode;
        steps << step;
    }
    return steps;
}

bool StateTrust::chainTrusted(const QVector<Step>& steps, const Writers& writers, QString& reason)
{
    for (const Step& step : steps) {
        // Steps run from the top down, so every parent of the missing part has already passed the
        // checks below.
        if (step.error == ENOENT)
            return true;
        if (step.error != 0) {
            reason = tr("%1 cannot be examined: %2").arg(step.path, qt_error_string(step.error));
            return false;
        }
        if (!S_ISDIR(step.mode)) {
            reason = tr("%1 is not a directory").arg(step.path);
            return false;
        }
        if (!writers.trusts(step.owner)) {
            reason = tr("%1 belongs to %2, not to %3").arg(step.path, userName(step.owner), writers.describe());
            return false;
        }
        // Mode 1777 passes, while 0775 is refused even if the group has no members.
        if ((step.mode & (S_IWGRP | S_IWOTH)) && !(step.mode & S_ISVTX)) {
            reason = tr("%1 can be written by other users").arg(step.path);
            return false;
        }
    }
    return true;
}

bool StateTrust::fileTrusted(uid_t fileOwner, const Writers& writers, QString& reason)
{
    if (writers.trusts(fileOwner))
        return true;
    reason = tr("written by %1, not by %2").arg(userName(fileOwner), writers.describe());
    return false;
}
