#ifndef CHECKSTATEFILE_H
#define CHECKSTATEFILE_H

#include <QString>

// The file in which the service keeps the state of its checks between runs
// (Qt INI format). A save either replaces the whole file with a version
// that holds the new value and every earlier key, or leaves it untouched.
class CheckStateFile
{
public:
    // Sets group/key to value, keeping every other key and section. Returns
    // true only when the new file is complete and on disk.
    static bool save(const QString& path, const QString& group, const QString& key,
                     const QString& value);
};

#endif
