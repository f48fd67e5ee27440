#ifndef JSONREPORT_H
#define JSONREPORT_H

#include "chunksink.h"

#include <QByteArray>

struct StatusReport;
struct VersionList;

// The machine-readable documents; the schema is written down in the README
// and the manual page. Bump SCHEMA when a member changes meaning or goes.
class JsonReport
{
public:
    static constexpr int SCHEMA = 2;

    // With a sink, the text is handed to it in pieces as it grows and
    // only the rest is returned.
    static QByteArray status(const StatusReport& report, const ChunkSink& sink = ChunkSink());
    static QByteArray versions(const VersionList& list);
};

#endif
