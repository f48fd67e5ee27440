#ifndef PATHOVERRIDE_H
#define PATHOVERRIDE_H

#include <QByteArray>
#include <QFile>
#include <QString>

// Swaps PATH for the life of the object, so that a test decides which
// stand-in programs the code under test finds.
class PathOverride
{
public:
    explicit PathOverride(const QString& path) : m_old(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(path));
    }
    ~PathOverride() { qputenv("PATH", m_old); }
    PathOverride(const PathOverride&) = delete;
    PathOverride& operator=(const PathOverride&) = delete;

private:
    QByteArray m_old;
};

#endif
