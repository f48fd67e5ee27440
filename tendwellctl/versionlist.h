#ifndef VERSIONLIST_H
#define VERSIONLIST_H

#include <QList>
#include <QString>

// The version registry as its own reader gives it.
struct VersionEntry {
    QString application;
    QString version;
    QString build;
    QString path;
};

struct VersionList {
    QList<VersionEntry> entries;   // in the reader's order (by application)
    // false when the reader stopped at an unreadable entry; entries then
    // holds those read before it.
    bool complete = false;
    QString newest;                // greatest version other than Qt's

    static VersionList load(const QString& application = QString());
};

#endif
