#ifndef TEXTFILEWRITER_H
#define TEXTFILEWRITER_H

#include <QByteArray>
#include <QString>

// Writes a file for a collector that may read it at any moment: readers
// see the old content or the new one, never a part.
class TextfileWriter
{
public:
    // Writes content to dir/name through a temporary file in dir (whose
    // name does not end in ".prom", so a collector never reads it) and a
    // rename. false with errorString when any step fails; the temporary
    // file is then removed and dir/name left as it was.
    static bool write(const QString& dir, const QString& name, const QByteArray& content,
                      QString& errorString);
};

#endif
