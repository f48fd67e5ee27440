#ifndef TENDWELLCTL_H
#define TENDWELLCTL_H

#include "statusreport.h"

#include <QCoreApplication>
#include <QStringList>

class QCommandLineParser;

// The command line of tendwellctl: parses the arguments, runs one command
// and gives the exit status.
class TendwellCtl
{
    Q_DECLARE_TR_FUNCTIONS(TendwellCtl)
public:
    // Times are read and shown in the system's zone, whatever TZ the
    // caller has: the service's times are the system's. Loading the zone
    // file once also spares a check of /etc/localtime per conversion.
    // Call before anything converts a time.
    static void pinLocalTimeZone();

    // Installs the catalogue of the configured locale, like the service.
    static void setupTranslations(QCoreApplication& app);

    static int run(const QStringList& arguments);

    // The help text: all commands, or the synopsis of one.
    static QString help(const QString& command = QString());

private:
    static bool configReadable(QString& errorString);
    static int status(const QCommandLineParser& parser, const QStringList& names);
    static int versions(const QCommandLineParser& parser, const QStringList& names);
    static int metrics(const QCommandLineParser& parser);
    static int usageError(const QString& message);
};

#endif
