#ifndef GUARDEDPROCESS_H
#define GUARDEDPROCESS_H

#include <QProcess>

// The QProcess of the tests: it never sends a signal to a PID <= 0.
//
// Under a user-mode emulator QProcess can report a started child with
// processId() -1; QProcess's own kill(), terminate() and destructor hand
// that number to kill(2), where -1 means every process the caller may
// signal (as root: the whole machine). Each of the three goes through the
// guard here. Hides QProcess::kill()/terminate(): call them on a
// GuardedProcess, not through a QProcess reference.
class GuardedProcess : public QProcess
{
public:
    explicit GuardedProcess(QObject* parent = nullptr);
    ~GuardedProcess() override;

    void kill();
    void terminate();

    // kill(2) for one process only: false, and nothing sent, for pid <= 0.
    static bool signalProcess(qint64 pid, int signalNumber);
};

#endif
