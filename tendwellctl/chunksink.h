#ifndef CHUNKSINK_H
#define CHUNKSINK_H

#include <QByteArray>

#include <functional>

// Where a long report goes while it is written: a document of a megabyte
// held whole touches a page of fresh memory for every 4 KB of it, more
// than the writing costs. A writer given a sink hands its text on once it
// has grown past CHUNK_BYTES and goes on in the same buffer; the bytes
// are the same as those of the whole.
using ChunkSink = std::function<void(const QByteArray& text)>;

constexpr int CHUNK_BYTES = 64 * 1024;

inline void passOn(QByteArray& out, const ChunkSink& sink)
{
    if (!sink || out.size() < CHUNK_BYTES)
        return;
    sink(out);
    // Reserved, the buffer keeps its room.
    out.truncate(0);
}

#endif
