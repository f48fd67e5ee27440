#ifndef QTSINGLECOREAPPLICATION_H
#define QTSINGLECOREAPPLICATION_H

#include <QCoreApplication>

// An application object that knows whether another instance of the same
// executable (canonical path) runs as the same user.
//
// The guard is an flock() on a file in a per-user directory under /tmp that
// only that user can write. The kernel drops the lock when its holder dies,
// however it dies, so a start after a crash or SIGKILL is never refused. The
// place depends neither on TMPDIR nor on variables that a login shell sets
// and a system service lacks, so every start of the executable by one user
// meets the same lock.
class QtSingleCoreApplication : public QCoreApplication
{
    Q_OBJECT
public:
    QtSingleCoreApplication(int& argc, char** argv);
    ~QtSingleCoreApplication() override;

    // true when another instance holds the guard.
    bool isRunning() const;

    // The lock file this executable uses for the calling user.
    QString lockFilePath() const;

    // Pure: lock file name for an executable's canonical path.
    static QString lockFileName(const QString& canonicalExecutable);
    static QString lockDirectory();

private:
    enum class Guard { Held, HeldByOther, Unavailable };
    Guard acquire();

    int m_lockFd = -1;
    Guard m_guard = Guard::Unavailable;
};

#endif
