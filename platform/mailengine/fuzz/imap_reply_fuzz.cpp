// The IMAP session's handling of whatever a server sends: the input is the
// whole byte stream from the server; the session greets, logs in, lists,
// selects and fetches over it until the bytes run out.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "platform/mailengine/mf_imap_connection.h"

// libetpan's own parser leaks parts of some malformed replies (a greeting
// with BYE, a section spec cut short, a bad reply to LOGOUT) inside its own
// calls. Its leaks are not this target's to find: what the session does
// with libetpan's results is leak-checked by the IMAP tests against a real
// server. Full stacks keep reports of our own code readable.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libetpan.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // What fits the socket buffer, so that writing never waits for a reader.
    if (size > 32768) return 0;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    size_t off = 0;
    while (off < size) {
        ssize_t n = ::write(fds[1], data + off, size - off);
        if (n <= 0) break;
        off += size_t(n);
    }
    ::shutdown(fds[1], SHUT_WR);
    {
        tessel::mail::MFIMAPConnection conn;
        if (conn.connectOverSocket(fds[0], 2).ok() && conn.login("user", "pw").ok()) {
            (void)conn.listMailboxes();
            if (conn.select("INBOX").ok()) {
                (void)conn.fetchSummaries(1);
                (void)conn.fetchMessage(1);
                (void)conn.storeFlags({1}, 1, true);
            }
        }
    }
    ::close(fds[1]);
    return 0;
}
