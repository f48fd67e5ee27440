#ifndef OWNLOCKFILE_H
#define OWNLOCKFILE_H

#include <qtsinglecoreapplication.h>

#include <QCoreApplication>
#include <QFile>

// A test whose own process is the application holds the single-instance
// guard's lock file in the user's shared lock directory, named after the
// test's executable. It goes when the test ends, as a copied service's goes
// with its tree: a test leaves nothing outside its own tree.
inline void removeOwnLockFile()
{
    const auto* app = qobject_cast<QtSingleCoreApplication*>(QCoreApplication::instance());
    if (app && app->isGuarded())
        QFile::remove(app->lockFilePath());
}

#endif // OWNLOCKFILE_H
