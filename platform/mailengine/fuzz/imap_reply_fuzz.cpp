// The IMAP session's handling of whatever a server sends: the input is the
// whole byte stream from the server; the session greets, logs in, lists,
// selects and fetches over it until the bytes run out.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "platform/mailengine/fuzz/imap_fuzz_stream.h"
#include "platform/mailengine/mf_imap_connection.h"

// libetpan's own parser leaks parts of some malformed replies (a greeting
// with BYE, a section spec cut short, a bad reply to LOGOUT) inside its own
// calls. Its leaks are not this target's to find: what the session does
// with libetpan's results is leak-checked by the IMAP tests against a real
// server. Full stacks keep reports of our own code readable.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libetpan.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fds[2];
    if (!openFuzzedServerStream(data, size, fds)) return 0;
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
