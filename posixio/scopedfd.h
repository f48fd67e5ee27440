#ifndef SCOPEDFD_H
#define SCOPEDFD_H

#include "posixio.h"

#include <cerrno>

namespace posixio {

// Owns a descriptor for one scope and closes it through safeClose, so that
// every early return of a function working at directory descriptors closes
// what it opened.
class ScopedFd
{
public:
    explicit ScopedFd(int fd = -1) : m_fd(fd) {}
    ~ScopedFd() { reset(); }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    ScopedFd(ScopedFd&& other) noexcept : m_fd(other.release()) {}
    ScopedFd& operator=(ScopedFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    // Closes what is held and takes fd. errno is left as it was, so that a
    // failure that made the caller give up is still what errno tells.
    void reset(int fd = -1)
    {
        if (m_fd != -1) {
            const int saved = errno;
            safeClose(m_fd);
            errno = saved;
        }
        m_fd = fd;
    }

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd != -1; }
    // Gives the descriptor up without closing it: for a caller that must
    // see what close(2) reports.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

} // namespace posixio

#endif
