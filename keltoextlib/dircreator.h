#ifndef DIRCREATOR_H
#define DIRCREATOR_H

#include "keltoext_global.h"

#include <QFileDevice>
#include <QString>

class KELTOEXT_EXPORT DirCreator
{
public:
    // rwxr-xr-x
    // FROZEN: the library's interface fixes this name.
    static const QFileDevice::Permissions DEFAULT_ALL;

    // Makes sure that the directory exists; missing parents are created too,
    // each new directory with the given permissions. Returns true when the
    // directory exists afterwards.
    static bool checkAndCreate(const QString& path, const QFlags<QFileDevice::Permission>& permissions);
};

#endif
