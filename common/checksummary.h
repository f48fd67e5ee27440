#ifndef CHECKSUMMARY_H
#define CHECKSUMMARY_H

#include <QStringList>
#include <QTime>

// What the latest checks found, for the status line. Each check overwrites
// its own part; nothing here steers a check.
struct CheckSummary
{
    enum class Gui { NotChecked, Running, Restarted, NoPidFile };
    enum class Clock { NotChecked, InStep, Written, Unreadable };

    bool daemonsChecked = false;
    // Daemons with a valid PID file in the latest pass.
    int daemons = 0;
    // Those found not running and restarted, in pass order.
    QStringList deadDaemons;
    QTime daemonRestart;

    Gui gui = Gui::NotChecked;
    QTime guiRestart;

    Clock clock = Clock::NotChecked;
};

#endif
