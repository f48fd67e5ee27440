/*
 * Creates a directory with its missing parents by first listing what does not exist, then making
 * the entries outermost first, so that each mkdir() finds its parent in place.
 */
#include "dircreator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

const QFileDevice::Permissions DirCreator::DEFAULT_ALL =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser
        | QFileDevice::ReadGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::ExeOther;

namespace {

// The directories of path that do not exist yet, outermost first.
QStringList missingDirectories(const QString& path)
{
    QStringList missing;
    QString current = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    while (!QFileInfo::exists(current)) {
        // With only /a present, /a/b/c gives /a/b, then /a/b/c.
        missing.prepend(current);
        const QString parent = QFileInfo(current).absolutePath();
        // The root is its own parent; without this stop the loop could run forever.
        if (parent == current)
            break;
        current = parent;
    }
    return missing;
}

} // namespace

bool DirCreator::checkAndCreate(const QString& path, const QFlags<QFileDevice::Permission>& permissions)
{
    if (path.isEmpty())
        return false;
    for (const QString& dir : missingDirectories(path)) {
        // Another process may create the same directory meanwhile; only the
        // result counts.
        if (QDir().mkdir(dir))
            QFile::setPermissions(dir, permissions);
        else if (!QFileInfo(dir).isDir())
            return false;
    }
    // A path that already exists as a plain file leaves the list empty, so only this test turns it
    // down.
    return QFileInfo(path).isDir();
}
