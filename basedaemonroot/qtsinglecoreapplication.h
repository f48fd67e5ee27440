#ifndef QTSINGLECOREAPPLICATION_H
#define QTSINGLECOREAPPLICATION_H

#include <scopedfd.h>

#include <QCoreApplication>

// An application object that knows whether another instance of the same
// executable (canonical path) runs as the same user.
//
// The guard is an flock() on a file in a per-user directory that only that
// user can write. The kernel drops the lock when its holder dies, however it
// dies, so a start after a crash or SIGKILL is never refused. The place
// depends neither on TMPDIR nor on variables that a login shell sets and a
// system service lacks, so every start of the executable by one user meets
// the same lock.
//
// The usual place is lockDirectory() under /tmp, where any user can create
// the name first. When it is not a private directory of ours, the guard
// moves to a place of the user's own that no other user can change: the
// runtime directory (systemd's $RUNTIME_DIRECTORY, or /run/<executable>),
// else fallbackLockDirectory() in the user's home (from the password
// database; a system user's home often does not exist). A start that holds
// one place also asks the lock of every other, so starts made before and
// after such a plant still exclude each other. When no place is safe, the
// guard is unavailable, and a service must not start unguarded.
class QtSingleCoreApplication : public QCoreApplication
{
    Q_OBJECT
public:
    QtSingleCoreApplication(int& argc, char** argv);
    ~QtSingleCoreApplication() override;

    // true when another instance holds the guard.
    bool isRunning() const;
    // true when this instance holds the guard: neither another instance
    // runs, nor was the guard unavailable.
    bool isGuarded() const;

    // The lock file this instance uses (or last tried) for the calling user.
    QString lockFilePath() const;

    // Pure: lock file name for an executable's canonical path.
    static QString lockFileName(const QString& canonicalExecutable);
    static QString lockDirectory();
    // Empty when the user has no home directory in the password database.
    static QString fallbackLockDirectory();

private:
    enum class Guard { Held, HeldByOther, Unavailable };
    Guard acquire(const char* program);
    Guard lockAt(const QString& path);
    bool otherPlaceHeld(const QStringList& places, const QString& held, const QString& name);

    posixio::ScopedFd m_lockFd;
    Guard m_guard = Guard::Unavailable;
    QString m_lockPath;
};

#endif
