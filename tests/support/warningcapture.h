#ifndef WARNINGCAPTURE_H
#define WARNINGCAPTURE_H

#include <QStringList>
#include <QtGlobal>

// Collects the warnings the code under test logs, and still passes every
// message on to the handler that was installed before.
namespace WarningCapture {

inline QStringList& warnings()
{
    static QStringList captured;
    return captured;
}

inline QtMessageHandler& previousHandler()
{
    static QtMessageHandler previous = nullptr;
    return previous;
}

inline void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg)
        warnings() << message;
    if (previousHandler())
        previousHandler()(type, context, message);
}

inline void start()
{
    warnings().clear();
    previousHandler() = qInstallMessageHandler(handle);
}

inline void stop()
{
    qInstallMessageHandler(previousHandler());
    previousHandler() = nullptr;
}

} // namespace WarningCapture

#endif
