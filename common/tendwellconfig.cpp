/*
 * Builds the run and PID paths from workDir() afresh on each call, so a workDir stored through
 * setValue() shows at once.
 */
#include "tendwellconfig.h"

TendwellConfig::TendwellConfig()
    : InitConfig(QString::fromLatin1(InitConfig::DEVICE_CONFIG))
{
}

QString TendwellConfig::runPath() const
{
    return QStringLiteral("%1/run").arg(workDir());
}

QString TendwellConfig::daemonPidsPath() const
{
    return QStringLiteral("%1/run/daemons").arg(workDir());
}

QString TendwellConfig::guiPidsPath() const
{
    return QStringLiteral("%1/run").arg(workDir());
}
