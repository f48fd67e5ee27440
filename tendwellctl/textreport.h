#ifndef TEXTREPORT_H
#define TEXTREPORT_H

#include <QCoreApplication>
#include <QString>

struct StatusReport;
struct VersionList;

// The outputs meant for people.
class TextReport
{
    Q_DECLARE_TR_FUNCTIONS(TextReport)
public:
    struct Style {
        bool colour = false;    // colours and state symbols (a terminal)
        bool withProbe = false; // the column of --check
    };

    static QString status(const StatusReport& report, const Style& style);
    static QString versions(const VersionList& list);
};

#endif
