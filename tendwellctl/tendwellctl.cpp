#include "tendwellctl.h"

#include "jsonreport.h"
#include "metricsreport.h"
#include "statuscollector.h"
#include "textfilewriter.h"
#include "textreport.h"
#include "versionlist.h"

#include <appversion.h>
#include <tendwellconfig.h>

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

const char jsonOption[] = "json";
const char checkOption[] = "check";
const char textfileOption[] = "textfile";

void print(FILE* stream, const QByteArray& text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
    std::fflush(stream);
}

} // namespace

void TendwellCtl::pinLocalTimeZone()
{
    // Without TZ, glibc stats /etc/localtime on each local-time conversion
    // (several per row); with TZ naming that file it reads it once. A TZ
    // the caller set is theirs to keep.
    if (std::getenv("TZ"))
        return;
    if (::setenv("TZ", ":/etc/localtime", 0) == 0)
        ::tzset();
}

void TendwellCtl::setupTranslations(QCoreApplication& app)
{
    const TendwellConfig config;
    auto* translator = new QTranslator(&app);
    if (translator->load(config.locale(), QStringLiteral("tendwell"), QStringLiteral("_"),
                         config.translationsPath(), QStringLiteral(".qm")))
        QCoreApplication::installTranslator(translator);
}

int TendwellCtl::usageError(const QString& message)
{
    print(stderr, QStringLiteral("tendwellctl: %1\n").arg(message).toLocal8Bit());
    print(stderr, tr("Try 'tendwellctl --help'.").toLocal8Bit() + '\n');
    return UsageError;
}

bool TendwellCtl::configReadable(QString& errorString)
{
    // A missing file gives the defaults, as the service reads it; a file
    // that is there but cannot be read would silently give them too.
    const QString path = InitConfig::effectivePath(QString::fromLatin1(InitConfig::DEVICE_CONFIG));
    const QFileInfo info(path);
    if (!info.exists())
        return true;
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        errorString = tr("Cannot read the configuration %1: %2")
                .arg(path, info.isFile() ? file.errorString() : tr("not a regular file"));
        return false;
    }
    return true;
}

int TendwellCtl::run(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
            tr("Shows what the tendwell service does, reading only.\n\n"
               "Commands:\n"
               "  status [NAME...]  the supervised programs and the service's verdicts\n"
               "  versions [APP]    the version registry\n"
               "  metrics           the status in the Prometheus text format\n\n"
               "Exit status: 0 the service runs and no program failed its last check,\n"
               "3 the service does not run or a program failed its last check,\n"
               "1 bad usage or an unreadable configuration."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addOption(QCommandLineOption(QString::fromLatin1(jsonOption), tr("Print one JSON document.")));
    parser.addOption(QCommandLineOption(QString::fromLatin1(checkOption),
                                        tr("status: also run the service's liveness test now.")));
    parser.addOption(QCommandLineOption(QString::fromLatin1(textfileOption),
                                        tr("metrics: write <dir>/tendwell.prom atomically instead of printing."),
                                        tr("dir")));
    parser.addPositionalArgument(QStringLiteral("command"), tr("status, versions or metrics"));

    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        print(stdout, parser.helpText().toLocal8Bit());
        return Ok;
    }
    if (parser.isSet(version)) {
        print(stdout, QStringLiteral("tendwellctl %1 (%2)\n").arg(AppVersion::VERSION, AppVersion::BUILD).toLocal8Bit());
        return Ok;
    }
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usageError(tr("No command given."));
    const QString command = positional.takeFirst();
    if (command != QLatin1String("status") && parser.isSet(QString::fromLatin1(checkOption)))
        return usageError(tr("--check applies to status only."));
    if (command != QLatin1String("metrics") && parser.isSet(QString::fromLatin1(textfileOption)))
        return usageError(tr("--textfile applies to metrics only."));
    QString configError;
    if (!configReadable(configError)) {
        print(stderr, QStringLiteral("tendwellctl: %1\n").arg(configError).toLocal8Bit());
        return UsageError;
    }
    if (command == QLatin1String("status"))
        return status(parser, positional);
    if (command == QLatin1String("versions"))
        return versions(parser, positional);
    if (command == QLatin1String("metrics")) {
        if (!positional.isEmpty())
            return usageError(tr("metrics takes no arguments."));
        return metrics(parser);
    }
    return usageError(tr("Unknown command: %1").arg(command));
}

int TendwellCtl::status(const QCommandLineParser& parser, const QStringList& names)
{
    const bool probe = parser.isSet(QString::fromLatin1(checkOption));
    const StatusReport report = StatusCollector::collect(names, probe);
    if (parser.isSet(QString::fromLatin1(jsonOption)))
        print(stdout, JsonReport::status(report));
    else
        print(stdout, TextReport::status(report, probe).toLocal8Bit());
    return report.exitStatus();
}

int TendwellCtl::versions(const QCommandLineParser& parser, const QStringList& names)
{
    if (names.size() > 1)
        return usageError(tr("versions takes at most one application name."));
    const VersionList list = VersionList::load(names.value(0));
    if (parser.isSet(QString::fromLatin1(jsonOption)))
        print(stdout, JsonReport::versions(list));
    else
        print(stdout, TextReport::versions(list).toLocal8Bit());
    return Ok;
}

int TendwellCtl::metrics(const QCommandLineParser& parser)
{
    if (parser.isSet(QString::fromLatin1(jsonOption)))
        return usageError(tr("metrics has no JSON form; use status --json."));
    const StatusReport report = StatusCollector::collect(QStringList(), false);
    const QByteArray text = MetricsReport::render(report, VersionList::load());
    const QString dir = parser.value(QString::fromLatin1(textfileOption));
    if (dir.isEmpty()) {
        print(stdout, text);
        return report.exitStatus();
    }
    QString error;
    if (!TextfileWriter::write(dir, QStringLiteral("tendwell.prom"), text, error)) {
        print(stderr, tr("tendwellctl: cannot write %1/tendwell.prom: %2").arg(dir, error).toLocal8Bit() + '\n');
        return UsageError;
    }
    return report.exitStatus();
}
