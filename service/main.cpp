#include "tendwellroot.h"

#include <versionmanager.h>

int main(int argc, char** argv)
{
    // Recording versions must never stop or delay the start.
    VersionManager::saveAppVersion(argc, argv);
    VersionManager::saveQtVersion();
    return TendwellRoot::start(argc, argv);
}
