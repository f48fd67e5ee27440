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
    QString application;           // the one asked for; empty: all
    QString directory;             // the versions directory
    QString directoryError;        // why it could not be listed

    // Every entry was read; an empty registry is complete, one whose
    // directory cannot be listed is not.
    bool complete() const { return unreadable.isEmpty() && directoryError.isEmpty(); }

    static VersionList load(const QString& application = QString());

    // What tendwellctl versions exits with: 4 when what was asked for
    // cannot be told (the directory, or the one entry asked for, missing
    // or unreadable).
    bool answered() const
    {
        return directoryError.isEmpty() && (application.isEmpty() || !entries.isEmpty());
    }
};

#endif
