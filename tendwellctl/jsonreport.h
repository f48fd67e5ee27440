#ifndef JSONREPORT_H
#define JSONREPORT_H

#include <QByteArray>

struct StatusReport;
struct VersionList;

// The machine-readable documents; the schema is written down in the README
// and the manual page. Bump SCHEMA when a member changes meaning or goes.
class JsonReport
{
public:
    static constexpr int SCHEMA = 2;

    static QByteArray status(const StatusReport& report);
    static QByteArray versions(const VersionList& list);
};

#endif
