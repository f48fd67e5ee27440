/*
 * Builds the registry listing in one pass: it checks the versions directory, reads each "*.ver"
 * file through VersionManager, then asks VersionManager for the newest version. Failures are
 * recorded in the returned VersionList, where complete() and answered() judge them afterwards.
 */
#include "versionlist.h"

#include <tendwellconfig.h>
#include <versionmanager.h>

#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QVariant>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("VersionList", text);
}

} // namespace

VersionList VersionList::load(const QString& application)
{
    VersionList list;
    const TendwellConfig config;
    list.application = application;
    list.directory = config.versionsPath();
    // Told apart here, not from the registry's result: a directory that
    // cannot be listed and one without entries both give false there.
    const QFileInfo directory(list.directory.isEmpty() ? QStringLiteral(".") : list.directory);
    if (!directory.isDir())
        list.directoryError = directory.exists() ? tr("not a directory") : tr("missing");
    else if (!directory.isReadable() || !directory.isExecutable())
        list.directoryError = tr("permission denied");
    // On this early return entries, unreadable and newest stay empty.
    if (!list.directoryError.isEmpty())
        return list;
    // One entry at a time: an unreadable one is named, the rest still read.
    const QFileInfoList files = QDir(config.versionsPath())
            .entryInfoList({QStringLiteral("*.ver")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    // Keyed by the name inside the file, so the list comes out sorted by application, and a later
    // file naming the same application replaces the earlier entry.
    QMap<QString, VersionEntry> entries;
    for (const QFileInfo& file : files) {
        QMap<QString, QVariant> values;
        if (!VersionManager::loadVersionFromFile(file.absoluteFilePath(), values)) {
            // An unreadable file yields no application name, so its file name stands in:
            // "my.app.ver" counts for "my.app".
            if (application.isEmpty() || file.completeBaseName() == application)
                list.unreadable << file.absoluteFilePath();
            continue;
        }
        const QString name = values.value(QStringLiteral("application")).toString();
        if (!application.isEmpty() && name != application)
            continue;
        entries.insert(name, VersionEntry{name, values.value(QStringLiteral("version")).toString(),
                                          values.value(QStringLiteral("build")).toString(),
                                          values.value(QStringLiteral("exepath")).toString()});
    }
    list.entries = entries.values();
    // Not narrowed by application: newest covers the registry even when one entry was asked for.
    if (!VersionManager::loadVersion(list.newest))
        list.newest.clear();
    return list;
}
