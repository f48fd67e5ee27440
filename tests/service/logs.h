#ifndef LOGS_H
#define LOGS_H

#include <QDir>
#include <QFile>
#include <QString>

// Everything the service logged into a log directory and its archive.
inline QString allLogText(const QString& logDir)
{
    QString text;
    for (const QString& dir : {logDir, logDir + QStringLiteral("/old")}) {
        for (const QFileInfo& f : QDir(dir).entryInfoList({QStringLiteral("tendwell_*.log")}, QDir::Files, QDir::Name)) {
            QFile file(f.absoluteFilePath());
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
    }
    return text;
}

#endif
