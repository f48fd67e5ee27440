#ifndef WRITERECORD_H
#define WRITERECORD_H

#include <cstdint>

// The record writerecorder keeps, and the power-cut test replays: entries of
// a type byte, a 64-bit offset and a 32-bit length in host order, then
// length bytes of data.
namespace WriteRecord {

enum Type : char {
    // data written to the disk at offset, once the write completed
    Write = 'W',
    // the disk's cache flushed
    Flush = 'F',
    // data written to the marks file: a line the test reads back
    Mark = 'M',
};

constexpr int headerSize = 1 + int(sizeof(std::uint64_t)) + int(sizeof(std::uint32_t));

} // namespace WriteRecord

#endif
