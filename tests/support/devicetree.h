#ifndef DEVICETREE_H
#define DEVICETREE_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

// A throw-away device for one test: a work directory, a log directory, a
// versions directory, a configuration naming them (KELTO_CONFIG points at it
// while the object lives), and stand-in "ps" and "sudo" commands first on
// PATH that record how they were called.
//
// The stand-in ps answers "ps -fp PID" from a fake process table: a process
// exists when procDir()/PID exists, and its command line is that file's
// content. The stand-in sudo runs nothing; it records its arguments.
class DeviceTree
{
public:
    DeviceTree();
    ~DeviceTree();

    bool isValid() const;

    QString root() const;
    QString configPath() const;
    QString workDir() const;
    QString runDir() const;       // workDir/run
    QString daemonsDir() const;   // workDir/run/daemons
    QString logDir() const;
    QString versionsDir() const;
    QString translationsDir() const;
    QString binDir() const;
    QString procDir() const;

    // Changes one key of the configuration (section/key syntax as QSettings).
    void setConfig(const QString& key, const QVariant& value);
    void removeConfig(const QString& key);

    // Fake process table.
    void addProcess(const QString& pid, const QString& commandLine);
    void removeProcess(const QString& pid);

    // Writes a file (parents created); returns false on failure.
    static bool writeFile(const QString& path, const QByteArray& content);
    static QByteArray readFile(const QString& path);

    // Each recorded call of a stand-in command, as its argument list.
    QList<QStringList> calls(const QString& command) const;
    void clearCalls();

    // The environment a child service process needs to use this tree.
    QStringList environment() const;

    // Makes the stand-ins also note the time of each call as they see the
    // clock, so that a faked clock shows through; see callTimes().
    bool recordCallTimes();
    // Seconds since the epoch of each recorded call of command, in the
    // order of calls(command).
    QList<double> callTimes(const QString& command) const;
    // Replaces the stand-in command by a script that records its call as
    // the others do and then runs body (shell code).
    bool replaceStandIn(const QString& command, const QByteArray& body);

private:
    bool writeStandIns();

    QTemporaryDir m_dir;
    QByteArray m_oldConfig;
    QByteArray m_oldPath;
    bool m_hadConfig = false;
    bool m_valid = false;
};

#endif
