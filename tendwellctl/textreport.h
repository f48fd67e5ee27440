#ifndef TEXTREPORT_H
#define TEXTREPORT_H

#include <QCoreApplication>
#include <QString>

#include <functional>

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

    // Where the text of a long report goes while it is written, in whole
    // lines: a thousand rows held whole touch fresh memory for every line.
    using LineSink = std::function<void(const QString& lines)>;

    // With a sink, the text is handed to it in pieces of whole lines as it
    // grows and only the rest is returned.
    static QString status(const StatusReport& report, const Style& style, const LineSink& sink = LineSink());
    static QString versions(const VersionList& list);
};

#endif
