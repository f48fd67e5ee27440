#ifndef WRITERECORD_H
#define WRITERECORD_H

#include <cstdint>
#include <cstring>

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

inline void encodeHeader(char* header, Type type, std::uint64_t offset, std::uint32_t length)
{
    header[0] = type;
    std::memcpy(header + 1, &offset, sizeof offset);
    std::memcpy(header + 1 + sizeof offset, &length, sizeof length);
}

inline void decodeHeader(const char* header, Type& type, std::uint64_t& offset, std::uint32_t& length)
{
    type = Type(header[0]);
    std::memcpy(&offset, header + 1, sizeof offset);
    std::memcpy(&length, header + 1 + sizeof offset, sizeof length);
}

} // namespace WriteRecord

#endif
