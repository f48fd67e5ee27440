#ifndef BENCHTREE_H
#define BENCHTREE_H

#include <QList>
#include <QScopedPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

// A throw-away device for one benchmark: work, log and versions directories,
// a configuration naming them, and a stand-in sudo (a small shell script that
// does nothing) first on PATH. ps is the real one, so that the checks pay
// what they pay on a device. Every daemon has a name of its own; live ones
// are sleep processes started here with that name as their argv[0], so that
// their ps line shows it, and ended with the tree; dead ones get PIDs that
// no process has. The service's published state goes to a directory on
// tmpfs, as the packaged unit's RuntimeDirectory= puts it on a device, so
// that it is not counted among the bytes that reach the flash.
class BenchTree
{
public:
    BenchTree();
    ~BenchTree();

    bool isValid() const { return m_valid; }

    QString root() const { return m_dir.path(); }
    QString configPath() const { return root() + QStringLiteral("/orvaneV4.conf"); }
    QString workDir() const { return root() + QStringLiteral("/work"); }
    QString runDir() const { return workDir() + QStringLiteral("/run"); }
    QString daemonsDir() const { return runDir() + QStringLiteral("/daemons"); }
    QString logDir() const { return root() + QStringLiteral("/log"); }
    QString binDir() const { return root() + QStringLiteral("/bin"); }
    // $RUNTIME_DIRECTORY: on tmpfs when the machine has /dev/shm, else empty
    // and the service falls back to a directory under runDir().
    QString runtimeDir() const { return m_runtime && m_runtime->isValid() ? m_runtime->path() : QString(); }

    // Points KELTO_CONFIG, PATH and RUNTIME_DIRECTORY of this process at the
    // tree.
    void useInThisProcess() const;
    // The environment of a child process using the tree.
    QStringList environment() const;

    // A sleep process whose command line starts with name; 0 on failure.
    pid_t startSleeper(const char* name);
    // PIDs no process has and no PID file of the tree holds yet, from the
    // top of the PID range down.
    QList<pid_t> deadPids(int count) const;
    // The name of the index-th daemon: d0000, d0001, ...; lower case, so
    // that ps's header line never contains it.
    static QString daemonName(int index);
    // count PID files named <name>.pid, each of a live sleep process; with
    // halfDead the odd-numbered ones hold dead PIDs instead, so that
    // restarts are spread over the pass. A later call adds more, numbered on
    // from the last.
    bool addDaemons(int count, bool halfDead = true);
    int daemonCount() const { return m_daemonCount; }
    // The GUI wrapper's PID file with a live process of the GUI program.
    bool addGui();

    static bool writeFile(const QString& path, const QByteArray& content);
    static QByteArray readFile(const QString& path);

private:
    bool writeStandInSudo();
    bool writeConfig();

    QTemporaryDir m_dir;
    QScopedPointer<QTemporaryDir> m_runtime;
    QList<pid_t> m_children;
    QSet<pid_t> m_deadInUse;
    int m_daemonCount = 0;
    bool m_valid = false;
};

#endif
