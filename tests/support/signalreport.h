#ifndef SIGNALREPORT_H
#define SIGNALREPORT_H

#include <QByteArray>
#include <QList>

#include <csignal>

// The signal state that a stand-in command finds itself started with.
namespace SignalReport {

// Shell code that appends "SigBlk: HEX SigIgn: HEX" and a newline, the
// shell's own state from /proc, to the file whose quoted path follows. Only
// built-ins: an outside command would report its own state.
inline QByteArray script(const QByteArray& reportPath)
{
    return "{ while read key value rest; do case \"$key\" in SigBlk:|SigIgn:) printf '%s %s ' \"$key\" \"$value\";; "
           "esac; done < /proc/$$/status; echo; } >> '" + reportPath + "'\n";
}

struct State
{
    quint64 blocked = ~quint64(0);
    quint64 ignored = ~quint64(0);
};

// One State per line the script wrote.
inline QList<State> parse(const QByteArray& text)
{
    QList<State> states;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() != 4 || words.at(0) != "SigBlk:" || words.at(2) != "SigIgn:")
            continue;
        State state;
        state.blocked = words.at(1).toULongLong(nullptr, 16);
        state.ignored = words.at(3).toULongLong(nullptr, 16);
        states << state;
    }
    return states;
}

// The C library keeps the signals from 32 up to SIGRTMIN for itself, and its
// posix_spawn leaves them ignored in every child; no program can change
// that, and no program but the C library's own code uses them.
inline quint64 ordinary(quint64 mask)
{
    for (int signal = 32; signal < SIGRTMIN; ++signal)
        mask &= ~(quint64(1) << (signal - 1));
    return mask;
}

} // namespace SignalReport

#endif
