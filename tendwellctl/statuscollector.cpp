/*
 * Builds a StatusReport from the service's records, the PID files and the process table. collect
 * first looks for the service, then loads the recorded check times, makes one row per daemon PID
 * file plus one for the GUI, and has addRow read and, if asked, probe each row it keeps.
 * countRestarts must come last: it needs the start time set by findService and writes its counts
 * into the rows already in the report.
 */
#include "statuscollector.h"

#include "livenessprobe.h"
#include "restartlog.h"
#include "restartmarkercounter.h"
#include "servicedetector.h"
#include "watcherstate.h"

#include <pidfile.h>
#include <checkstatefile.h>
#include <piddirectory.h>
#include <tendwellconfig.h>
#include <tendwellnames.h>
#include <versionmanager.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QMultiMap>
#include <QVariant>

StatusReport StatusCollector::collect(const QStringList& names, bool probe)
{
    const TendwellConfig config;
    StatusReport report;
    report.now = QDateTime::currentDateTime();
    findService(report);

    QMap<QString, WatcherState::Times> sections;
    // On failure the sections are emptied, so the rows get default times rather than part of a
    // record.
    if (!WatcherState::load(config.runPath() + QLatin1Char('/') + QLatin1String(CheckStateFile::FILE_NAME), sections, report.stateError))
        sections.clear();

    QList<ProgramStatus> rows;
    for (const QFileInfo& file : PidDirectory::pidFiles(config.daemonPidsPath())) {
        ProgramStatus row;
        row.name = PidDirectory::appName(file);
        row.pidFile = file.absoluteFilePath();
        rows << row;
    }
    ProgramStatus gui;
    gui.kind = ProgramStatus::Gui;
    gui.name = QString::fromLatin1(TendwellNames::GUI_SECTION);
    // The service checks the GUI's PID file only when its listing holds it.
    for (const QFileInfo& file : PidDirectory::pidFiles(config.guiPidsPath())) {
        if (file.fileName() == QLatin1String(TendwellNames::GUI_PID_FILE))
            gui.pidFile = file.absoluteFilePath();
    }
    // The GUI row is added even without a PID file; its pidFile is then empty and readPidFile
    // leaves the row's PID fields as they are.
    rows << gui;

    for (ProgramStatus row : rows) {
        if (!names.isEmpty() && !names.contains(row.name))
            continue;
        const WatcherState::Times times = sections.value(row.name);
        row.lastCheck = times.lastCheck;
        row.lastError = times.lastError;
        row.verdict = CheckVerdict::decide(times.lastCheck, times.lastError);
        addRow(report, row, probe);
    }
    countRestarts(report);
    return report;
}

void StatusCollector::addRow(StatusReport& report, ProgramStatus row, bool probe)
{
    readPidFile(row);
    if (probe) {
        if (!row.pidValid) {
            row.probe = ProgramStatus::ProbeSkipped;
        } else {
            // The GUI's row is named after its section, so the probe searches for the program name
            // instead; a daemon's row name serves as it is.
            const QString searchText = row.kind == ProgramStatus::Gui
                    ? QString::fromLatin1(TendwellNames::GUI_PROGRAM) : row.name;
            row.probe = LivenessProbe::isRunning(row.pidText, searchText)
                    ? ProgramStatus::ProbeRunning : ProgramStatus::ProbeNotRunning;
        }
    }
    report.programs << row;
}

// A row with a PID file ends in one of three ways: unread, with the error from the read; valid,
// with its PID text; or invalid, with an error and its text only where disclosure allows it.
void StatusCollector::readPidFile(ProgramStatus& row)
{
    if (row.pidFile.isEmpty())
        return;
    PidFile::Content content;
    row.pidRead = PidFile::read(row.pidFile, content, &row.pidError);
    if (!row.pidRead)
        return;
    row.pidValid = PidFile::isValid(content);
    if (row.pidValid) {
        row.pidText = content.pidText;
        return;
    }
    row.pidError = QCoreApplication::translate("StatusCollector", "Invalid PID text");
    // The same discretion as the service's warning: a file reached through
    // a link, or kept from others, may be any file the caller can read.
    if (PidFile::disclosure(content) == PidFile::Shown)
        row.pidText = PidFile::shownPidText(content.pidText);
}

void StatusCollector::findService(StatusReport& report)
{
    QMap<QString, QVariant> values;
    if (VersionManager::loadVersion(QString::fromLatin1(TendwellNames::SERVICE), values)) {
        report.serviceVersion = values.value(QStringLiteral("version")).toString();
        report.serviceBuild = values.value(QStringLiteral("build")).toString();
    }
    // Without an exepath value this is an empty string, and the detector then goes by the
    // service's fixed program name.
    const ServiceDetector detector(values.value(QStringLiteral("exepath")).toString());
    ServiceDetector::Process process;
    if (!detector.find(process))
        return;
    report.serviceRunning = true;
    report.servicePid = process.pid;
    report.serviceStarted = process.started;
}

void StatusCollector::countRestarts(StatusReport& report)
{
    const TendwellConfig config;
    const QStringList silenced = QMultiMap<QString, QString>(config.ignoredLogs()).values(QString::fromLatin1(TendwellNames::SERVICE));
    // This test comes before the one for a running service, so silenced log files are the reason
    // given when both apply.
    if (silenced.contains(QStringLiteral("file"))) {
        report.restartsUnknownReason = QStringLiteral("log-file-silenced");
        return;
    }
    if (!report.serviceRunning) {
        report.restartsUnknownReason = QStringLiteral("service-not-running");
        return;
    }
    const QStringList files = RestartLog::currentLogFiles(config.loggerPath(), report.serviceStarted);
    // One counter takes all the files: two GUI markers in one and one in the other give 3.
    RestartMarkerCounter counter;
    for (const QString& file : files) {
        // A file that went away since the listing held nothing of this run
        // any more; one that is there must be read whole.
        if (!RestartLog::count(file, counter) && QFileInfo::exists(file)) {
            report.restartsUnknownReason = QStringLiteral("log-file-unreadable");
            return;
        }
    }
    if (files.isEmpty()) {
        report.restartsUnknownReason = QStringLiteral("log-file-missing");
        return;
    }
    report.logFile = files.first();
    for (ProgramStatus& program : report.programs) {
        // Reached only after the whole list is done, so the rows get their counts together or not
        // at all; a daemon without a marker gets a known 0.
        program.restartsKnown = true;
        program.restarts = program.kind == ProgramStatus::Gui ? counter.guiRestarts()
                                                              : counter.daemonRestarts(program.name);
    }
}
