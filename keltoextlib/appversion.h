#ifndef APPVERSION_H
#define APPVERSION_H

#include "keltoext_global.h"

#include <QString>

// A version text with its build text. Ordered by the dot-separated numeric
// components of the version (4.10.0 > 4.9.2; a missing component counts as 0),
// then by the build text.
class KELTOEXT_EXPORT AppVersion
{
public:
    AppVersion() = default;
    AppVersion(const QString& version, const QString& build);
    AppVersion(const AppVersion&) = default;
    AppVersion(AppVersion&&) noexcept = default;
    AppVersion& operator=(const AppVersion&) = default;
    AppVersion& operator=(AppVersion&&) noexcept = default;

    QString version() const { return m_version; }
    QString build() const { return m_build; }

    bool operator<(const AppVersion& other) const;

    // This program's version and the short commit id it was built from
    // (empty outside a git checkout).
    // FROZEN: the library's interface fixes these two names.
    static const QString VERSION;
    static const QString BUILD;

    // <0, 0, >0 as a is lower, equal or greater than b.
    static int compareVersions(const QString& a, const QString& b);

private:
    QString m_version;
    QString m_build;
};

#endif
