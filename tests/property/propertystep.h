#ifndef PROPERTYSTEP_H
#define PROPERTYSTEP_H

#include <QList>
#include <QString>
#include <QStringList>

// One thing that happens to a device and its service, as the property test
// generates it and as a replayed case writes it, one step a line:
//
//   write FILE KIND PID   a PID file in the daemon PID directory; KIND is
//                         plain, invalid, private (0640), link (an own link
//                         to a plain file), device (a link to /dev/null) or
//                         fifo
//   remove FILE | rename FROM TO | copy FROM TO
//   spawn PID NAME        a process whose command line holds NAME
//   exit PID | zombie PID | reuse PID   (reuse: another program at PID)
//   ps normal|failing|hanging           failing: no output, status 1;
//                                       hanging: its header, then no end
//   sudo ok|failing                     failing: status 5 and a message
//   churn N               N new daemons that name their PID file after their
//                         PID, each dead, in place of the last ones
//   pass                  one daemon pass
//   stop | kill | start   SIGTERM, SIGKILL, a start (a second one when it runs)
//   cut ps|sudo|write N   one daemon pass that is killed at the N-th
//                         ps or restart it runs, or right before its N-th
//                         write, sync or rename of the check-state file
//                         (when it gets that far)
struct PropertyStep
{
    QStringList words;

    QString verb() const { return words.value(0); }
    QString arg(int i) const { return words.value(i + 1); }
    int number(int i) const { return arg(i).toInt(); }

    QString toText() const { return words.join(QLatin1Char(' ')); }
    // Lines or ';'-separated steps; false at the first one that is not a step.
    static bool parse(const QString& text, QList<PropertyStep>* steps, QString* error);
    bool isWellFormed() const;
};

#endif
