#include "versionlist.h"

#include <versionmanager.h>

#include <QMap>
#include <QVariant>

VersionList VersionList::load(const QString& application)
{
    VersionList list;
    QMap<QString, QVariant> versions;
    list.complete = VersionManager::loadVersions(versions, true);
    for (auto it = versions.constBegin(); it != versions.constEnd(); ++it) {
        if (!application.isEmpty() && it.key() != application)
            continue;
        const QMap<QString, QVariant> values = it.value().toMap();
        list.entries << VersionEntry{it.key(), values.value(QStringLiteral("version")).toString(),
                                     values.value(QStringLiteral("build")).toString(),
                                     values.value(QStringLiteral("exepath")).toString()};
    }
    if (!VersionManager::loadVersion(list.newest))
        list.newest.clear();
    return list;
}
