#ifndef VERSIONMANAGER_H
#define VERSIONMANAGER_H

#include <QByteArray>
#include <QCoreApplication>
#include <QMap>
#include <QString>
#include <QVariant>

class AppVersion;

// The device's version registry: one small JSON file per application,
// "<versions directory>/<application>.ver", holding the members
// "application", "build", "exepath" and "version".
class VersionManager
{
    Q_DECLARE_TR_FUNCTIONS(VersionManager)

public:
    // FROZEN: other programs of the device share this entry's name.
    static const QString QT_APP_NAME;
    // FROZEN: the members of an entry, as every program of the device reads
    // and writes them.
    static const QString APPLICATION_KEY;
    static const QString BUILD_KEY;
    static const QString EXEPATH_KEY;
    static const QString VERSION_KEY;
    // Entries are a few hundred bytes; a larger file is not an entry, and
    // reading it whole would let any file cost the reader its memory.
    static const qint64 MAX_ENTRY_BYTES = 64 * 1024;

    VersionManager() = default;
    ~VersionManager() = default;

    // Replaces the file atomically when it is new, or when the directory
    // takes a new file and the replacement keeps the file's owner and group.
    // Otherwise rewrites the existing file in place, silently, and never
    // creates it. Never writes through a symbolic link that another user
    // made, nor into anything but a regular file; false when the whole
    // entry did not reach the disk.
    static bool saveAppVersion(const QString& appName, const QString& versionText,
                               const QString& buildText, const QString& exePath);
    static bool saveAppVersion(int argc, char** argv);
    static bool saveQtVersion();

    static bool loadVersionFromFile(const QString& fileName, QString& appName, AppVersion& appVersion);
    static bool loadVersionFromFile(const QString& fileName, QMap<QString, QVariant>& values);
    static bool loadVersion(const QString& appName, QMap<QString, QVariant>& values);
    // Every readable entry of the registry, each file read on its own.
    // false when the directory cannot be listed, holds no entry at all, or
    // some entry cannot be read; errorString (when given) then names the
    // directory or each unreadable entry with the reason, one per line (and
    // stays empty for a registry without entries), and versions still holds
    // every entry that could be read.
    static bool loadVersions(QMap<QString, QVariant>& versions, bool keepApplication,
                             QString* errorString = nullptr);
    static bool loadVersions(QMap<QString, AppVersion>& versions, QString* errorString = nullptr);
    // The greatest version of the readable entries other than Qt's; false
    // when there is none.
    static bool loadVersion(QString& versionText);

    // Pure halves of the file operations, kept apart for tests and fuzzing.
    static QByteArray serialize(const QString& appName, const QString& versionText,
                                const QString& buildText, const QString& exePath);
    // true when content is a valid entry; values then holds its members.
    static bool parse(const QByteArray& content, QMap<QString, QVariant>& values);
};

#endif
