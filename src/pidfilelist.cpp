#include "pidfilelist.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

QFileInfoList PidFileList::list(const QString& dir)
{
    // QDir::Files leaves out directories, hidden entries and special files.
    return QDir(dir).entryInfoList(QStringList{QStringLiteral("*.pid")},
                                   QDir::Files, QDir::Name | QDir::IgnoreCase);
}

QString PidFileList::appName(const QFileInfo& file)
{
    return file.baseName();
}
