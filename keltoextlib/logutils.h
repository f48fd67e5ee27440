#ifndef LOGUTILS_H
#define LOGUTILS_H

#include "keltoext_global.h"

#include <QByteArray>
#include <QDebug>
#include <QStringList>
#include <QTextStream>

// Separates two parts of a message: qDebug() << a << logtab << b.
// FROZEN: logtab, loglist and logbinary are the library's names, in lower case.
KELTOEXT_EXPORT QTextStream& logtab(QTextStream& stream);

struct KELTOEXT_EXPORT LogList
{
    QStringList lines;
};

struct KELTOEXT_EXPORT LogBinary
{
    QByteArray bytes;
    QByteArray codec;
};

// Lines of text, each escaped so that none can break the log line.
KELTOEXT_EXPORT LogList loglist(const QStringList& lines);
// Raw bytes decoded with codec; control characters and bytes that do not
// decode are escaped, so that a binary file can never break a log line.
KELTOEXT_EXPORT LogBinary logbinary(const QByteArray& bytes, const char* codec);

KELTOEXT_EXPORT QDebug operator<<(QDebug debug, const LogList& list);
KELTOEXT_EXPORT QDebug operator<<(QDebug debug, const LogBinary& binary);

// The escaping both use, as a plain function.
KELTOEXT_EXPORT QString escapeForLog(const QString& text);

#endif
