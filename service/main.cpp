#include "tendwellroot.h"

#include <versionmanager.h>

#include <csignal>

int main(int argc, char** argv)
{
    // A reader of the standard output or error that went away must not end
    // the service: its lines still go to the log file. Commands it runs get
    // every signal back at its default action.
    ::signal(SIGPIPE, SIG_IGN);
    // Recording versions must never stop or delay the start.
    VersionManager::saveAppVersion(argc, argv);
    VersionManager::saveQtVersion();
    return TendwellRoot::start(argc, argv);
}
