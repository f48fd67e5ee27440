#ifndef VERSIONLIST_H
#define VERSIONLIST_H

#include <QList>
#include <QString>
#include <QStringList>

// The version registry, each entry read on its own.
struct VersionEntry {
    QString application;
    QString version;
    QString build;
    QString path;
};

struct VersionList {
    QList<VersionEntry> entries;   // by application
    QStringList unreadable;        // paths of the entries that could not be read
    QString newest;                // greatest version other than Qt's

    // Every entry was read; an empty registry is complete.
    bool complete() const { return unreadable.isEmpty(); }

    static VersionList load(const QString& application = QString());
};

#endif
