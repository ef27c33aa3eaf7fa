// What a server says while the session idles on a mailbox: the input is the
// server's byte stream from its reply to IDLE on (its go-ahead, untagged
// replies, the tagged reply to DONE), after a fixed greeting, login and
// SELECT. The session idles, ends the idle and idles again while the bytes
// last.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/mailengine/fuzz/imap_fuzz_stream.h"
#include "platform/mailengine/mf_imap_connection.h"

// libetpan's own leaks of some malformed replies are not this target's to
// find (see imap_reply_fuzz.cpp).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libetpan.so\n"; }

namespace {
const std::string kPrefix =
    "* OK [CAPABILITY IMAP4rev1 IDLE AUTH=PLAIN] ready\r\n"
    "1 OK [CAPABILITY IMAP4rev1 IDLE] Logged in\r\n"
    "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
    "* 1 EXISTS\r\n* 1 RECENT\r\n* OK [UIDVALIDITY 1798735562] UIDs valid\r\n* OK [UIDNEXT 2] Predicted next UID\r\n"
    "2 OK [READ-WRITE] Select completed (0.002 + 0.000 + 0.001 secs).\r\n";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string stream = kPrefix;
    stream.append(reinterpret_cast<const char*>(data), size);
    int fds[2];
    if (!openFuzzedServerStream(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), fds)) return 0;
    {
        tessel::mail::MFIMAPConnection conn;
        if (conn.connectOverSocket(fds[0], 2).ok() && conn.login("user", "pw").ok() && conn.select("INBOX").ok()) {
            for (int round = 0; round < 3 && conn.isConnected(); ++round) {
                if (!conn.idleStart().ok()) break;
                if (!conn.idleWait(std::chrono::milliseconds(0)).ok()) break;
                auto events = conn.idleDone();
                if (!events.ok()) break;
                (void)events.value().any();
            }
        }
    }
    ::close(fds[1]);
    return 0;
}
