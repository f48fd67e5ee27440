#ifndef LOGGERMANAGER_H
#define LOGGERMANAGER_H

#include "keltoext_global.h"

#include <QFlags>
#include <QString>
#include <QtGlobal>

#include <functional>

// Routes Qt's messages to named outputs.
//
// Outputs: "file", a log file in the log directory named
// <application>_<yyyyMMdd-HHmmss>.log, and "console", standard error. Each
// message becomes one line: timestamp with milliseconds, level, text and its
// source location. Under systemd (JOURNAL_STREAM set) console lines carry the
// "<N>" syslog priority prefix so that the journal keeps the level.
//
// The log file may be moved or removed while the program runs (the service
// archives its own log directory at start): the logger notices that the path
// no longer names the open file and reopens it, so no message is lost.
//
// The file is only ever created by its name or appended to when it is a
// regular file of the effective user with no other name: a symbolic link or
// a foreign file at the name is refused with one line on standard error,
// and messages go on to the console until the name is usable again.
class KELTOEXT_EXPORT LoggerManager
{
public:
    // FROZEN: the library's interface names this enum; callers pass its flags.
    enum EQtDebugOut {
        NoOut = 0x0,
        DefaultOuts = 0x1,  // the file and the console
    };
    Q_DECLARE_FLAGS(QtDebugOuts, EQtDebugOut)

    using Handler = std::function<void(QtMsgType, const QMessageLogContext&, const QString&)>;

    static constexpr const char FILE_OUTPUT[] = "file";
    static constexpr const char CONSOLE_OUTPUT[] = "console";

    // Which outputs initLog creates.
    static void setDebugOuts(QFlags<EQtDebugOut> outs);
    // true: releaseLog puts back the message handler that was installed
    // before initLog, instead of Qt's default one.
    static void setKeepLogHandlers(bool keep);
    // Opens the outputs and installs the Qt message handler. keep is the
    // number of this application's log files kept in path and its "old"
    // archive together (0 keeps all); older ones are removed here, except
    // the file a running program still logs into. Only regular files of
    // the effective user with one name, named as the logger names them,
    // count; a name later than the new log's counts as the oldest. An "old"
    // that is a symbolic link of another user is left out.
    // withSource adds the source location to each line. Messages below
    // minLevel are dropped. Returns false when the log file cannot be
    // created; the console output works regardless.
    static bool initLog(const QString& path, unsigned keep, bool withSource, QtMsgType minLevel);
    static void removeOutput(const QString& name);
    static void setOutputs(const QString& name, const Handler& handler);
    // A handler that discards every message.
    static void ignoreLogs(QtMsgType type, const QMessageLogContext& context, const QString& message);
    // Closes the outputs and gives Qt's message handling back.
    static void releaseLog();

    // The path of the current log file; empty before initLog.
    static QString logFilePath();
};

Q_DECLARE_OPERATORS_FOR_FLAGS(LoggerManager::QtDebugOuts)

#endif
