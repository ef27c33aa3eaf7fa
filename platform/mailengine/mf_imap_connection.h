// MFIMAPConnection: one IMAP session through libetpan's mailimap, over TLS
// (OpenSSL, with the server's certificate and name checked) or plain TCP.
// Blocking calls for the account's worker; not shared between threads.
// Errors are in kMFAccountErrorDomain. A reply libetpan cannot parse ends
// the session with kMFAccountErrorProtocol.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/primlib/error.h"

struct mailimap;
struct mailimap_search_key;

namespace tessel::mail {

class MFMessageCriterion;

struct MFIMAPServerConfig {
    std::string host;
    uint16_t port = 993;
    bool tls = true;
    // Extra trusted certificates (PEM) besides the system's; empty: none.
    std::string trustedCertificateFile;
    int timeoutSeconds = 30;
    // When not -1: a descriptor that becomes readable when the session is
    // to stop waiting (connecting, or reading a reply) and fail at once.
    // Not owned.
    int cancelFd = -1;
};

struct MFIMAPMailboxInfo {
    std::string path;       // hierarchy separated by '/', whatever the server's delimiter
    std::string serverName; // as the server spells it (modified UTF-7, its delimiter)
    bool selectable = true;
    std::string specialUse; // "\\Trash", "\\Sent", ... when the server says
};

struct MFIMAPSelectInfo {
    uint32_t exists = 0;
    uint32_t uidValidity = 0;
    uint32_t uidNext = 0;
};

struct MFIMAPMessageSummary {
    uint32_t uid = 0;
    uint64_t flags = 0; // kMFMessageFlag* bits
    uint32_t size = 0;
};

// What the server said of the selected mailbox while the session idled.
struct MFIMAPIdleEvents {
    std::optional<uint32_t> exists;   // the last EXISTS count it gave
    std::vector<uint32_t> expunged;   // message numbers, in the order given
    std::vector<uint32_t> fetched;    // message numbers of FETCH replies (flag changes)
    bool any() const { return exists || !expunged.empty() || !fetched.empty(); }
};

enum class MFIMAPIdleWait {
    Data,    // the server has sent something: end the idle to read it
    Timeout, // the time given passed in silence
    Woken,   // the wake descriptor became readable
};

class MFIMAPConnection {
public:
    MFIMAPConnection() = default;
    ~MFIMAPConnection();
    MFIMAPConnection(const MFIMAPConnection&) = delete;
    MFIMAPConnection& operator=(const MFIMAPConnection&) = delete;

    prim::Result<void> connect(const MFIMAPServerConfig& config);
    // A session over a socket already connected (plain; the connection owns
    // it from here on). For tests and fuzzing of the reply handling.
    prim::Result<void> connectOverSocket(int fd, int timeoutSeconds = 30);
    // The password is passed through to the server and never kept or logged.
    prim::Result<void> login(const std::string& user, const std::string& password);
    void logout();
    bool isConnected() const { return session_ != nullptr; }
    // Bytes read from and written to the server over this connection's life.
    uint64_t bytesRead() const { return bytesRead_; }
    uint64_t bytesWritten() const { return bytesWritten_; }

    prim::Result<std::vector<MFIMAPMailboxInfo>> listMailboxes();
    prim::Result<MFIMAPSelectInfo> select(const std::string& path);
    // The server's count of messages without \Seen in the mailbox (STATUS).
    prim::Result<uint32_t> unseenCount(const std::string& path);
    // UIDs, flags and sizes of the messages of the selected mailbox with a
    // UID of at least `fromUID`.
    prim::Result<std::vector<MFIMAPMessageSummary>> fetchSummaries(uint32_t fromUID = 1);
    // The whole message (BODY.PEEK[], so the server does not mark it read),
    // and in `internalDate` when the server received it (INTERNALDATE,
    // seconds since 1970), if it said so in a form that can be read.
    prim::Result<std::vector<uint8_t>> fetchMessage(uint32_t uid, std::optional<int64_t>* internalDate = nullptr);
    // The same for the header block only (BODY.PEEK[HEADER]).
    prim::Result<std::vector<uint8_t>> fetchMessageHeader(uint32_t uid, std::optional<int64_t>* internalDate = nullptr);
    // Adds (`add`) or removes the kMFMessageFlag* bits of `flags`.
    prim::Result<void> storeFlags(const std::vector<uint32_t>& uids, uint64_t flags, bool add);
    // MOVE when the server has it, else COPY, \Deleted and EXPUNGE.
    prim::Result<void> moveMessages(const std::vector<uint32_t>& uids, const std::string& destinationPath);
    prim::Result<void> expunge();
    // \Deleted on the messages, then UID EXPUNGE of just them where the
    // server can (else EXPUNGE).
    prim::Result<void> deleteMessages(const std::vector<uint32_t>& uids);
    prim::Result<void> createMailbox(const std::string& path);
    prim::Result<void> deleteMailbox(const std::string& path);
    prim::Result<void> renameMailbox(const std::string& path, const std::string& newPath);
    prim::Result<void> noop();

    // ---- IDLE (RFC 2177) on the selected mailbox ----
    // Whether the server said it has IDLE (greeting or login reply).
    bool hasIdle() const { return hasIdle_; }
    // Sends IDLE and waits for the server's go-ahead.
    prim::Result<void> idleStart();
    // Blocks until the server sends something, `timeout` passes, or
    // `wakeFd` (when not -1) becomes readable; nothing is read.
    prim::Result<MFIMAPIdleWait> idleWait(std::chrono::milliseconds timeout, int wakeFd = -1);
    // Sends DONE and reads what the server said up to its tagged reply. A
    // reply that cannot be read ends the session (kMFAccountErrorProtocol).
    prim::Result<MFIMAPIdleEvents> idleDone();
    // UID SEARCH of the selected mailbox: messages holding each word of
    // `text` anywhere (none: any), matching the criterion (a leaf a server
    // cannot decide matches everything, so the answer is never narrower than
    // the criterion) and, with `receivedOnOrBeforeDay`, received on or
    // before that day (IMAP searches dates by day). Strings go as literals where the
    // server takes LITERAL+, else quoted with line breaks as spaces. UIDs in
    // the order the server gave them.
    prim::Result<std::vector<uint32_t>> searchUIDs(const std::string& text, const MFMessageCriterion* criterion,
                                                   std::optional<int64_t> receivedOnOrBeforeDay);
    // INTERNALDATE (seconds since 1970) of each of the messages; UIDs the
    // server did not answer for, or answered with a date that cannot be
    // read, are missing.
    prim::Result<std::map<uint32_t, int64_t>> fetchInternalDates(const std::vector<uint32_t>& uids);

private:
    prim::Ref<prim::Error> failure(int code, const std::string& what, int etpanResult);
    std::string serverName(const std::string& path) const;
    std::string pathFromServer(const std::string& name) const;
    // Ends the session: with `logOut`, by the LOGOUT exchange; without, by
    // closing the stream (a server whose replies cannot be read is not
    // asked anything more).
    void drop(bool logOut = true);
    bool hasCapability(const char* name) const;
    prim::Result<std::vector<uint8_t>> fetchSection(uint32_t uid, bool headerOnly, std::optional<int64_t>* internalDate);
    prim::Result<void> attach(int fd, const MFIMAPServerConfig& config);

    mailimap* session_ = nullptr;
    char delimiter_ = '/';
    bool hasMove_ = false;
    bool hasUidPlus_ = false;
    bool hasIdle_ = false;
    bool idling_ = false;
    uint32_t existsBeforeIdle_ = 0;
    std::string selected_;
    std::atomic<uint64_t> bytesRead_{0};
    std::atomic<uint64_t> bytesWritten_{0};
};

} // namespace tessel::mail
