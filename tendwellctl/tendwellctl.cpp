/*
 * Turns the arguments into one command's output and an exit status. The time zone and the
 * translations are set up by two separate calls that belong before run(), since run() translates
 * its texts as it goes and the reports convert times. run() answers help and version first, then
 * rejects misuse, then tests the configuration, and only after that hands over to status, versions
 * or metrics. Each of these collects its data, has a report class render it and returns the code
 * for the caller. Results go to standard output and messages to standard error, so a redirected
 * document stays free of messages.
 */
#include "tendwellctl.h"

#include "jsonreport.h"
#include "metricsreport.h"
#include "statuscollector.h"
#include "textfilewriter.h"
#include "statustable.h"
#include "textreport.h"
#include "versionlist.h"

#include <appversion.h>
#include <tendwellconfig.h>
#include <tendwellnames.h>

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

// Each name is spelled once, as it serves both to register the option in run() and to query it in
// the commands.
const char jsonOption[] = "json";
const char checkOption[] = "check";
const char textfileOption[] = "textfile";
const char quietOption[] = "quiet";
const char noColorOption[] = "no-color";

// The words isCommand() accepts. run() treats a word that passes and has no branch of its own as
// metrics, so a new entry needs its branch there as well.
const char* const commands[] = {"status", "versions", "metrics", "help"};

// Writes by size, so a zero byte does not end the text, and flushes at once, so that messages on
// standard error and pieces on standard output appear in the order they were printed.
void print(FILE* stream, const QByteArray& text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
    std::fflush(stream);
}

// A long document's pieces, written as they come.
void toStdout(const QByteArray& text)
{
    print(stdout, text);
}

int code(CtlExit status)
{
    return int(status);
}

bool isCommand(const QString& word)
{
    for (const char* command : commands) {
        if (word == QLatin1String(command))
            return true;
    }
    return false;
}

} // namespace

// The 1 lets the new value replace a TZ the caller has set; tzset() then makes the C library take
// it up. The leading colon marks the rest as a file to read rather than a zone rule.
void TendwellCtl::pinLocalTimeZone()
{
    if (::setenv("TZ", ":/etc/localtime", 1) == 0)
        ::tzset();
}

void TendwellCtl::setupTranslations(QCoreApplication& app)
{
    const TendwellConfig config;
    // The application is the parent and deletes the translator: installing it does not pass on
    // ownership, and it must outlive each translated text. When no catalogue loads, the source
    // texts are shown.
    auto* translator = new QTranslator(&app);
    if (translator->load(config.locale(), QLatin1String(TendwellNames::SERVICE), QStringLiteral("_"),
                         config.translationsPath(), QStringLiteral(".qm")))
        QCoreApplication::installTranslator(translator);
}

// Returns the exit status as well as printing, so that a caller can reject its input in one return
// statement. The message comes already translated and without the program's name.
int TendwellCtl::usageError(const QString& message)
{
    print(stderr, QStringLiteral("tendwellctl: %1\n").arg(message).toLocal8Bit());
    print(stderr, tr("Try 'tendwellctl help'.").toLocal8Bit() + '\n');
    return code(CtlExit::UsageError);
}

bool TendwellCtl::configReadable(QString& errorString)
{
    // A missing file gives the defaults, as the service reads it; a file
    // that is there but cannot be read would silently give them too.
    const QString path = InitConfig::effectivePath(QString::fromLatin1(InitConfig::DEVICE_CONFIG));
    // A link whose target is gone counts as missing too, as QFileInfo follows links.
    const QFileInfo info(path);
    if (!info.exists())
        return true;
    QFile file(path);
    // Opening is the test itself; the file closes again on return. isFile() comes first so that a
    // named pipe is refused instead of blocking in open().
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        // Both values go into a single arg() call: chained calls would also replace a %2 that
        // happens to stand in the path.
        errorString = tr("Cannot read the configuration %1: %2")
                .arg(path, info.isFile() ? file.errorString() : tr("not a regular file"));
        return false;
    }
    return true;
}

// An empty or unknown command falls through to the whole text, which is put together from the same
// synopses, so the two cannot differ.
QString TendwellCtl::help(const QString& command)
{
    // Every word here is ours, so that one output keeps to one language
    // whatever catalogues of Qt's own are installed.
    const QString status = tr("tendwellctl status [--json] [--check] [--quiet] [--no-color] [NAME...]\n"
                              "    The service and each supervised program, as the service last found them.\n"
                              "    Exit status: 0 all well, 3 service down or a program with a problem,\n"
                              "    4 no such program or the service's state cannot be told.\n");
    const QString versions = tr("tendwellctl versions [--json] [--quiet] [APPLICATION]\n"
                                "    The entries of the version registry.\n"
                                "    Exit status: 0 read, 4 the directory or the entry asked for\n"
                                "    missing or unreadable.\n");
    const QString metrics = tr("tendwellctl metrics [--textfile DIR] [--quiet]\n"
                               "    The status in the Prometheus text format, or written to DIR/tendwell.prom.\n");
    const QString helpText = tr("tendwellctl help [COMMAND]\n"
                                "    This text, or the synopsis of one command.\n");
    if (command == QLatin1String("status"))
        return status;
    if (command == QLatin1String("versions"))
        return versions;
    if (command == QLatin1String("metrics"))
        return metrics;
    if (command == QLatin1String("help"))
        return helpText;
    return tr("Usage: tendwellctl COMMAND [OPTIONS] [ARGUMENTS]\n"
              "Reads what the tendwell service publishes; changes nothing.\n\n")
            + status + versions + metrics + helpText
            + tr("\nOptions:\n"
                 "  --json          one JSON document (status, versions)\n"
                 "  --check         status: also run the service's liveness test now\n"
                 "  --textfile DIR  metrics: write DIR/tendwell.prom atomically\n"
                 "  --quiet         print nothing; the exit status tells\n"
                 "  --no-color      no colours or symbols (also NO_COLOR)\n"
                 "  -h, --help      this text\n"
                 "  -V, --version   the version\n"
                 "Exit status 1: bad usage or an unreadable configuration.\n");
}

int TendwellCtl::run(const QStringList& arguments)
{
    QCommandLineParser parser;
    // Makes -json mean --json; by default it would be read as the letters j, s, o and n. The
    // one-letter names -h and -V still match.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption versionOption({QStringLiteral("V"), QStringLiteral("version")}, QString());
    parser.addOption(helpOption);
    parser.addOption(versionOption);
    parser.addOption(QCommandLineOption(QString::fromLatin1(jsonOption), QString()));
    parser.addOption(QCommandLineOption(QString::fromLatin1(checkOption), QString()));
    parser.addOption(QCommandLineOption(QString::fromLatin1(quietOption), QString()));
    parser.addOption(QCommandLineOption(QString::fromLatin1(noColorOption), QString()));
    parser.addOption(QCommandLineOption(QString::fromLatin1(textfileOption), QString(), QStringLiteral("dir")));

    // parse() reports failure and leaves the reaction to this code, where process() would print
    // Qt's text and exit by itself. It skips the first argument, the program's name.
    if (!parser.parse(arguments)) {
        // Qt's own error texts follow Qt's catalogue, not ours.
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return usageError(tr("Unknown option: %1").arg(unknown.first()));
        return usageError(tr("Missing value after --%1.").arg(QString::fromLatin1(textfileOption)));
    }
    QStringList positional = parser.positionalArguments();
    // Comes before the test for a missing command, so a bare --help works. With --help status the
    // synopsis of status is shown; an unknown word here gives the whole text and success, while
    // the help command rejects it. value(0) is empty on an empty list.
    if (parser.isSet(helpOption)) {
        print(stdout, help(isCommand(positional.value(0)) ? positional.value(0) : QString()).toLocal8Bit());
        return code(CtlExit::Ok);
    }
    if (parser.isSet(versionOption)) {
        print(stdout, QStringLiteral("tendwellctl %1 (%2)\n").arg(AppVersion::VERSION, AppVersion::BUILD).toLocal8Bit());
        return code(CtlExit::Ok);
    }
    if (positional.isEmpty())
        return usageError(tr("No command given."));
    const QString command = positional.takeFirst();
    if (command == QLatin1String("help")) {
        if (positional.size() > 1 || (positional.size() == 1 && !isCommand(positional.first())))
            return usageError(tr("Unknown command: %1").arg(positional.value(0)));
        print(stdout, help(positional.value(0)).toLocal8Bit());
        return code(CtlExit::Ok);
    }
    if (!isCommand(command))
        return usageError(tr("Unknown command: %1").arg(command));
    // An option that would have no effect is refused rather than ignored, so a script learns of
    // its mistake. The same goes for --textfile below, and for --json in metrics().
    if (command != QLatin1String("status") && parser.isSet(QString::fromLatin1(checkOption)))
        return usageError(tr("--check applies to status only."));
    if (command != QLatin1String("metrics") && parser.isSet(QString::fromLatin1(textfileOption)))
        return usageError(tr("--textfile applies to metrics only."));
    QString configError;
    // Tested after help, version and the usage errors, so those work with a broken configuration.
    // The message is printed directly, since the hint to the help text would not serve here, but
    // the exit status is the same.
    if (!configReadable(configError)) {
        print(stderr, QStringLiteral("tendwellctl: %1\n").arg(configError).toLocal8Bit());
        return code(CtlExit::UsageError);
    }
    if (command == QLatin1String("status"))
        return status(parser, positional);
    if (command == QLatin1String("versions"))
        return versions(parser, positional);
    // Only metrics can get here: isCommand() has let through four words and the other three have
    // returned.
    if (!positional.isEmpty())
        return usageError(tr("metrics takes no arguments."));
    return metrics(parser);
}

int TendwellCtl::status(const QCommandLineParser& parser, const QStringList& names)
{
    const bool probe = parser.isSet(QString::fromLatin1(checkOption));
    const StatusReport report = StatusCollector::collect(names, probe);
    const bool quiet = parser.isSet(QString::fromLatin1(quietOption));
    if (!quiet) {
        // Goes to standard error, so it can accompany a JSON document without spoiling it. The
        // names come from the command line, hence printable().
        for (const QString& name : report.unknownNames)
            print(stderr, tr("tendwellctl: no such program: %1").arg(StatusTable::printable(name)).toLocal8Bit() + '\n');
    }
    if (quiet)
        return code(report.exitStatus());
    if (parser.isSet(QString::fromLatin1(jsonOption))) {
        // The report hands finished pieces to toStdout while it is being built. Its return value
        // is printed after them, because an argument is evaluated before the call.
        print(stdout, JsonReport::status(report, toStdout));
        return code(report.exitStatus());
    }
    TextReport::Style style;
    style.withProbe = probe;
    // All four conditions must hold. Output piped into another program fails isatty() and gets
    // plain text; a NO_COLOR that is set but empty counts as unset. The flag governs the state
    // symbols as well as the colours.
    style.colour = ::isatty(STDOUT_FILENO) && qEnvironmentVariableIsEmpty("NO_COLOR")
            && qgetenv("TERM") != "dumb" && !parser.isSet(QString::fromLatin1(noColorOption));
    // Each piece ends with a whole table row, so converting pieces separately cannot split a
    // character.
    const auto lines = [](const QString& text) { print(stdout, text.toLocal8Bit()); };
    // What returns is the rest: the end of the table and the reasons below it. A table too short
    // to fill a piece arrives here entirely, without a call to lines.
    print(stdout, TextReport::status(report, style, lines).toLocal8Bit());
    return code(report.exitStatus());
}

int TendwellCtl::versions(const QCommandLineParser& parser, const QStringList& names)
{
    if (names.size() > 1)
        return usageError(tr("versions takes at most one application name."));
    const VersionList list = VersionList::load(names.value(0));
    // Settled before any output, so --quiet yields the same status as a printed list.
    const CtlExit status = list.answered() ? CtlExit::Ok : CtlExit::Unknown;
    if (parser.isSet(QString::fromLatin1(quietOption)))
        return code(status);
    // Said only when nothing else explains the gap: the text report names an unreadable entry or
    // directory itself, and returns nothing at all in this case.
    if (!list.application.isEmpty() && list.entries.isEmpty() && list.unreadable.isEmpty()
            && list.directoryError.isEmpty())
        print(stderr, tr("tendwellctl: no entry for %1 in the registry")
                              .arg(StatusTable::printable(list.application)).toLocal8Bit() + '\n');
    if (parser.isSet(QString::fromLatin1(jsonOption)))
        print(stdout, JsonReport::versions(list));
    else
        print(stdout, TextReport::versions(list).toLocal8Bit());
    return code(status);
}

int TendwellCtl::metrics(const QCommandLineParser& parser)
{
    if (parser.isSet(QString::fromLatin1(jsonOption)))
        return usageError(tr("metrics has no JSON form; use status --json."));
    // No names and no probe: the metrics cover the programs as last recorded, without running a
    // liveness test.
    const StatusReport report = StatusCollector::collect(QStringList(), false);
    const QString dir = parser.value(QString::fromLatin1(textfileOption));
    // An option not given has an empty value, so an empty DIR also means standard output. With
    // --quiet nothing is rendered.
    if (dir.isEmpty()) {
        if (!parser.isSet(QString::fromLatin1(quietOption)))
            print(stdout, MetricsReport::render(report, VersionList::load(), toStdout));
        return code(CtlExit::Ok);
    }
    // The file is replaced whole: its text is kept whole.
    const QByteArray text = MetricsReport::render(report, VersionList::load());
    QString error;
    if (!TextfileWriter::write(dir, QStringLiteral("tendwell.prom"), text, error)) {
        print(stderr, tr("tendwellctl: cannot write %1/tendwell.prom: %2").arg(dir, error).toLocal8Bit() + '\n');
        return code(CtlExit::UsageError);
    }
    // A problem is in the metrics; the status says only whether they were
    // written, so that a timer's unit fails only when nothing was.
    return code(CtlExit::Ok);
}
