// The server search's handling of whatever a server answers: the input is
// the whole byte stream from the server; the session greets, logs in,
// selects, searches (with a text that has to go as a literal), asks the
// dates of the UIDs it was given and fetches the first of them.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "platform/mailengine/mf_imap_connection.h"
#include "platform/mailengine/mf_library.h"

// See imap_reply_fuzz.cpp: libetpan's own leaks inside its parser are not
// this target's to find.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libetpan.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
        using namespace tessel::mail;
        MFIMAPConnection conn;
        if (conn.connectOverSocket(fds[0], 2).ok() && conn.login("user", "pw").ok() && conn.select("INBOX").ok()) {
            auto criterion = MFMessageCriterion::orCompoundCriterionWithCriteria(
                {std::make_shared<MFMessageCriterion>(kMFCriterionTypeSubject, kMFCriterionQualifierContains, "a \"b\"\r\n"),
                 std::make_shared<MFMessageCriterion>(kMFCriterionTypeFrom, kMFCriterionQualifierContains, "x@y")});
            auto uids = conn.searchUIDs("t\xC3\xA9xt", criterion.get(), int64_t{1704067200});
            if (uids.ok() && !uids.value().empty()) {
                (void)conn.fetchInternalDates(uids.value());
                (void)conn.fetchMessage(uids.value().front());
            }
        }
    }
    ::close(fds[1]);
    return 0;
}
