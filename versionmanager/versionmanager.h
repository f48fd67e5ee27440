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
    static const QString QT_APP_NAME;

    VersionManager() = default;
    ~VersionManager() = default;

    // Replaces the file atomically when it is new, or when the directory
    // takes a new file and the replacement keeps the file's owner and group.
    // Otherwise rewrites the existing file in place, with a warning, and never
    // creates it; false when the whole entry did not reach the disk.
    static bool saveAppVersion(const QString& appName, const QString& versionText,
                               const QString& buildText, const QString& exePath);
    static bool saveAppVersion(int argc, char** argv);
    static bool saveQtVersion();

    static bool loadVersionFromFile(const QString& fileName, QString& appName, AppVersion& appVersion);
    static bool loadVersionFromFile(const QString& fileName, QMap<QString, QVariant>& values);
    static bool loadVersion(const QString& appName, QMap<QString, QVariant>& values);
    static bool loadVersions(QMap<QString, QVariant>& versions, bool keepApplication);
    static bool loadVersions(QMap<QString, AppVersion>& versions);
    static bool loadVersion(QString& versionText);

    // Pure halves of the file operations, kept apart for tests and fuzzing.
    static QByteArray serialize(const QString& appName, const QString& versionText,
                                const QString& buildText, const QString& exePath);
    // true when content is a valid entry; values then holds its members.
    static bool parse(const QByteArray& content, QMap<QString, QVariant>& values);
};

#endif
