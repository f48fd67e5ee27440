/*
 * Finds the root's repeating timer by its interval and emits its timeout in place of the event
 * loop. The first match wins, so the two intervals must differ from each other.
 */
#include "rootdriver.h"

#include "tendwellroot.h"

#include <QTimer>

bool RootDriver::daemonPass(TendwellRoot& root)
{
    return fire(root, TendwellRoot::DAEMON_INTERVAL_MS);
}

bool RootDriver::guiCheck(TendwellRoot& root)
{
    return fire(root, TendwellRoot::GUI_INTERVAL_MS);
}

bool RootDriver::fire(TendwellRoot& root, int intervalMs)
{
    for (QTimer* timer : root.findChildren<QTimer*>()) {
        // The start-up checks are single shots of other intervals.
        if (timer->interval() == intervalMs && !timer->isSingleShot())
            return QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
    }
    return false;
}
