#include "openfilelimit.h"
#include "tendwellroot.h"

#include <basedaemonroot.h>
#include <versionmanager.h>

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // A reader of the standard output or error that went away must not end
    // the service: its lines still go to the log file. Commands it runs get
    // every signal back at its default action.
    ::signal(SIGPIPE, SIG_IGN);
    // Set before anything reads the configuration, so that what is said
    // about it on standard error is signed with the service's name.
    QCoreApplication::setApplicationName(QString::fromLatin1(BaseDaemonRoot::APPLICATION_NAME));
    // Recorded first, whatever comes next: a start refused below still
    // leaves the versions of what was installed. Their results never stop
    // or delay the start.
    const bool appRecorded = VersionManager::saveAppVersion(argc, argv);
    const bool qtRecorded = VersionManager::saveQtVersion();
    TendwellRoot::noteVersionsRecorded(appRecorded && qtRecorded);
    QString refusal;
    if (!OpenFileLimit::ensure(&refusal)) {
        std::fprintf(stderr, "%s: %s\n", BaseDaemonRoot::APPLICATION_NAME, refusal.toLocal8Bit().constData());
        return EXIT_FAILURE;
    }
    return TendwellRoot::start(argc, argv);
}
