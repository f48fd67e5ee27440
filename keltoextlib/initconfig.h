#ifndef INITCONFIG_H
#define INITCONFIG_H

#include "keltoext_global.h"

#include <QLocale>
#include <QMap>
#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

// Reader of the device configuration, an INI file.
//
// Top-level keys: workDir, loggerPath, versionsPath, translationsPath,
// locale, keepLogs. The section [IgnoredLogs] maps an application name to a
// comma-separated list of log output names. A missing file or key yields the
// defaults below; nothing here fails.
//
// When the environment variable KELTO_CONFIG is set and not empty, it names
// the file that is read instead of the path given to the constructor. That is
// how test runs and the demo use a configuration of their own.
//
// Something at the path that is not a regular file (a FIFO would block the
// open for good, a device could be anything) is not opened: it is reported
// once on standard error and the defaults apply, as for a missing file. So
// is a file larger than MAX_CONFIG_BYTES, which would otherwise be read
// whole by every reader.
class KELTOEXT_EXPORT InitConfig
{
public:
    // The device configuration that every program of the device reads.
    // FROZEN: every program of the device reads this path as spelt.
    static constexpr const char DEVICE_CONFIG[] = "/etc/kelto/orvaneV4.conf";

    static constexpr const char DEFAULT_WORK_DIR[] = "/var/lib/kelto";
    static constexpr const char DEFAULT_LOGGER_PATH[] = "/var/log/kelto";
    static constexpr const char DEFAULT_VERSIONS_PATH[] = "/var/lib/kelto/versions";
    static constexpr const char DEFAULT_TRANSLATIONS_PATH[] = "/usr/share/kelto/translations";
    static constexpr unsigned DEFAULT_KEEP_LOGS = 10;
    static constexpr qint64 MAX_CONFIG_BYTES = 1024 * 1024;

    explicit InitConfig(const QString& path);
    virtual ~InitConfig();

    // The order of these virtuals is part of the library's binary interface.
    virtual QString workDir() const;
    virtual QString loggerPath() const;
    virtual QString runPath() const;
    virtual unsigned keepLogs() const;
    // Several outputs may be listed under one name: read them with
    // QMultiMap<QString, QString>(ignoredLogs()).values(name).
    virtual QMap<QString, QString> ignoredLogs() const;
    virtual QString versionsPath() const;
    virtual QString translationsPath() const;
    virtual QString configPath() const;
    virtual QLocale locale() const;
    // FROZEN: the library's interface spells it so; callers bind to this name.
    virtual void setlocale(const QLocale& locale);
    virtual QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
    virtual void setValue(const QString& key, const QVariant& value);

    // The file actually read: KELTO_CONFIG when set, else the given path.
    static QString effectivePath(const QString& path);

private:
    Q_DISABLE_COPY(InitConfig)
    QString m_path;
    // Null when the path names something other than a regular file.
    std::unique_ptr<QSettings> m_settings;
};

#endif
