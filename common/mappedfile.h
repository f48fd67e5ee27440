#ifndef MAPPEDFILE_H
#define MAPPEDFILE_H

#include <QByteArray>

#include <cstddef>

// An open file's pages mapped read-only, all at once, for as long as this
// object lives: half a megabyte read into memory of its own costs a copy
// and a page fault for each of its pages, more than reading what it says.
// Only for a file that its writer replaces by a rename, never in place,
// and that no one else may write: the text is what the file held when it
// was opened.
class MappedFile
{
public:
    // size: the file's size as fstat() gave it; 0 maps nothing.
    MappedFile(int fd, size_t size);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // False when the mapping failed; errno tells why.
    bool isValid() const;
    // The bytes, not copied: valid while this object lives.
    QByteArray text() const;

private:
    void* m_data = nullptr;
    size_t m_size = 0;
};

#endif
