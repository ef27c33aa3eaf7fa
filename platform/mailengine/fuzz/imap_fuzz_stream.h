// The server side of a fuzzed IMAP session: the input written whole into a
// socket pair whose writing end is then shut, so the session reads it as
// the server's byte stream and then the end of the connection.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

// fds[0] is the session's end, fds[1] the server's (close it after the
// session). False when the input is too big to write without a reader.
inline bool openFuzzedServerStream(const uint8_t* data, size_t size, int fds[2]) {
    // What fits the socket buffer, so that writing never waits for a reader.
    if (size > 32768) return false;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    size_t off = 0;
    while (off < size) {
        ssize_t n = ::write(fds[1], data + off, size - off);
        if (n <= 0) break;
        off += size_t(n);
    }
    ::shutdown(fds[1], SHUT_WR);
    return true;
}
