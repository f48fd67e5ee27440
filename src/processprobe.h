#ifndef PROCESSPROBE_H
#define PROCESSPROBE_H

#include <QString>
#include <QStringList>

// The external commands the service runs.
class ProcessProbe
{
public:
    // How long psOutput() waits for each step of ps.
    static const int WAIT_MS = 30000;

    // Standard output of "ps -fp pid", cut at the first NUL byte; empty
    // when ps cannot be run.
    static QString psOutput(const QString& pid);

    // Runs program with arguments, each passed as it is (no shell), and
    // waits for it to end however long that takes.
    static void runCommand(const QString& program, const QStringList& arguments);

    // Runs a fixed command line through the shell.
    static void runShellCommand(const char* commandLine);
};

#endif
