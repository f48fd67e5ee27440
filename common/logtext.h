#ifndef LOGTEXT_H
#define LOGTEXT_H

#include <QString>

// Names and PID texts come from file names and file contents that anyone
// who can write a PID directory chooses. Where one enters a log line or a
// published one-line text, nothing in it may end that line for a reader or
// reorder what follows it on screen.
class LogText
{
public:
    // Line and paragraph separators and the direction controls as \uXXXX,
    // other control characters as \xNN; everything else, backslashes
    // included, as it is, so that an ordinary name reads exactly as written.
    static QString escaped(const QString& text);
};

#endif
