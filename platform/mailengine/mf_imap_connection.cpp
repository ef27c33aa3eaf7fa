/*
 * Runs IMAP sessions through libetpan over a socket and TLS layer of its own. Received bytes pass
 * through MFIMAPLineRepair into Stream::ready, where libetpan's parser fetches them by the gDriver
 * callbacks; Stream also notes how it last failed, and failure() turns that into the error text. A
 * session starts with connect() or connectOverSocket(), then login(), which also settles which
 * extensions are used. Message calls work by UID in the mailbox last selected, so select() comes
 * first, and idleStart(), idleWait() and idleDone() form a bracket with no other command inside. A
 * broken stream closes the session, and commands then fail until a new connect.
 */
#include "platform/mailengine/mf_imap_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libetpan/libetpan.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <memory>
#include <map>
#include <optional>
#include <set>

#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_imap_line_repair.h"
#include "platform/mailengine/mf_imap_utf7.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::mail {
namespace {

const log::Logger& imapLog() {
    static const log::Logger logger("com.corvex.mail", "IMAP");
    return logger;
}

// Bigger messages are refused rather than held in memory: the stream ends
// at a literal announced longer.
constexpr uint32_t kMaxMessageBytes = MFIMAPLineRepair::kMaxLiteral;

// Mailbox names longer than this (as the server spells them) are skipped:
// servers allow a few hundred bytes, and each name is kept, in the library
// too. Lines are bounded as well (MFIMAPLineRepair::kMaxLine).
constexpr size_t kMaxMailboxName = 4096;

prim::Ref<prim::Error> accountError(int code, std::string message) {
    return prim::makeError(kMFAccountErrorDomain, code, std::move(message));
}

// ---- The byte stream under libetpan: our own TCP socket, with OpenSSL on
// top for TLS, so that the server's certificate and name are checked here.

struct Stream {
    // Owned by the stream and set to -1 once closed, which is what lets streamClose() run twice
    // without closing a descriptor number that has been reused.
    int fd = -1;
    // Kept until streamFree(), unlike `ssl`, which already goes in streamClose(). The struct has
    // no destructor, so both must be freed by hand.
    SSL_CTX* ctx = nullptr;
    // Null on a plain connection; the read, write and close callbacks choose between OpenSSL and
    // the bare socket by it.
    SSL* ssl = nullptr;
    // The server's bytes, line-checked before libetpan parses them.
    MFIMAPLineRepair repair;
    // Bytes that passed the line check and wait for libetpan. readyAt is how far they have been
    // handed out, never past the end; the two are equal when nothing waits.
    std::string ready;
    size_t readyAt = 0;
    // Keeps the refusal to one log entry, as libetpan may go on reading after the first -1.
    bool refusalLogged = false;
    // Becomes readable when the owner wants a wait ended; negative means there is none. It is
    // polled here but neither read nor closed.
    int cancelFd = -1;
    // Bounds one wait for data, not a whole command: a server that keeps sending a little at a
    // time is not cut off by it.
    int timeoutMs = 30000;
    // How the stream last failed, so that the error can say it.
    enum class End { None, TimedOut, Cancelled, Closed, ReadFailed, WriteFailed } end = End::None;
    // The errno that goes with `end`. failure() puts it into words for ReadFailed and WriteFailed
    // and leaves it alone for the other endings.
    int endErrno = 0;
    // The connection's byte counts (it outlives its stream).
    std::atomic<uint64_t>* bytesRead = nullptr;
    std::atomic<uint64_t>* bytesWritten = nullptr;
};

// Waits for the socket to be readable, for at most the time-out, unless
// cancelled first: false when cancelled or timed out (noted in `end`).
bool waitReadable(Stream* s) {
    // OpenSSL may have decrypted more than the last read took. Those bytes are no longer in the
    // socket, so a poll could wait out the full time-out with data at hand.
    if (s->ssl && SSL_pending(s->ssl) > 0) return true;
    // The cancel descriptor comes second so that it can be left out by passing a count of 1.
    pollfd fds[2] = {{s->fd, POLLIN, 0}, {s->cancelFd, POLLIN, 0}};
    int n;
    do {
        // A signal restarts the wait with the full time-out, so interrupted waits can last longer
        // than timeoutMs in total.
        n = ::poll(fds, s->cancelFd < 0 ? 1 : 2, s->timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        s->end = Stream::End::ReadFailed;
        s->endErrno = errno;
        return false;
    }
    if (n == 0) {
        s->end = Stream::End::TimedOut;
        return false;
    }
    // Looked at before the socket, so a cancellation wins even when data arrived at the same
    // moment. A closed other end (POLLHUP) counts as a cancellation too.
    if (s->cancelFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        s->end = Stream::End::Cancelled;
        return false;
    }
    // Reached for an error or hang-up on the socket as well; the read that follows finds out which
    // and records it.
    return true;
}

// Makes one wait and one successful read at most. The result is a positive count or -1, never 0,
// and with -1 `end` says why, which failure() later reports.
ssize_t rawRead(Stream* s, void* buf, size_t count) {
    if (!waitReadable(s)) return -1;
    ssize_t n;
    if (s->ssl) {
        // SSL_read takes an int, so a larger count is cut down. A short read is fine, as the
        // callers work with the count they get.
        n = SSL_read(s->ssl, buf, int(count > INT32_MAX ? INT32_MAX : count));
    } else {
        do {
            n = ::recv(s->fd, buf, count, 0);
        } while (n < 0 && errno == EINTR);
    }
    // The two orderly endings: 0 from recv when the peer closed its side, and the TLS close
    // notice, which SSL_get_error reports as ZERO_RETURN.
    if (n == 0 || (n < 0 && s->ssl && SSL_get_error(s->ssl, int(n)) == SSL_ERROR_ZERO_RETURN)) {
        s->end = Stream::End::Closed;
        return -1;
    }
    if (n < 0) {
        // The socket carries SO_RCVTIMEO from connectTcp(), which makes a blocking read fail with
        // EAGAIN. That can happen under TLS even after a successful poll, when only part of a
        // record has arrived.
        const bool timedOut = errno == EAGAIN || errno == EWOULDBLOCK;
        s->end = timedOut ? Stream::End::TimedOut : Stream::End::ReadFailed;
        s->endErrno = errno;
        return -1;
    }
    if (s->bytesRead) *s->bytesRead += uint64_t(n);
    return n;
}

// Called by libetpan when its own buffer is empty. It serves what is left in `ready` first and
// goes to the socket only when that is used up, so it returns at least one byte or -1 for a
// non-zero count.
ssize_t streamRead(mailstream_low* low, void* buf, size_t count) {
    auto* s = static_cast<Stream*>(low->data);
    // A loop, because the repair may hold back an unfinished line: a chunk can be fed in and leave
    // `ready` still empty, and then more must be read.
    while (s->readyAt == s->ready.size()) {
        s->ready.clear();
        s->readyAt = 0;
        // Asked only once `ready` is used up, so lines accepted before the refused one still reach
        // the parser. From then on the socket is not read again.
        if (s->repair.refused()) {
            if (!s->refusalLogged)
                imapLog().error("%{public}s; the connection is ended", s->repair.refusalDescription());
            s->refusalLogged = true;
            return -1;
        }
        char chunk[8192];
        const ssize_t n = rawRead(s, chunk, sizeof chunk);
        // Bytes released by finish() are handed over as a normal read. The failure itself is not
        // lost: the next call finds `ready` empty, reads again and returns -1.
        if (n <= 0) {
            // The end or a failure: what is held of a line goes first.
            s->repair.finish(s->ready);
            if (s->ready.empty()) return -1;
            break;
        }
        s->repair.feed(chunk, size_t(n), s->ready);
    }
    // What does not fit stays for the next call. With 100 bytes ready and a count of 60, this call
    // gives 60 and sets readyAt to 60, and the next one gives the other 40.
    const size_t take = std::min(count, s->ready.size() - s->readyAt);
    std::memcpy(buf, s->ready.data() + s->readyAt, take);
    s->readyAt += take;
    return ssize_t(take);
}

// Returns how many bytes were taken, which may be fewer than `count`. Unlike reading, it does not
// poll first: a stalled write ends by the socket's SO_SNDTIMEO, and cancelFd is not watched here.
ssize_t streamWrite(mailstream_low* low, const void* buf, size_t count) {
    auto* s = static_cast<Stream*>(low->data);
    ssize_t n;
    if (s->ssl) {
        n = SSL_write(s->ssl, buf, int(count > INT32_MAX ? INT32_MAX : count));
    } else {
        do {
            // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
            // the process would get SIGPIPE, whose default action ends it.
            n = ::send(s->fd, buf, count, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
    }
    if (n < 0 || (n == 0 && s->ssl)) {
        // EAGAIN on a blocking socket means SO_SNDTIMEO ran out, so it is told as a time-out and
        // not as a write failure.
        const bool timedOut = errno == EAGAIN || errno == EWOULDBLOCK;
        s->end = timedOut ? Stream::End::TimedOut : Stream::End::WriteFailed;
        s->endErrno = errno;
        return -1;
    }
    if (s->bytesWritten) *s->bytesWritten += uint64_t(n);
    return n;
}

// Releases the TLS session and the socket but leaves the Stream itself alive, since libetpan
// closes and frees in separate steps. Running it again does nothing, because both fields are
// reset.
int streamClose(mailstream_low* low) {
    auto* s = static_cast<Stream*>(low->data);
    if (s->ssl) {
        // Has to come before the socket is closed, as it sends the TLS close notice through it.
        SSL_shutdown(s->ssl);
        SSL_free(s->ssl);
        s->ssl = nullptr;
    }
    if (s->fd >= 0) {
        ::close(s->fd);
        s->fd = -1;
    }
    return 0;
}

int streamFd(mailstream_low* low) { return static_cast<Stream*>(low->data)->fd; }

// The last callback libetpan makes. It has to release `low` as well as the Stream, because
// libetpan leaves that structure to the driver; nothing may touch either afterwards.
void streamFree(mailstream_low* low) {
    auto* s = static_cast<Stream*>(low->data);
    // Repeated here for a stream that is freed without having been closed, as attach() does when
    // mailstream_new() fails.
    streamClose(low);
    if (s->ctx) SSL_CTX_free(s->ctx);
    delete s;
    std::free(low);
}

void streamCancel(mailstream_low* low) {
    auto* s = static_cast<Stream*>(low->data);
    // Shuts the socket down instead of closing it: a read blocked on it returns, while the
    // descriptor number stays taken and cannot be reused under a thread still using it.
    if (s->fd >= 0) ::shutdown(s->fd, SHUT_RDWR);
}

// The entries are matched by position to libetpan's driver structure, so their order must not
// change. The null ones are optional operations this stream does not offer.
mailstream_low_driver gDriver = {
    streamRead, streamWrite, streamClose, streamFd, streamFree, streamCancel, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Tries the resolved addresses in order until one connects and returns a blocking socket that the
// caller must close. -1 means none did, and `why` then tells of the latest failed attempt. The
// time-out counts for each address on its own, so three dead addresses at 30 s can take 90 s, and
// name resolution is outside it.
int connectTcp(const std::string& host, uint16_t port, int timeoutSeconds, int cancelFd, std::string* why) {
    addrinfo hints{};
    // AF_UNSPEC asks for IPv4 and IPv6 addresses alike; SOCK_STREAM keeps the same address from
    // being listed once for each socket type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0) {
        *why = std::string("cannot resolve the host: ") + ::gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    for (addrinfo* ai = res; ai && fd < 0; ai = ai->ai_next) {
        // Non-blocking so that connect() returns at once and poll() can bound the wait.
        // SOCK_CLOEXEC keeps the socket out of programs the process may start.
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) continue;
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p[2] = {{fd, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
            // Stays 0 when the poll merely ran out. A poll that reports the socket writable does
            // not yet mean success, since a refused connection is writable too, so SO_ERROR is
            // fetched into this and must be 0.
            int err = 0;
            socklen_t len = sizeof err;
            const int n = ::poll(p, cancelFd >= 0 ? 2 : 1, timeoutSeconds * 1000);
            // Cancellation is looked at before the socket, so a connection that completes at the
            // same moment is given up as well.
            if (n > 0 && cancelFd >= 0 && p[1].revents) {
                err = ECANCELED;
            } else if (n > 0 && (p[0].revents & POLLOUT) && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
                       err == 0) {
                rc = 0;
            }
            // Puts the outcome where the shared failure branch below looks for it. With nothing
            // more exact in `err`, the attempt is told as a time-out.
            if (rc != 0) errno = err ? err : ETIMEDOUT;
        }
        if (rc != 0) {
            *why = std::string("cannot connect: ") + std::strerror(errno);
            ::close(fd);
            // The loop runs on only while fd is negative, so this reset is what moves it to the
            // next address.
            fd = -1;
        }
    }
    ::freeaddrinfo(res);
    if (fd < 0) return -1;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Back in blocking mode, these limits bound the reads and writes OpenSSL makes by itself,
    // above all in the handshake, which does not go through waitReadable().
    timeval tv{timeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
}

// Takes the oldest entry off OpenSSL's per-thread error queue, so a second call gives the next
// error and not the same one.
std::string opensslError() {
    unsigned long e = ERR_get_error();
    if (!e) return "unknown TLS error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// TLS with the peer checked: a certificate chain to a trusted root, and the
// host name (or address) we connected to in it.
bool startTls(Stream& s, const MFIMAPServerConfig& config, std::string* why) {
    // Context and session are stored in `s` as soon as they exist and are not freed here on
    // failure: attach() does that, and closes the socket as well.
    s.ctx = SSL_CTX_new(TLS_client_method());
    if (!s.ctx) {
        *why = opensslError();
        return false;
    }
    SSL_CTX_set_min_proto_version(s.ctx, TLS1_2_VERSION);
    // Makes the client break off the handshake when the chain does not verify. The null callback
    // leaves OpenSSL's verdict as it is.
    SSL_CTX_set_verify(s.ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(s.ctx);
    // Adds to the system's roots and does not replace them, so a server with a publicly issued
    // certificate still verifies when a file is set.
    if (!config.trustedCertificateFile.empty() &&
        SSL_CTX_load_verify_locations(s.ctx, config.trustedCertificateFile.c_str(), nullptr) != 1) {
        *why = "cannot load the trusted certificates: " + opensslError();
        return false;
    }
    s.ssl = SSL_new(s.ctx);
    if (!s.ssl) {
        *why = opensslError();
        return false;
    }
    // Name and address are set on the verification parameters before the handshake, so a mismatch
    // fails SSL_connect() itself and no login is ever sent to the wrong host.
    X509_VERIFY_PARAM* param = SSL_get0_param(s.ssl);
    in6_addr addr6;
    in_addr addr4;
    // Decides by whether the text parses as IPv4 or IPv6. The parsed bytes are not used; the calls
    // below take the text.
    const bool isAddress = ::inet_pton(AF_INET, config.host.c_str(), &addr4) == 1 ||
                           ::inet_pton(AF_INET6, config.host.c_str(), &addr6) == 1;
    if (isAddress) {
        // An address is matched against the certificate's IP entries, not its DNS names. No server
        // name is sent for it, as that TLS extension allows host names only.
        X509_VERIFY_PARAM_set1_ip_asc(param, config.host.c_str());
    } else {
        // A wildcard has to stand for a whole label: `*.example.com` may match, `im*.example.com`
        // may not.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, config.host.c_str(), 0);
        // Tells the server which name is wanted, so that a host serving several domains can choose
        // the certificate that will pass the name check.
        SSL_set_tlsext_host_name(s.ssl, config.host.c_str());
    }
    SSL_set_fd(s.ssl, s.fd);
    if (SSL_connect(s.ssl) != 1) {
        // Tells a rejected certificate from other handshake failures, so that the user reads the
        // reason for the rejection and not a general TLS error.
        long verify = SSL_get_verify_result(s.ssl);
        *why = verify != X509_V_OK ? std::string("the server's certificate is not trusted: ") +
                                         X509_verify_cert_error_string(verify)
                                   : "TLS handshake failed: " + opensslError();
        return false;
    }
    return true;
}

// Turns the flags of a FETCH reply into the library's bits. Flags without a bit, such as unknown
// keywords, are passed over, and a missing list gives 0, the same as a message with no flags.
uint64_t flagsFromFetch(clist* list) {
    uint64_t flags = 0;
    if (!list) return flags;
    for (clistiter* it = clist_begin(list); it; it = clist_next(it)) {
        auto* ff = static_cast<mailimap_flag_fetch*>(clist_content(it));
        if (!ff || ff->fl_type != MAILIMAP_FLAG_FETCH_OTHER || !ff->fl_flag) continue;
        switch (ff->fl_flag->fl_type) {
        case MAILIMAP_FLAG_SEEN: flags |= kMFMessageFlagRead; break;
        case MAILIMAP_FLAG_DELETED: flags |= kMFMessageFlagDeleted; break;
        case MAILIMAP_FLAG_ANSWERED: flags |= kMFMessageFlagAnswered; break;
        case MAILIMAP_FLAG_FLAGGED: flags |= kMFMessageFlagFlagged; break;
        case MAILIMAP_FLAG_DRAFT: flags |= kMFMessageFlagDraft; break;
        case MAILIMAP_FLAG_KEYWORD:
            // $Forwarded is a keyword and no system flag, so it arrives as text; keywords compare
            // without regard to case.
            if (ff->fl_flag->fl_data.fl_keyword && strcasecmp(ff->fl_flag->fl_data.fl_keyword, "$Forwarded") == 0)
                flags |= kMFMessageFlagForwarded;
            break;
        default: break;
        }
    }
    return flags;
}

// An INTERNALDATE in seconds since 1970; nothing for a date or zone that
// cannot be (the server's text is not trusted to be a calendar date).
std::optional<int64_t> secondsSince1970(const mailimap_date_time* t) {
    using namespace std::chrono;
    // Done before the calendar types are built, so that they get values in their range. A second
    // of 60 is let through for leap seconds and simply counts into the next minute.
    if (!t || t->dt_year < 1 || t->dt_year > 9999 || t->dt_month < 1 || t->dt_month > 12 || t->dt_day < 1 ||
        t->dt_hour < 0 || t->dt_hour > 23 || t->dt_min < 0 || t->dt_min > 59 || t->dt_sec < 0 || t->dt_sec > 60 ||
        t->dt_zone < -2359 || t->dt_zone > 2359)
        return std::nullopt;
    year_month_day date{year{t->dt_year}, month{static_cast<unsigned>(t->dt_month)},
                        day{static_cast<unsigned>(t->dt_day)}};
    // Catches days that fit no month, such as 31 February, which the range checks above let
    // through.
    if (!date.ok()) return std::nullopt;
    // The zone as written: -0200 is -200.
    int zone = t->dt_zone < 0 ? -t->dt_zone : t->dt_zone;
    // The last two digits are minutes: a zone of 175 would be 1 hour and 75 minutes, which cannot
    // be.
    if (zone % 100 > 59) return std::nullopt;
    // The digits are hours and minutes, not a number of minutes: -0230 has zone 230, so 2 * 3600 +
    // 30 * 60 = 9000, and the sign makes it -9000.
    int64_t offset = (zone / 100 * 3600 + zone % 100 * 60) * (t->dt_zone < 0 ? -1 : 1);
    int64_t local = sys_days{date}.time_since_epoch() / seconds(1) + t->dt_hour * 3600 + t->dt_min * 60 + t->dt_sec;
    // Local time is ahead of UTC by the offset, so it is taken off. 1 Jan 1970 00:30:00 +0100 has
    // local 1800 and offset 3600, which gives -1800, half an hour before the epoch.
    return local - offset;
}

// The way back from flagsFromFetch(). Bits with no IMAP flag in this list are left out without an
// error. The caller owns the list until it is put into a store request.
mailimap_flag_list* flagListFor(uint64_t flags) {
    mailimap_flag_list* list = mailimap_flag_list_new_empty();
    if (flags & kMFMessageFlagRead) mailimap_flag_list_add(list, mailimap_flag_new_seen());
    if (flags & kMFMessageFlagDeleted) mailimap_flag_list_add(list, mailimap_flag_new_deleted());
    if (flags & kMFMessageFlagAnswered) mailimap_flag_list_add(list, mailimap_flag_new_answered());
    if (flags & kMFMessageFlagFlagged) mailimap_flag_list_add(list, mailimap_flag_new_flagged());
    if (flags & kMFMessageFlagDraft) mailimap_flag_list_add(list, mailimap_flag_new_draft());
    // The flag takes over the string and frees it later, so it has to be a heap copy and not the
    // literal.
    if (flags & kMFMessageFlagForwarded) mailimap_flag_list_add(list, mailimap_flag_new_flag_keyword(strdup("$Forwarded")));
    return list;
}

struct SetDeleter {
    void operator()(mailimap_set* s) const { mailimap_set_free(s); }
};
using SetPtr = std::unique_ptr<mailimap_set, SetDeleter>;

// Adds each UID by itself, without joining neighbours into ranges, so the command grows with the
// list. Callers return early on an empty list, as IMAP has no way to write an empty set.
SetPtr uidSet(const std::vector<uint32_t>& uids) {
    SetPtr set(mailimap_set_new_empty());
    for (uint32_t uid : uids) mailimap_set_add_single(set.get(), uid);
    return set;
}

struct FetchListDeleter {
    // Frees the messages in the list along with it, so pointers taken from a FETCH reply, such as
    // a body, are good only as long as the owner lives.
    void operator()(clist* l) const {
        if (l) mailimap_fetch_list_free(l);
    }
};
using FetchListPtr = std::unique_ptr<clist, FetchListDeleter>;

} // namespace

MFIMAPConnection::~MFIMAPConnection() { drop(); }

// Ends the session if there is one and resets what depends on it; without one it only does the
// reset, so it may be called repeatedly. Pass false when the stream is broken, since a LOGOUT
// would then wait for a reply that may not come.
void MFIMAPConnection::drop(bool logOut) {
    if (session_) {
        // LOGOUT in the middle of an IDLE would be read as a bad DONE.
        if ((!logOut || idling_) && session_->imap_stream) {
            // With the stream closed and cleared first, mailimap_free() finds none and sends no
            // LOGOUT.
            mailstream_close(session_->imap_stream);
            session_->imap_stream = nullptr;
        }
        mailimap_free(session_); // logs out, closes and frees the stream
        session_ = nullptr;
    }
    // The selection belongs to the session: a new one starts with no mailbox selected, whatever
    // was selected before.
    selected_.clear();
    idling_ = false;
}

// Turns a libetpan result code into the error the caller returns, and logs it. `code` is used only
// when the server refused the command and the stream still works. After any call session_ may be
// null and the Stream gone, so callers should return the error at once.
prim::Ref<prim::Error> MFIMAPConnection::failure(int code, const std::string& what, int rc) {
    // A broken stream or a reply we cannot parse leaves the session in no
    // known state: it is closed, and the next call reconnects. The error
    // says what broke it; the codes stay: a lost, timed-out or cancelled
    // stream fails the connection, a reply past our bounds or one that
    // cannot be read is the server's protocol error.
    if (rc == MAILIMAP_ERROR_STREAM || rc == MAILIMAP_ERROR_PARSE || rc == MAILIMAP_ERROR_CONNECTION_REFUSED) {
        // Only read here: the details are copied into `reason` before drop() frees the stream.
        const Stream* stream = session_ && session_->imap_stream && session_->imap_stream->low
                                   ? static_cast<const Stream*>(session_->imap_stream->low->data)
                                   : nullptr;
        int errorCode = rc == MAILIMAP_ERROR_PARSE ? kMFAccountErrorProtocol : kMFAccountErrorConnectionFailed;
        std::string reason = rc == MAILIMAP_ERROR_PARSE ? "the server sent a reply that cannot be read"
                                                        : "the connection to the server was lost";
        // Comes before `end`, because a refusal is our own decision about the reply and explains
        // the failure better than the state of the socket.
        if (stream && stream->repair.refused()) {
            errorCode = kMFAccountErrorProtocol;
            reason = stream->repair.refusalDescription();
        } else if (stream) {
            switch (stream->end) {
            case Stream::End::TimedOut:
                // The time-out is kept in milliseconds and told in seconds: 30000 gives "30 s".
                reason = "timed out after " + std::to_string(stream->timeoutMs / 1000) + " s waiting for the server";
                errorCode = kMFAccountErrorConnectionFailed;
                break;
            case Stream::End::Cancelled:
                reason = "the wait for the server was cancelled";
                errorCode = kMFAccountErrorConnectionFailed;
                break;
            case Stream::End::Closed:
                reason = "the server closed the connection";
                errorCode = kMFAccountErrorConnectionFailed;
                break;
            case Stream::End::ReadFailed:
            case Stream::End::WriteFailed:
                reason = std::string(stream->end == Stream::End::ReadFailed ? "reading from" : "writing to") +
                         " the server failed: " + std::strerror(stream->endErrno);
                errorCode = kMFAccountErrorConnectionFailed;
                break;
            // The stream itself noted nothing, so the reason chosen from the result code above
            // stands.
            case Stream::End::None:
                break;
            }
        }
        imapLog().error("%{public}s: %{public}s", what, reason);
        // No LOGOUT on a stream whose position in the protocol is unknown.
        drop(false);
        return accountError(errorCode, what + ": " + reason);
    }
    std::string detail;
    // The server's own words for the refusal, where libetpan kept them, go into both the log and
    // the returned error.
    if (session_ && session_->imap_response) detail = std::string(": ") + session_->imap_response;
    imapLog().error("%{public}s failed (%d)%{public}s", what, rc, detail);
    return accountError(code, what + " failed" + detail);
}

// Ends an earlier session before it opens the new socket, so a failed connect leaves no session at
// all. Success means the greeting was read; login() comes next.
prim::Result<void> MFIMAPConnection::connect(const MFIMAPServerConfig& config) {
    drop();
    std::string why;
    int fd = connectTcp(config.host, config.port, config.timeoutSeconds > 0 ? config.timeoutSeconds : 30,
                        config.cancelFd, &why);
    if (fd < 0) return accountError(kMFAccountErrorConnectionFailed, why);
    return attach(fd, config);
}

// Speaks IMAP without TLS over a socket somebody else connected. The socket belongs to this object
// from here on and is closed on failure too.
prim::Result<void> MFIMAPConnection::connectOverSocket(int fd, int timeoutSeconds) {
    drop();
    if (fd < 0) return accountError(kMFAccountErrorConnectionFailed, "no socket");
    MFIMAPServerConfig config;
    config.tls = false;
    config.timeoutSeconds = timeoutSeconds;
    return attach(fd, config);
}

// Builds the layers from the bottom up: Stream, libetpan's low stream, its buffered stream, the
// session. Each takes over the one below it, so every failure branch frees just the topmost layer
// made so far. The socket is taken over in any case.
prim::Result<void> MFIMAPConnection::attach(int fd, const MFIMAPServerConfig& config) {
    std::string why;
    auto stream = std::make_unique<Stream>();
    stream->fd = fd;
    stream->cancelFd = config.cancelFd;
    // Zero or a negative time-out means 30 seconds, as in connect().
    stream->timeoutMs = (config.timeoutSeconds > 0 ? config.timeoutSeconds : 30) * 1000;
    stream->bytesRead = &bytesRead_;
    stream->bytesWritten = &bytesWritten_;
    if (config.tls && !startTls(*stream, config, &why)) {
        // Freed piece by piece, since no libetpan stream exists yet that could call streamFree(),
        // and deleting a Stream does not release what it points to.
        if (stream->ssl) SSL_free(stream->ssl);
        if (stream->ctx) SSL_CTX_free(stream->ctx);
        ::close(fd);
        imapLog().error("TLS to %{public}s failed: %{public}s", config.host, why);
        return accountError(kMFAccountErrorConnectionFailed, why);
    }
    mailstream_low* low = mailstream_low_new(stream.get(), &gDriver);
    if (!low) {
        if (stream->ssl) SSL_free(stream->ssl);
        if (stream->ctx) SSL_CTX_free(stream->ctx);
        ::close(fd);
        return accountError(kMFAccountErrorConnectionFailed, "out of memory");
    }
    stream.release(); // the low stream owns it now
    mailstream* ms = mailstream_new(low, 8192);
    if (!ms) {
        // Goes through streamFree(), which closes the socket and deletes the Stream; closing them
        // here as well would be a second time.
        mailstream_low_free(low);
        return accountError(kMFAccountErrorConnectionFailed, "out of memory");
    }
    session_ = mailimap_new(0, nullptr);
    if (!session_) {
        mailstream_close(ms);
        return accountError(kMFAccountErrorConnectionFailed, "out of memory");
    }
    // libetpan's own limit, set to the same value as the stream's.
    mailimap_set_timeout(session_, config.timeoutSeconds > 0 ? config.timeoutSeconds : 30);
    int rc = mailimap_connect(session_, ms); // owns the stream from here on
    // A server may greet a client as logged in already (PREAUTH), which is as good as the usual
    // greeting here.
    if (rc != MAILIMAP_NO_ERROR_NON_AUTHENTICATED && rc != MAILIMAP_NO_ERROR_AUTHENTICATED)
        return failure(kMFAccountErrorConnectionFailed, "greeting", rc);
    return {};
}

// Has to follow a successful connect and comes before the mailbox calls. Besides signing in, it
// sets the three extension switches that moveMessages(), deleteMessages() and idleStart() go by;
// they describe this server and are set anew by each successful login.
prim::Result<void> MFIMAPConnection::login(const std::string& user, const std::string& password) {
    if (!session_) return accountError(kMFAccountErrorConnectionFailed, "not connected");
    int rc = mailimap_login(session_, user.c_str(), password.c_str());
    if (rc != MAILIMAP_NO_ERROR) {
        if (rc == MAILIMAP_ERROR_LOGIN) {
            // Without the server's words: they may echo what we sent.
            imapLog().error("login refused for user %{private}s", user);
            return accountError(kMFAccountErrorAuthenticationFailed, "the server refused the user name or password");
        }
        // Reached for results other than a refused login, such as a stream lost half-way, which
        // failure() reports as a connection error.
        return failure(kMFAccountErrorAuthenticationFailed, "login", rc);
    }
    // Only what the server said with its greeting or login reply: libetpan's
    // CAPABILITY command crashes on a reply without the untagged line. A
    // server that said nothing gets COPY and EXPUNGE, which every one has.
    hasMove_ = hasCapability("MOVE");
    hasUidPlus_ = hasCapability("UIDPLUS");
    hasIdle_ = hasCapability("IDLE");
    return {};
}

// Looks through what libetpan has gathered so far and sends nothing. A missing list reads as
// false, so an unannounced extension is treated as unsupported. Names compare without regard to
// case.
bool MFIMAPConnection::hasCapability(const char* name) const {
    if (!session_ || !session_->imap_connection_info || !session_->imap_connection_info->imap_capability ||
        !session_->imap_connection_info->imap_capability->cap_list)
        return false;
    for (clistiter* it = clist_begin(session_->imap_connection_info->imap_capability->cap_list); it; it = clist_next(it)) {
        auto* cap = static_cast<struct mailimap_capability*>(clist_content(it));
        // The list also holds authentication methods, which carry their text in another member of
        // the union; the type has to be checked before cap_name is read.
        if (cap && cap->cap_type == MAILIMAP_CAPABILITY_NAME && cap->cap_data.cap_name &&
            strcasecmp(cap->cap_data.cap_name, name) == 0)
            return true;
    }
    return false;
}

// While idling the server expects DONE and nothing else, so LOGOUT is left out and drop() just
// closes the stream.
void MFIMAPConnection::logout() {
    if (session_ && !idling_) mailimap_logout(session_);
    drop();
}

// Turns a '/'-separated path into the name the server uses: with '.' as delimiter, "Work/Bills"
// becomes "Work.Bills". The delimiter is learnt by listMailboxes(), so on a server that uses
// another one than '/' the names come out right once a LIST has run.
std::string MFIMAPConnection::serverName(const std::string& path) const {
    // INBOX has a fixed name in the protocol and needs neither encoding nor a delimiter.
    if (path == "INBOX") return path;
    // Encoded first: '/' never appears inside a base64 run (',' stands for
    // it), nor in an escaped name, whose other bytes are ASCII of their own.
    std::string name = serverNameFromMailboxName(path);
    for (auto& c : name)
        if (c == '/') c = delimiter_;
    return name;
}

// The reverse of serverName(): with '.' as delimiter, "Work.Bills" becomes "Work/Bills". Decoding
// comes first here and encoding comes first there, so the two undo each other in the same order of
// concerns.
std::string MFIMAPConnection::pathFromServer(const std::string& name) const {
    // Decoded names never carry ASCII out of base64, so the delimiter is
    // found in them as in the server's text. A malformed name gets an
    // escaped form of its own.
    std::string path = mailboxNameFromServer(name);
    if (delimiter_ != '/')
        for (auto& c : path)
            if (c == delimiter_) c = '/';
    return path;
}

// Lists the mailboxes and learns the hierarchy delimiter on the way, which later path conversions
// depend on. An unusable entry is skipped and logged, and the rest of the list still comes
// through.
prim::Result<std::vector<MFIMAPMailboxInfo>> MFIMAPConnection::listMailboxes() {
    if (!session_) return accountError(kMFAccountErrorConnectionFailed, "not connected");
    clist* list = nullptr;
    // An empty reference with the pattern "*" asks for mailboxes at every depth; "%" would stop at
    // the first level.
    int rc = mailimap_list(session_, "", "*", &list);
    if (rc != MAILIMAP_NO_ERROR) {
        // A refused LIST still hands over the (empty) list it gathered.
        if (rc == MAILIMAP_ERROR_LIST && list) mailimap_list_result_free(list);
        return failure(kMFAccountErrorProtocol, "LIST", rc);
    }
    std::vector<MFIMAPMailboxInfo> out;
    for (clistiter* it = clist_begin(list); it; it = clist_next(it)) {
        auto* mb = static_cast<mailimap_mailbox_list*>(clist_content(it));
        if (!mb || !mb->mb_name) continue;
        // A server may give no delimiter for an entry, and then the one seen last is kept.
        if (mb->mb_delimiter) delimiter_ = mb->mb_delimiter;
        MFIMAPMailboxInfo info;
        info.serverName = mb->mb_name;
        if (info.serverName.size() > kMaxMailboxName) {
            imapLog().error("skipping a mailbox whose name is longer than %zu bytes", kMaxMailboxName);
            continue;
        }
        // A name that would read as another hierarchy in our form, or that
        // carries control characters, is left out rather than misfiled.
        bool usable = !info.serverName.empty();
        // With '.' as delimiter, a server name "a/b" would give the path "a/b", the same as the
        // server's "a.b", so the two could not be told apart. The unsigned type keeps bytes above
        // 0x7f from looking like control characters.
        for (unsigned char c : info.serverName)
            if (c < 0x20 || c == 0x7f || (c == '/' && delimiter_ != '/')) usable = false;
        if (!usable) {
            imapLog().error("skipping a mailbox whose name cannot be used");
            continue;
        }
        // IMAP treats INBOX without regard to case. Settling on one spelling makes it match the
        // plain comparison in serverName().
        info.path = strcasecmp(mb->mb_name, "INBOX") == 0 ? "INBOX" : pathFromServer(info.serverName);
        if (mb->mb_flag) {
            // \Noselect can arrive as a selection flag or among the extension flags, so it is
            // looked for in both places.
            if (mb->mb_flag->mbf_type == MAILIMAP_MBX_LIST_FLAGS_SFLAG &&
                mb->mb_flag->mbf_sflag == MAILIMAP_MBX_LIST_SFLAG_NOSELECT)
                info.selectable = false;
            if (mb->mb_flag->mbf_oflags)
                for (clistiter* o = clist_begin(mb->mb_flag->mbf_oflags); o; o = clist_next(o)) {
                    auto* of = static_cast<mailimap_mbx_list_oflag*>(clist_content(o));
                    if (!of || of->of_type != MAILIMAP_MBX_LIST_OFLAG_FLAG_EXT || !of->of_flag_ext) continue;
                    // libetpan gives the name without its backslash, which is put back for the
                    // comparison. The constant and not the server's spelling is stored, so
                    // "\\trash" in any case ends up as "\\Trash". If several match, the last one
                    // counts.
                    std::string flag = std::string("\\") + of->of_flag_ext;
                    if (strcasecmp(of->of_flag_ext, "Noselect") == 0) info.selectable = false;
                    for (const char* special : {"\\Trash", "\\Sent", "\\Drafts", "\\Junk", "\\Archive"})
                        if (strcasecmp(flag.c_str(), special) == 0) info.specialUse = special;
                }
        }
        out.push_back(std::move(info));
    }
    mailimap_list_result_free(list);
    return out;
}

// Makes `path` the mailbox that UID commands act on from now on. The UIDs hold only together with
// uidValidity: when that number changes, UIDs kept from before mean nothing.
prim::Result<MFIMAPSelectInfo> MFIMAPConnection::select(const std::string& path) {
    if (!session_) return accountError(kMFAccountErrorConnectionFailed, "not connected");
    int rc = mailimap_select(session_, serverName(path).c_str());
    if (rc != MAILIMAP_NO_ERROR) return failure(kMFAccountErrorProtocol, "SELECT", rc);
    // Kept in our own form, as deleteMailbox() compares it with a path and idleStart() asks
    // whether it is empty.
    selected_ = path;
    MFIMAPSelectInfo info;
    // Without selection data from libetpan the info goes back with its initial values.
    if (auto* sel = session_->imap_selection_info) {
        info.exists = sel->sel_exists;
        info.uidValidity = sel->sel_uidvalidity;
        info.uidNext = sel->sel_uidnext;
    }
    return info;
}

// Uses STATUS, which asks about a mailbox without selecting it, so the current selection stays as
// it is.
prim::Result<uint32_t> MFIMAPConnection::unseenCount(const std::string& path) {
    if (!session_) return accountError(kMFAccountErrorConnectionFailed, "not connected");
    mailimap_status_att_list* atts = mailimap_status_att_list_new_empty();
    if (!atts) return accountError(kMFAccountErrorConnectionFailed, "out of memory");
    mailimap_status_att_list_add(atts, MAILIMAP_STATUS_ATT_UNSEEN);
    mailimap_mailbox_data_status* raw = nullptr;
    int rc = mailimap_status(session_, serverName(path).c_str(), atts, &raw);
    // The request list stays ours after the call and is freed before the result is looked at, so
    // that no return path leaks it.
    mailimap_status_att_list_free(atts);
    if (rc != MAILIMAP_NO_ERROR) return failure(kMFAccountErrorProtocol, "STATUS", rc);
    // Optional, so that a count of 0 can be told from a reply that left the count out; the latter
    // is a protocol error.
    std::optional<uint32_t> unseen;
    if (raw && raw->st_info_list)
        for (clistiter* it = clist_begin(raw->st_info_list); it; it = clist_next(it)) {
            auto* info = static_cast<mailimap_status_info*>(clist_content(it));
            if (info && info->st_att == MAILIMAP_STATUS_ATT_UNSEEN) unseen = info->st_value;
        }
    if (raw) mailimap_mailbox_data_status_free(raw);
    if (!unseen) return accountError(kMFAccountErrorProtocol, "STATUS gave no UNSEEN count");
    return *unseen;
}

// Fetches UID, flags and size for messages from `fromUID` upwards in the selected mailbox, without
// any message text. This is one command, so the reply for a large mailbox is held in memory as a
// whole.
prim::Result<std::vector<MFIMAPMessageSummary>> MFIMAPConnection::fetchSummaries(uint32_t fromUID) {
    if (!session_) return accountError(kMFAccountErrorConnectionFailed, "not connected");
    mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_flags());
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_rfc822_size());
    // An end of 0 is how libetpan writes `*`, the last message: fromUID 500 is sent as 500:*. UIDs
    // start at 1, so 0 is raised to 1 and means the whole mailbox.
    SetPtr set(mailimap_set_new_interval(fromUID == 0 ? 1 : fromUID, 0));
    clist* raw = nullptr;
    int rc = mailimap_uid_fetch(session_, set.get(), type, &raw);
    mailimap_fetch_type_free(type);
    // On failure libetpan leaves the out-parameter as it was: not ours.
    FetchListPtr result(rc == MAILIMAP_NO_ERROR ? raw : nullptr);
    // An empty range is answered with no FETCH lines, or by some servers NO.
    if (rc != MAILIMAP_NO_ERROR) return failure(kMFAccountErrorProtocol, "FETCH", rc);
    std::vector<MFIMAPMessageSummary> out;
    for (clistiter* it = clist_begin(raw); it; it = clist_next(it)) {
        auto* msg = static_cast<mailimap_msg_att*>(clist_content(it));
        // Its UID has to be filled in by the reply. Servers may send FETCH lines nobody asked for,
        // such as flag changes without a UID, and those are dropped below.
        MFIMAPMessageSummary s;
        for (clistiter* a = clist_begin(msg->att_list); a; a = clist_next(a)) {
            auto* item = static_cast<mailimap_msg_att_item*>(clist_content(a));
            // libetpan splits a message's data in two: flags, which can change, come as a dynamic
            // item, while UID and size come as static ones.
            if (item->att_type == MAILIMAP_MSG_ATT_ITEM_DYNAMIC && item->att_data.att_dyn)
                s.flags = flagsFromFetch(item->att_data.att_dyn->att_list);
            else if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC && item->att_data.att_static) {
                auto* st = item->att_data.att_static;
                if (st->att_type == MAILIMAP_MSG_ATT_UID) s.uid = st->att_data.att_uid;
                if (st->att_type == MAILIMAP_MSG_ATT_RFC822_SIZE) s.size = st->att_data.att_rfc822_size;
            }
        }
        // "n:*" also answers with the last message when n is past the end;
        // only what was asked for counts.
        if (s.uid != 0 && s.uid >= fromUID) out.push_back(s);
    }
    return out;
}

prim::Result<std::vector<uint8_t>> MFIMAPConnection::fetchMessage(uint32_t uid, std::optional<int64_t>* internalDate) {
    return fetchSection(uid, false, internalDate);
}

prim::Result<std::vector<uint8_t>> MFIMAPConnection::fetchMessageHeader(uint32_t uid,
                                                                        std::optional<int64_t>* internalDate) {
    return fetchSection(uid, true, internalDate);
}

// Serves both fetchMessage() and fetchMessageHeader(). The reply is searched for the wanted UID,
// and the body is copied out of libetpan's memory before `result` frees it.
prim::Result<std::vector<uint8_t>> MFIMAPConnection::fetchSection(uint32_t uid, bool headerOnly,
                                                                  std::optional<int64_t>* internalDate) {
    // Cleared before anything can fail, so that the caller does not take a date left over from an
    // earlier message for this one's.
    if (internalDate) internalDate->reset();
    if (!session_) return accountError(kMFAccountErrorConnectionFailed, "not connected");
    mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_internaldate());
    // The PEEK form leaves the message unread on the server; a plain BODY fetch would set \Seen.
    // The section is either the header or, with a null part, the whole message.
    mailimap_fetch_type_new_fetch_att_list_add(
        type, mailimap_fetch_att_new_body_peek_section(headerOnly ? mailimap_section_new_header() : mailimap_section_new(nullptr)));
    SetPtr set(mailimap_set_new_single(uid));
    clist* raw = nullptr;
    int rc = mailimap_uid_fetch(session_, set.get(), type, &raw);
    mailimap_fetch_type_free(type);
    // On failure libetpan leaves the out-parameter as it was: not ours.
    FetchListPtr result(rc == MAILIMAP_NO_ERROR ? raw : nullptr);
    if (rc != MAILIMAP_NO_ERROR) return failure(kMFAccountErrorProtocol, "FETCH body", rc);
    for (clistiter* it = clist_begin(raw); it; it = clist_next(it)) {
        auto* msg = static_cast<mailimap_msg_att*>(clist_content(it));
        uint32_t gotUid = 0;
        const char* body = nullptr;
        size_t length = 0;
        std::optional<int64_t> date;
        for (clistiter* a = clist_begin(msg->att_list); a; a = clist_next(a)) {
            auto* item = static_cast<mailimap_msg_att_item*>(clist_content(a));
            if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC || !item->att_data.att_static) continue;
            auto* st = item->att_data.att_static;
            if (st->att_type == MAILIMAP_MSG_ATT_UID) gotUid = st->att_data.att_uid;
            if (st->att_type == MAILIMAP_MSG_ATT_INTERNALDATE) date = secondsSince1970(st->att_data.att_internal_date);
            if (st->att_type == MAILIMAP_MSG_ATT_BODY_SECTION && st->att_data.att_body_section) {
                // Points into the reply and is not NUL-ended in a way to rely on, as message data
                // may hold any byte; the length has to go with it.
                body = st->att_data.att_body_section->sec_body_part;
                length = st->att_data.att_body_section->sec_length;
            }
        }
        // Only the message asked for: a server must not slip another in.
        if (gotUid != uid || !body) continue;
        if (length > kMaxMessageBytes)
            return accountError(kMFAccountErrorProtocol, "the message is larger than the engine accepts");
        // May still be empty on success: the text is returned even when its date was missing or
        // could not be a date.
        if (internalDate) *internalDate = date;
        return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(body), reinterpret_cast<const uint8_t*>(body) + length);
    }
    // The usual case is a message that has been removed meanwhile: a UID FETCH for an unknown UID
    // succeeds with no data.
    return accountError(kMFAccountErrorProtocol, "the server did not send the message");
}

// Adds the flags to, or takes them off, the messages; other flags stay as they are. Nothing to do
// counts as success and sends no command.
prim::Result<void> MFIMAPConnection::storeFlags(const std::vector<uint32_t>& uids, uint64_t flags, bool add) {
    if (!session_) return accountError(kMFAccountErrorConnectionFailed, "not connected");
    if (uids.empty() || flags == 0) return {};
    auto set = uidSet(uids);
    mailimap_flag_list* list = flagListFor(flags);
    // The silent form asks the server not to send the new flags back. The request takes over
    // `list`, so freeing `att` later frees both.
    mailimap_store_att_flags* att = add ? mailimap_store_att_flags_new_add_flags_silent(list)
                                        : mailimap_store_att_flags_new_remove_flags_silent(list);
    int rc = mailimap_uid_store(session_, set.get(), att);
    mailimap_store_att_flags_free(att);
    if (rc != MAILIMAP_NO_ERROR) return failure(kMFAccountErrorProtocol, "STORE", rc);
    return {};
}

// Moves from the selected mailbox to `destination`, with MOVE where the server has it and
// otherwise by copying and then deleting.
prim::Result<void> MFIMAPConnection::moveMessages(const std::vector<uint32_t>& uids, const std::string& destination) {
    if (!session_) return accountError(kMFAccountErrorConnectionFailed, "not connected");
    if (uids.empty()) return {};
    auto set = uidSet(uids);
    const std::string dest = serverName(destination);
    if (hasMove_) {
        int rc = mailimap_uid_move(session_, set.get(), dest.c_str());
        if (rc != MAILIMAP_NO_ERROR) return failure(kMFAccountErrorProtocol, "MOVE", rc);
        return {};
    }
    // The copy comes first, so when it fails the originals are untouched. When the deletion after
    // it fails, the messages are in both mailboxes, and a retry would copy them again.
    int rc = mailimap_uid_copy(session_, set.get(), dest.c_str());
    if (rc != MAILIMAP_NO_ERROR) return failure(kMFAccountErrorProtocol, "COPY", rc);
    return deleteMessages(uids);
}

// Removes whatever is marked \Deleted in the selected mailbox, including marks set by other
// clients.
prim::Result<void> MFIMAPConnection::expunge() {
    if (!session_) return accountError(kMFAccountErrorConnectionFailed, "not connected");
    int rc = mailimap_expunge(session_);
    if (rc != MAILIMAP_NO_ERROR) return failure(kMFAccountErrorProtocol, "EXPUNGE", rc);
    return {};
}

// IMAP deletes in two steps, a \Deleted mark and an expunge. When the mark cannot be set, it
// returns before the expunge, so nothing is removed.
prim::Result<void> MFIMAPConnection::deleteMessages(const std::vector<uint32_t>& uids) {
    if (!session_) return accountError(kMFAccountErrorConnectionFailed, "not connected");
    if (uids.empty()) return {};
    if (auto stored = storeFlags(uids, kMFMessageFlagDeleted, true); !stored) return stored;
    auto set = uidSet(uids);
    // UID EXPUNGE is limited to the given messages. Plain EXPUNGE, for servers without UIDPLUS,
    // takes everything marked \Deleted in the mailbox.
    int rc = hasUidPlus_ ? mailimap_uid_expunge(session_, set.get()) : mailimap_expunge(session_);
    if (rc != MAILIMAP_NO_ERROR) return failure(kMFAccountErrorProtocol, "EXPUNGE", rc);
    return {};
}

prim::Result<void> MFIMAPConnection::createMailbox(const std::string& path) {
    if (!session_) return accountError(kMFAccountErrorConnectionFailed, "not connected");
    int rc = mailimap_create(session_, serverName(path).c_str());
    if (rc != MAILIMAP_NO_ERROR) return failure(kMFAccountErrorProtocol, "CREATE", rc);
    return {};
}

prim::Result<void> MFIMAPConnection::deleteMailbox(const std::string& path) {
    if (!session_) return accountError(kMFAccountErrorConnectionFailed, "not connected");
    if (selected_ == path) {
        // A mailbox is not deleted while selected on some servers.
        (void)select("INBOX");
    }
    int rc = mailimap_delete(session_, serverName(path).c_str());
    if (rc != MAILIMAP_NO_ERROR) return failure(kMFAccountErrorProtocol, "DELETE", rc);
    return {};
}

// Both paths go through serverName(), so a new path with other parents moves the mailbox within
// the hierarchy.
prim::Result<void> MFIMAPConnection::renameMailbox(const std::string& path, const std::string& newPath) {
    if (!session_) return accountError(kMFAccountErrorConnectionFailed, "not connected");
    int rc = mailimap_rename(session_, serverName(path).c_str(), serverName(newPath).c_str());
    if (rc != MAILIMAP_NO_ERROR) return failure(kMFAccountErrorProtocol, "RENAME", rc);
    return {};
}

// Does nothing on the server but count as activity, which keeps an idle session from being timed
// out and gives the server an occasion to report changes.
prim::Result<void> MFIMAPConnection::noop() {
    if (!session_) return accountError(kMFAccountErrorConnectionFailed, "not connected");
    int rc = mailimap_noop(session_);
    if (rc != MAILIMAP_NO_ERROR) return failure(kMFAccountErrorProtocol, "NOOP", rc);
    return {};
}

// Opens the IDLE bracket. It needs a selected mailbox and a server that announced IDLE at login;
// missing either is the caller's mistake and leaves the session usable.
prim::Result<void> MFIMAPConnection::idleStart() {
    if (!session_) return accountError(kMFAccountErrorConnectionFailed, "not connected");
    if (selected_.empty() || !session_->imap_selection_info)
        return accountError(kMFAccountErrorInvalid, "IDLE needs a selected mailbox");
    if (!hasIdle_) return accountError(kMFAccountErrorInvalid, "the server has no IDLE");
    // libetpan keeps only the latest EXISTS count; a value no server sends
    // tells, at DONE, whether one came.
    existsBeforeIdle_ = session_->imap_selection_info->sel_exists;
    // For example, 12 messages are saved and UINT32_MAX is put here. If the server reports 13,
    // idleDone() finds 13 and passes it on; if it finds UINT32_MAX, there was no report and 12 is
    // put back.
    session_->imap_selection_info->sel_exists = UINT32_MAX;
    int rc = mailimap_idle(session_);
    if (rc != MAILIMAP_NO_ERROR) {
        // Whatever the server meant, the session is in no state to go on.
        auto error = failure(kMFAccountErrorProtocol, "IDLE", rc);
        // failure() closes the session only for stream and parse errors. This covers a plain
        // refusal as well, after which sel_exists would still hold the marker value.
        drop(false);
        return error;
    }
    idling_ = true;
    return {};
}

// Waits for news during IDLE without reading any of it: Data only says that bytes are there, and
// it is said again until idleDone() takes them in. wakeFd lets another thread end the wait;
// negative means none, and it is not emptied here.
prim::Result<MFIMAPIdleWait> MFIMAPConnection::idleWait(std::chrono::milliseconds timeout, int wakeFd) {
    if (!session_ || !idling_) return accountError(kMFAccountErrorInvalid, "not idling");
    mailstream* ms = session_->imap_stream;
    if (!ms || !ms->low) return accountError(kMFAccountErrorConnectionFailed, "not connected");
    auto* stream = static_cast<Stream*>(ms->low->data);
    // Bytes already taken off the socket (libetpan's buffer, ours, TLS's)
    // would never wake a poll.
    if (ms->read_buffer_len > 0 || stream->readyAt < stream->ready.size() || (stream->ssl && SSL_pending(stream->ssl) > 0))
        return MFIMAPIdleWait::Data;
    // A fixed end on the steady clock, so neither signals nor changes of the system time stretch
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pollfd fds[2] = {{stream->fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // Worked out anew in each round, so after a signal only the remaining time is waited. Less
        // than a whole millisecond rounds down to 0 and ends the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return MFIMAPIdleWait::Timeout;
        // poll() takes an int, hence the cap, which is a little under 25 days.
        const int n = ::poll(fds, wakeFd >= 0 ? 2 : 1, int(std::min<int64_t>(left.count(), INT32_MAX)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return accountError(kMFAccountErrorConnectionFailed, "IDLE: poll failed");
        }
        if (n == 0) return MFIMAPIdleWait::Timeout;
        // Checked before the socket, so a wake-up is not passed over when data came with it; the
        // data is still there for idleDone().
        if (wakeFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) return MFIMAPIdleWait::Woken;
        // A hang-up is data too: DONE then finds the end of the stream.
        if (fds[0].revents) return MFIMAPIdleWait::Data;
    }
}

// Closes the bracket: sends DONE, reads up to the server's final reply and collects what was
// announced since idleStart(). After success other commands may be sent again; after a failure the
// session is gone.
prim::Result<MFIMAPIdleEvents> MFIMAPConnection::idleDone() {
    if (!session_ || !idling_) return accountError(kMFAccountErrorInvalid, "not idling");
    int rc = mailimap_idle_done(session_);
    // Cleared whatever the outcome, since IDLE is not to be ended twice.
    idling_ = false;
    if (rc != MAILIMAP_NO_ERROR) {
        auto error = failure(kMFAccountErrorProtocol, "IDLE DONE", rc);
        drop(false);
        return error;
    }
    MFIMAPIdleEvents events;
    if (auto* sel = session_->imap_selection_info) {
        if (sel->sel_exists != UINT32_MAX)
            events.exists = sel->sel_exists;
        else
            sel->sel_exists = existsBeforeIdle_;
    }
    if (auto* info = session_->imap_response_info) {
        // These are positions in the mailbox, not UIDs, and each removal shifts the ones after it:
        // when messages 3 and 4 go, the server may report 3 and 3. They have to be applied in the
        // order given.
        if (info->rsp_expunged)
            for (clistiter* it = clist_begin(info->rsp_expunged); it; it = clist_next(it))
                if (auto* number = static_cast<uint32_t*>(clist_content(it))) events.expunged.push_back(*number);
        // Positions again, naming messages whose data changed. The new values are not passed on,
        // only which messages to look at.
        if (info->rsp_fetch_list)
            for (clistiter* it = clist_begin(info->rsp_fetch_list); it; it = clist_next(it))
                if (auto* att = static_cast<struct mailimap_msg_att*>(clist_content(it)))
                    events.fetched.push_back(att->att_number);
    }
    return events;
}

} // namespace tessel::mail

// ---- Server search

namespace tessel::mail {
namespace {

// Codes of criteria the application builds that the engine has no name for.
constexpr int kIndexSearchCriterionType = 32;   // free text
constexpr int kSenderCriterionType = 34;
constexpr int kToRecipientCriterionType = 38;
constexpr int kCcRecipientCriterionType = 39;

struct SearchKeyDeleter {
    void operator()(mailimap_search_key* k) const {
        if (k) mailimap_search_key_free(k);
    }
};
using SearchKeyPtr = std::unique_ptr<mailimap_search_key, SearchKeyDeleter>;

// For search keys that are nothing but a type, such as SEEN or UNFLAGGED. The other parameters
// belong to keys with a value and stay empty.
mailimap_search_key* flagKey(int type) {
    return mailimap_search_key_new(type, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, 0, nullptr, nullptr, nullptr);
}

// Stands for "not restricted" wherever a condition cannot be put to the server; isAll() recognises
// it by its type.
mailimap_search_key* allKey() { return mailimap_search_key_new_all(); }

// A string the server reads as one: quoted strings cannot hold line breaks
// or NUL, so where it has to be quoted they become spaces.
char* searchString(const std::string& text, bool literals) {
    // The result is a heap copy because the search key that receives it frees it.
    std::string s = text;
    if (!literals)
        for (char& c : s)
            if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return strdup(s.c_str());
}

mailimap_date* imapDay(int64_t seconds) {
    using namespace std::chrono;
    // Rounds down and not towards zero, so times before 1970 fall on the right day: -1 is 31
    // December 1969. The day is taken in UTC.
    const sys_days day = floor<days>(sys_seconds{seconds * 1s});
    const year_month_day ymd{day};
    return mailimap_date_new(static_cast<unsigned>(ymd.day()), static_cast<unsigned>(ymd.month()), int(ymd.year()));
}

// Reads a count of seconds written as a whole number or as a decimal. The whole text has to be a
// number; otherwise it returns false and leaves `out` as it was.
bool parseSeconds(const std::string& text, int64_t* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    // Whole numbers are tried first, as they keep all their digits. "1700000000.000000" stops at
    // the point, so it goes on to the decimal reading.
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno == 0 && end && *end == '\0') {
        *out = v;
        return true;
    }
    // Dates of the search criteria are written "%f".
    errno = 0;
    double d = std::strtod(text.c_str(), &end);
    // Infinities and NaN are out, and the bound keeps the conversion to int64_t far from
    // overflowing. Fractions round down, so -0.5 becomes -1.
    if (errno != 0 || !end || *end != '\0' || !std::isfinite(d) || std::fabs(d) > 9e15) return false;
    *out = static_cast<int64_t>(std::floor(d));
    return true;
}

bool hasNonASCII(const std::string& s) {
    // The cast matters where char is signed: a byte such as 0xC3 would then be negative and never
    // reach 0x80.
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Translates a criterion tree into a libetpan search key. The caller sets `literals` before
// building and reads `nonASCII` after it, to choose how the search is sent. Each function returns
// a key the caller owns, and a key put into another belongs to that one.
struct KeyBuilder {
    bool literals = false;
    // Set by the first string with a byte outside ASCII and not reset, as one such string is
    // enough for the whole search to need a charset.
    bool nonASCII = false;

    // The builder's strings all pass through here; one that went round it could miss the charset
    // or carry a line break into a quoted string.
    char* str(const std::string& s) {
        nonASCII = nonASCII || hasNonASCII(s);
        return searchString(s, literals);
    }

    // Makes one text condition of the given kind; a kind not listed searches the whole message.
    // With `negate` the key is wrapped in a NOT, which then owns it.
    mailimap_search_key* text(int type, const std::string& value, bool negate) {
        mailimap_search_key* k = nullptr;
        switch (type) {
        case MAILIMAP_SEARCH_KEY_SUBJECT: k = mailimap_search_key_new_subject(str(value)); break;
        case MAILIMAP_SEARCH_KEY_FROM: k = mailimap_search_key_new_from(str(value)); break;
        case MAILIMAP_SEARCH_KEY_TO: k = mailimap_search_key_new_to(str(value)); break;
        case MAILIMAP_SEARCH_KEY_CC: k = mailimap_search_key_new_cc(str(value)); break;
        default: k = mailimap_search_key_new_text(str(value)); break;
        }
        return negate ? mailimap_search_key_new_not(k) : k;
    }

    // Whether the leaf's qualifier asks for absence ("does not contain").
    static bool negated(const MFMessageCriterion& c) { return c.qualifier() == kMFCriterionQualifierDoesNotContain; }

    // Translates a criterion without children. What cannot be expressed becomes the key that
    // matches everything, so the server's answer is too wide rather than missing messages.
    mailimap_search_key* leaf(const MFMessageCriterion& c) {
        const int type = c.criterionType();
        const std::string& e = c.expression();
        if (type == kMFCriterionTypeHeader) {
            if (c.criterionIdentifier().empty() || e.empty()) return allKey();
            // The subject has a search key of its own, so it is used in place of the general
            // HEADER search.
            if (strcasecmp(c.criterionIdentifier().c_str(), "subject") == 0)
                return text(MAILIMAP_SEARCH_KEY_SUBJECT, e, negated(c));
            auto* k = mailimap_search_key_new_header(str(c.criterionIdentifier()), str(e));
            return negated(c) ? mailimap_search_key_new_not(k) : k;
        }
        // An empty value sets no condition. Sent as it is, an empty string would have its own
        // meaning to the server.
        if (e.empty()) return allKey();
        if (type == kMFCriterionTypeSubject) return text(MAILIMAP_SEARCH_KEY_SUBJECT, e, negated(c));
        if (type == kMFCriterionTypeFrom || type == kSenderCriterionType) return text(MAILIMAP_SEARCH_KEY_FROM, e, negated(c));
        if (type == kMFCriterionTypeTo || type == kToRecipientCriterionType) return text(MAILIMAP_SEARCH_KEY_TO, e, negated(c));
        if (type == kMFCriterionTypeCc || type == kCcRecipientCriterionType) return text(MAILIMAP_SEARCH_KEY_CC, e, negated(c));
        if (type == kIndexSearchCriterionType) return text(MAILIMAP_SEARCH_KEY_TEXT, e, false);
        if (type == kMFCriterionTypeAnyAddress) {
            // IMAP's OR takes exactly two keys, so three addresses need one OR inside another.
            // Negating the whole means that none of the three fields contains the text.
            auto* k = mailimap_search_key_new_or(text(MAILIMAP_SEARCH_KEY_FROM, e, false),
                                                 mailimap_search_key_new_or(text(MAILIMAP_SEARCH_KEY_TO, e, false),
                                                                            text(MAILIMAP_SEARCH_KEY_CC, e, false)));
            return negated(c) ? mailimap_search_key_new_not(k) : k;
        }
        if (type == kMFCriterionTypeAnyRecipient) {
            auto* k = mailimap_search_key_new_or(text(MAILIMAP_SEARCH_KEY_TO, e, false), text(MAILIMAP_SEARCH_KEY_CC, e, false));
            return negated(c) ? mailimap_search_key_new_not(k) : k;
        }
        if (type == kMFCriterionTypeDateReceived) {
            // For "before", 864000 is exactly 11 Jan 1970 00:00 UTC and gives BEFORE 11 Jan.
            // 867600, an hour later, has a day added and gives BEFORE 12 Jan.
            int64_t seconds = 0;
            if (!parseSeconds(e, &seconds)) return allKey();
            // Servers compare whole days: before a time within a day is
            // before the next day, so that the day's earlier messages stay in.
            if (c.qualifier() == kMFCriterionQualifierIsLessThan)
                return mailimap_search_key_new_before(imapDay(seconds % 86400 == 0 ? seconds : seconds + 86400));
            // SINCE takes in the named day as a whole, so messages from earlier on that day are
            // found too.
            if (c.qualifier() == kMFCriterionQualifierIsGreaterThan || c.qualifier() == kMFCriterionQualifierIsGreaterThanOrEqual)
                return mailimap_search_key_new_since(imapDay(seconds));
            return mailimap_search_key_new_on(imapDay(seconds));
        }
        if (type == kMFCriterionTypeFlag) {
            // Unset in the words the library reads as unset too.
            const bool set = e != "0" && e != "NO" && e != "false";
            // The identifier says which flag is meant and the expression whether it should be set.
            // A flag that is not listed falls through to the key that matches everything.
            const std::string& flag = c.criterionIdentifier();
            if (flag == MessageIsRead) return flagKey(set ? MAILIMAP_SEARCH_KEY_SEEN : MAILIMAP_SEARCH_KEY_UNSEEN);
            if (flag == MessageIsFlagged) return flagKey(set ? MAILIMAP_SEARCH_KEY_FLAGGED : MAILIMAP_SEARCH_KEY_UNFLAGGED);
            if (flag == MessageIsAnswered) return flagKey(set ? MAILIMAP_SEARCH_KEY_ANSWERED : MAILIMAP_SEARCH_KEY_UNANSWERED);
            if (flag == MessageIsDeleted) return flagKey(set ? MAILIMAP_SEARCH_KEY_DELETED : MAILIMAP_SEARCH_KEY_UNDELETED);
            if (flag == MessageIsDraft) return flagKey(set ? MAILIMAP_SEARCH_KEY_DRAFT : MAILIMAP_SEARCH_KEY_UNDRAFT);
        }
        // What a server cannot decide, it is not asked: the leaf matches all,
        // and the caller checks the matches itself.
        return allKey();
    }

    // Whether the key matches every message (a NOT of it would match none,
    // which is narrower than the criterion).
    static bool isAll(const mailimap_search_key* k) { return k && k->sk_type == MAILIMAP_SEARCH_KEY_ALL; }

    // `exact` is cleared where the key stands for more than its criterion
    // (a part the server is not asked matches all).
    mailimap_search_key* build(const MFMessageCriterion& c, int depth, bool& exact) {
        // A tree deeper than any the application builds is not trusted.
        if (depth > 32) {
            // Also bounds the recursion, and so the stack, on a tree with endless nesting.
            exact = false;
            return allKey();
        }
        if (c.criterionType() == kMFCriterionTypeNot) {
            exact = false; // unless the negated key is exact
            if (c.criteria().empty() || !c.criteria().front()) return allKey();
            bool innerExact = true;
            mailimap_search_key* inner = build(*c.criteria().front(), depth + 1, innerExact);
            if (isAll(inner)) return inner;
            // The negation of a wider key would be narrower than the criterion.
            if (!innerExact) {
                // The inner key was not put into another one, so it has to be freed here or it
                // would leak.
                mailimap_search_key_free(inner);
                return allKey();
            }
            exact = true;
            return mailimap_search_key_new_not(inner);
        }
        if (c.criteria().empty()) {
            mailimap_search_key* k = leaf(c);
            if (isAll(k)) exact = false;
            return k;
        }
        // Plain pointers that own their keys: each path below must either put them into a larger
        // key or free them.
        std::vector<mailimap_search_key*> parts;
        for (const auto& part : c.criteria())
            if (part) parts.push_back(build(*part, depth + 1, exact));
        if (parts.empty()) {
            // "All of nothing" is true for every message, so ALL is exact for it. "Any of nothing"
            // is true for none, so ALL is wider than what was asked.
            if (!c.allCriteriaMustBeSatisfied()) exact = false; // an empty OR matches none
            return allKey();
        }
        if (c.allCriteriaMustBeSatisfied()) {
            // Keys in a list are joined by AND in IMAP. The new key takes over the list and the
            // parts in it.
            clist* list = clist_new();
            for (auto* p : parts) clist_append(list, p);
            return mailimap_search_key_new_multiple(list);
        }
        // An OR with a part that matches all matches all.
        if (std::any_of(parts.begin(), parts.end(), isAll)) {
            // An AND may hold a part that matches everything without harm, but here it decides the
            // result, so the other parts are no longer needed.
            for (auto* p : parts) mailimap_search_key_free(p);
            exact = false;
            return allKey();
        }
        mailimap_search_key* k = parts.back();
        // Folds from the right, as OR takes two keys: for a, b, c it starts with c, makes OR b c,
        // then OR a (OR b c). A single part passes through unchanged, because the loop does not
        // run.
        for (size_t i = parts.size() - 1; i-- > 0;) k = mailimap_search_key_new_or(parts[i], k);
        return k;
    }
};

} // namespace

// Joins the words of the text, the criterion and the date limit by AND and returns the matching
// UIDs of the selected mailbox. Parts left out set no limit, and with none given every message
// matches.
prim::Result<std::vector<uint32_t>> MFIMAPConnection::searchUIDs(const std::string& text, const MFMessageCriterion* criterion,
                                                                 std::optional<int64_t> receivedOnOrBeforeDay) {
    if (!session_) return accountError(kMFAccountErrorConnectionFailed, "not connected");
    KeyBuilder builder;
    // With LITERAL+ strings can be sent as literals without waiting for the server's go-ahead, so
    // they may hold any line break. It must be set before the first string is built.
    builder.literals = hasCapability("LITERAL+");
    clist* all = clist_new();
    // Keeps the list from being empty, since a search with no key at all is not valid IMAP.
    clist_append(all, allKey());
    // Each word of the text anywhere in the message, in any order: the typed
    // words need not stand together.
    for (size_t at = 0; at < text.size();) {
        // For " foo  bar" the first round finds start 1 and end 4, the second start 6 and end 9,
        // which gives two TEXT keys, foo and bar. White space at the end finds no start and ends
        // the loop.
        const size_t start = text.find_first_not_of(" \t\r\n", at);
        if (start == std::string::npos) break;
        // With no space after the last word the search gives npos, the largest size_t, so min()
        // chooses the end of the text.
        const size_t end = std::min(text.find_first_of(" \t\r\n", start), text.size());
        clist_append(all, builder.text(MAILIMAP_SEARCH_KEY_TEXT, text.substr(start, end - start), false));
        at = end;
    }
    bool exact = true;
    if (criterion) clist_append(all, builder.build(*criterion, 0, exact));
    if (receivedOnOrBeforeDay) {
        // BEFORE the next day: the offset's own day stays in.
        clist_append(all, mailimap_search_key_new_before(imapDay(*receivedOnOrBeforeDay + 86400)));
    }
    // Takes over `all` and the keys collected in it, so from here on one owner frees the whole
    // search.
    SearchKeyPtr key(mailimap_search_key_new_multiple(all));
    clist* raw = nullptr;
    // Named only when a string needs it: ASCII is what servers assume anyway, and support for
    // other charsets is optional, so a plain search does not depend on it.
    const char* charset = builder.nonASCII || hasNonASCII(text) ? "UTF-8" : nullptr;
    int rc = builder.literals ? mailimap_uid_search_literalplus(session_, charset, key.get(), &raw)
                              : mailimap_uid_search(session_, charset, key.get(), &raw);
    if (rc != MAILIMAP_NO_ERROR) {
        // A refused SEARCH still hands back the (empty) list libetpan made.
        if (raw) mailimap_search_result_free(raw);
        return failure(kMFAccountErrorProtocol, "SEARCH", rc);
    }
    std::vector<uint32_t> uids;
    for (clistiter* it = clist_begin(raw); it; it = clist_next(it)) {
        auto* uid = static_cast<uint32_t*>(clist_content(it));
        // 0 is no valid UID and is left out.
        if (uid && *uid != 0) uids.push_back(*uid);
    }
    mailimap_search_result_free(raw);
    return uids;
}

// Fetches the arrival dates of several messages in one command. A UID the server does not know, or
// whose date is missing or impossible, is simply absent from the map, so callers must look it up
// and not assume an entry.
prim::Result<std::map<uint32_t, int64_t>> MFIMAPConnection::fetchInternalDates(const std::vector<uint32_t>& uids) {
    if (!session_) return accountError(kMFAccountErrorConnectionFailed, "not connected");
    std::map<uint32_t, int64_t> dates;
    if (uids.empty()) return dates;
    mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_internaldate());
    auto set = uidSet(uids);
    clist* raw = nullptr;
    int rc = mailimap_uid_fetch(session_, set.get(), type, &raw);
    mailimap_fetch_type_free(type);
    FetchListPtr result(rc == MAILIMAP_NO_ERROR ? raw : nullptr);
    if (rc != MAILIMAP_NO_ERROR) return failure(kMFAccountErrorProtocol, "FETCH INTERNALDATE", rc);
    // A set, so that checking each reply stays cheap for long lists. UIDs given twice count once.
    const std::set<uint32_t> asked(uids.begin(), uids.end());
    for (clistiter* it = clist_begin(raw); it; it = clist_next(it)) {
        auto* msg = static_cast<mailimap_msg_att*>(clist_content(it));
        uint32_t uid = 0;
        // Starts empty for each message, so a reply without a date cannot inherit the one before
        // it.
        std::optional<int64_t> date;
        for (clistiter* a = clist_begin(msg->att_list); a; a = clist_next(a)) {
            auto* item = static_cast<mailimap_msg_att_item*>(clist_content(a));
            if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC || !item->att_data.att_static) continue;
            auto* st = item->att_data.att_static;
            if (st->att_type == MAILIMAP_MSG_ATT_UID) uid = st->att_data.att_uid;
            if (st->att_type == MAILIMAP_MSG_ATT_INTERNALDATE) date = secondsSince1970(st->att_data.att_internal_date);
        }
        // Only what was asked for: a server must not slip other UIDs in.
        if (uid != 0 && date && asked.count(uid)) dates[uid] = *date;
    }
    return dates;
}

} // namespace tessel::mail
