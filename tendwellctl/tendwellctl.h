#ifndef TENDWELLCTL_H
#define TENDWELLCTL_H

#include <QCoreApplication>
#include <QStringList>

class QCommandLineParser;

// The command line of tendwellctl: parses the arguments, runs one command
// and gives the exit status.
class TendwellCtl
{
    Q_DECLARE_TR_FUNCTIONS(TendwellCtl)
public:
    enum ExitStatus {
        Ok = 0,
        UsageError = 1,
        NotRunningOrFailed = 3,
    };

    // Makes the C library load the local time zone once instead of
    // checking /etc/localtime again on every conversion; the zone is the
    // same one. Call before anything converts a time.
    static void pinLocalTimeZone();

    // Installs the catalogue of the configured locale, like the service.
    static void setupTranslations(QCoreApplication& app);

    static int run(const QStringList& arguments);

private:
    static bool configReadable(QString& errorString);
    static int status(const QCommandLineParser& parser, const QStringList& names);
    static int versions(const QCommandLineParser& parser, const QStringList& names);
    static int metrics(const QCommandLineParser& parser);
    static int usageError(const QString& message);
};

#endif
