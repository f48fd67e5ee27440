#ifndef PSFLOOR_H
#define PSFLOOR_H

#include <QByteArray>
#include <QList>
#include <QString>

// What a daemon pass cannot avoid, done by minimal programs: the same
// "ps -fp PID" runs, once started with posix_spawn from this process and
// once from a shell loop, and the whole job (ps, then the restart command
// for each daemon whose name ps did not show) with posix_spawn. Each
// returns false when a child could not be run.
class PsFloor
{
public:
    struct Daemon
    {
        QByteArray name;
        QByteArray pid;
    };

    // The daemons of a tree's PID directory, by name.
    static QList<Daemon> daemonsIn(const QString& dir);

    static bool spawnLoop(const QByteArray& ps, const QList<Daemon>& daemons);
    // The PIDs reach the shell as arguments, never inside the script text.
    static bool shellLoop(const QList<Daemon>& daemons);
    static bool sameJob(const QByteArray& ps, const QByteArray& sudo, const QList<Daemon>& daemons);

private:
    // Runs program with argv (argv[0] included), waits for it and, when
    // output is given, collects its standard output.
    static bool run(const QByteArray& program, const QList<QByteArray>& argv, QByteArray* output);
    static bool readAll(int fd, QByteArray* output);
};

#endif
