/*
 * Maps a descriptor's bytes on construction, lends them out through text() and unmaps them on
 * destruction.
 */
#include "mappedfile.h"

#include <sys/mman.h>

MappedFile::MappedFile(int fd, size_t size)
    : m_size(size)
{
    if (size > 0)
        m_data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
}

MappedFile::~MappedFile()
{
    if (m_data && m_data != MAP_FAILED)
        ::munmap(m_data, m_size);
}

bool MappedFile::isValid() const
{
    // A null m_data, from size 0, is valid and gives an empty text.
    return m_data != MAP_FAILED;
}

QByteArray MappedFile::text() const
{
    if (!m_data || m_data == MAP_FAILED)
        return QByteArray();
    return QByteArray::fromRawData(static_cast<const char*>(m_data), int(m_size));
}
