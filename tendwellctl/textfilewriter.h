#ifndef TEXTFILEWRITER_H
#define TEXTFILEWRITER_H

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Writes the metrics file for a collector that may read it at any moment:
// readers see the old content or the new one, never a part. The directory
// is the collector's, shared with other users, so it is opened with care.
class TextfileWriter
{
public:
    // Writes content to dir/name (mode 0644) through the atomic replace.
    // Refuses dir when it is a link owned by another user than the caller
    // or root, or when others can write it unless it is sticky and the
    // caller's. false with errorString when any step fails.
    static bool write(const QString& dir, const QString& name, const QByteArray& content, QString& errorString);

    // Pure: whether a directory with this owner and mode may be written by
    // a caller with uid.
    static bool directoryAcceptable(uid_t owner, mode_t mode, uid_t uid);
    // Pure: whether a link with this owner may be followed by uid.
    static bool linkAcceptable(uid_t linkOwner, uid_t uid);
};

#endif
