/*
 * Reads the registry's .ver files one by one into a list sorted by application, optionally
 * narrowed to one application. Files that fail to load are listed by path instead of ending the
 * run.
 */
#include "versionlist.h"

#include <tendwellconfig.h>
#include <versionmanager.h>

#include <QDir>
#include <QMap>
#include <QVariant>

VersionList VersionList::load(const QString& application)
{
    VersionList list;
    const TendwellConfig config;
    // One entry at a time: an unreadable one is named, the rest still read.
    const QFileInfoList files = QDir(config.versionsPath())
            .entryInfoList({QStringLiteral("*.ver")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    // Sorts by application and keeps one entry for each. Files come in name order, so if a.ver and
    // b.ver name the same application, b.ver wins.
    QMap<QString, VersionEntry> entries;
    for (const QFileInfo& file : files) {
        QMap<QString, QVariant> values;
        if (!VersionManager::loadVersionFromFile(file.absoluteFilePath(), values)) {
            // An unreadable file cannot tell its application, so its name stands in: foo.ver
            // counts for foo.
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
    // Asked for without the application filter; empty when the lookup fails.
    if (!VersionManager::loadVersion(list.newest))
        list.newest.clear();
    return list;
}
