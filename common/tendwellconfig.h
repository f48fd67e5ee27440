#ifndef TENDWELLCONFIG_H
#define TENDWELLCONFIG_H

#include <initconfig.h>

// The service's view of the device configuration: the run directory and the
// PID directories, all under the configured work directory. The paths are
// plain text substitutions, not normalised.
class TendwellConfig : public InitConfig
{
public:
    TendwellConfig();

    QString runPath() const override;
    QString daemonPidsPath() const;
    QString guiPidsPath() const;
};

#endif
