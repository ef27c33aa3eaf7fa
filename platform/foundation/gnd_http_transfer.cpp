/*
 * Performs one HTTP/1.1 exchange per transfer on a detached thread and reads the response with an
 * incremental parser. resume starts run, which connects, adds TLS for https, sends the head and,
 * for an upload, a chunked body, then feeds received bytes to the parser until it is done.
 * Connection does the socket work and keeps the error code of a failed step; the parser passes
 * decoded body bytes to a sink. cancel, meant for other threads, sets a flag and writes to a pipe
 * that waits poll beside the socket. The outcome goes through finish to the delegate or the
 * completion.
 */
#include "platform/foundation/gnd_http_transfer.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace tessel::gnd {

// ---- Response parser -------------------------------------------------------------

namespace {

using std::string_view;

// The last test is needed because strchr also finds the terminating null of its string, which
// would make a null byte a token character.
bool isTokenChar(char c) {
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// Strips spaces and tabs only. A stray CR, LF or null byte stays in the value, so parseHead can
// see and refuse it.
string_view trimmed(string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string lower(string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Decimal digits only, within 64 bits.
std::optional<uint64_t> decimal(string_view s) {
    // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the sum cannot
    // overflow. Longer text is refused even when it is only leading zeros.
    if (s.empty() || s.size() > 19) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + uint64_t(c - '0');
    }
    return v;
}

// A chunk size: hex digits, then optional extensions after ";".
std::optional<uint64_t> chunkSize(string_view line) {
    // Without a semicolon the whole line is taken. "1a;name=x" gives the digits "1a", which is 26.
    const size_t semi = line.find(';');
    string_view digits = trimmed(line.substr(0, semi));
    if (digits.empty() || digits.size() > 15) return std::nullopt; // below 2^60
    uint64_t v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        v = v * 16 + uint64_t(d);
    }
    return v;
}

// The longest chunk-size or trailer line accepted, its line end included, so a line that never
// ends cannot fill memory.
constexpr size_t kMaxChunkLine = 4096;

} // namespace

GndHTTPResponseParser::GndHTTPResponseParser(BodySink sink, bool headRequest)
    : sink_(std::move(sink)), headRequest_(headRequest) {}

// Failed is final: feed only works in the Head and Body states, and finish keeps a failure as it
// is.
GndHTTPResponseParser::State GndHTTPResponseParser::fail() {
    state_ = State::Failed;
    pending_.clear();
    return state_;
}

// Takes a whole head without its closing blank line, fills response_ and decides how the body is
// framed. False means malformed, and feed then fails the response. Starting from an empty
// response_ keeps the headers of an interim response out of the real one.
bool GndHTTPResponseParser::parseHead(string_view head) {
    response_ = {};
    size_t at = head.find("\r\n");
    // A head without headers has no line break, so at is npos, the whole text is the status line
    // and the header loop is skipped.
    string_view status = head.substr(0, at);
    // "HTTP/1.x NNN reason"
    if (status.size() < 12 || status.substr(0, 7) != "HTTP/1." || !std::isdigit(static_cast<unsigned char>(status[7])) ||
        status[8] != ' ')
        return false;
    // In "HTTP/1.1 200 OK" the code sits at 9 to 11 and a space follows at 12. The line may also
    // end right after the code.
    for (size_t i = 9; i < 12; ++i)
        if (!std::isdigit(static_cast<unsigned char>(status[i]))) return false;
    if (status.size() > 12 && status[12] != ' ') return false;
    response_.statusCode = (status[9] - '0') * 100 + (status[10] - '0') * 10 + (status[11] - '0');
    if (response_.statusCode < 100) return false;

    size_t count = 0;
    while (at != string_view::npos) {
        const size_t start = at + 2;
        at = head.find("\r\n", start);
        string_view line = head.substr(start, at == string_view::npos ? string_view::npos : at - start);
        if (line.empty()) continue;
        // Counts header lines, not distinct names, so repeating one name also runs into the limit.
        if (++count > kMaxHeaders) return false;
        const size_t colon = line.find(':');
        if (colon == 0 || colon == string_view::npos) return false;
        string_view name = line.substr(0, colon);
        // A space is not a token character, so "Name : x" is refused along with continuation
        // lines.
        if (!std::all_of(name.begin(), name.end(), isTokenChar)) return false; // folded lines too
        string_view value = trimmed(line.substr(colon + 1));
        // The length 3 is given because a null byte is one of the characters searched for and
        // would otherwise end the list.
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != string_view::npos) return false;
        std::string key = lower(name);
        if (key == "content-length") {
            auto it = response_.headers.find(key);
            // A repeated Content-Length must match the first as text, as two different lengths
            // would leave the end of the body unclear. This must run before the assignment below
            // overwrites the earlier value.
            if (it != response_.headers.end() && it->second != value) return false;
            if (!decimal(value)) return false;
        }
        // Names are stored in lower case, so the lookups below need no case handling. When a name
        // repeats, its last value is kept.
        response_.headers[key] = std::string(value);
    }

    body_ = Body::None;
    const int code = response_.statusCode;
    // These responses have no body whatever their headers say; the answer to HEAD may give the
    // length a GET would have had. Tested first, so that the parser does not wait for bytes that
    // never come.
    if (headRequest_ || code < 200 || code == 204 || code == 304) return true;
    // Transfer-Encoding is looked at before Content-Length and returns, so with both present the
    // length is ignored.
    if (auto te = response_.headers.find("transfer-encoding"); te != response_.headers.end()) {
        string_view codings = te->second;
        const size_t comma = codings.rfind(',');
        string_view last = trimmed(comma == string_view::npos ? codings : codings.substr(comma + 1));
        // Only the last coding frames the message: "gzip, chunked" is read as chunks, whose
        // content reaches the sink still compressed. With another coding last, the body runs until
        // the connection closes.
        body_ = lower(last) == "chunked" ? Body::Chunked : Body::ToClose;
        chunk_ = Chunk::Size;
        return true;
    }
    if (auto cl = response_.headers.find("content-length"); cl != response_.headers.end()) {
        // The text passed decimal() when the header was stored, so a number is present here.
        remaining_ = *decimal(cl->second);
        // A length of 0 counts as no body, so feed reports Done at once; otherwise it would wait
        // for a byte that is not due.
        body_ = remaining_ ? Body::Length : Body::None;
        return true;
    }
    // With neither header the end of the connection marks the end of the body, and finish() turns
    // that into Done.
    body_ = Body::ToClose;
    return true;
}

// Counts and passes on decoded body bytes only, without chunk sizes or line ends. The sink is not
// called for empty pieces.
void GndHTTPResponseParser::deliver(string_view bytes) {
    if (bytes.empty()) return;
    bodyBytes_ += bytes.size();
    if (sink_) sink_(bytes);
}

// Accepts pieces cut at any point and returns the state reached. Partial text waits in pending_
// for the next call; bytes after the end of the response are dropped.
GndHTTPResponseParser::State GndHTTPResponseParser::feed(string_view bytes) {
    std::string carry; // the bytes after a head, read on the next round
    while (!bytes.empty() && (state_ == State::Head || state_ == State::Body)) {
        if (state_ == State::Body) {
            body(bytes);
            return state_;
        }
        // The blank line may be split between pieces, for example "\r\n\r" and then "\n", so the
        // search starts 3 bytes before the new ones. Starting there also avoids scanning the whole
        // head again for each piece.
        const size_t searchFrom = pending_.size() >= 3 ? pending_.size() - 3 : 0;
        // The head, its blank line included, fits in kMaxHeadBytes.
        const size_t take = std::min(kMaxHeadBytes - pending_.size(), bytes.size());
        pending_.append(bytes.substr(0, take));
        const size_t end = pending_.find("\r\n\r\n", searchFrom);
        if (end == std::string::npos) {
            if (pending_.size() >= kMaxHeadBytes) return fail();
            return state_;
        }
        const std::string head = pending_.substr(0, end);
        std::string rest = pending_.substr(end + 4);
        // rest joins the bytes already copied into pending_ after the head with those that take
        // left out, in their original order.
        rest.append(bytes.substr(take));
        pending_.clear();
        if (!parseHead(head)) return fail();
        const int code = response_.statusCode;
        // 101 is the exception among the 1xx codes: the protocol changes after it and no further
        // response follows. It has no body, so it ends as Done.
        if (code >= 100 && code < 200 && code != 101) {
            state_ = State::Head; // an interim response: the real one follows
        } else {
            state_ = body_ == Body::None ? State::Done : State::Body;
        }
        // From the second round on, bytes is a view of carry itself. rest therefore has to be
        // complete before this assignment replaces the text it was read from.
        carry = std::move(rest);
        bytes = carry;
    }
    return state_;
}

// Consumes one piece of body by its framing. For chunks, "4\r\nWiki\r\n0\r\n\r\n" goes from Size
// (4) to Data, which delivers "Wiki", to DataEnd for the line end, back to Size (0), then to
// Trailer, whose empty line gives Done.
void GndHTTPResponseParser::body(string_view bytes) {
    while (!bytes.empty() && state_ == State::Body) {
        switch (body_) {
            case Body::None: state_ = State::Done; return;
            case Body::ToClose: deliver(bytes); return;
            case Body::Length: {
                // The minimum is taken in 64 bits before narrowing, so a large remaining length is
                // not cut on a platform with a smaller size_t. Bytes beyond the length are left
                // unread.
                const size_t n = size_t(std::min<uint64_t>(remaining_, bytes.size()));
                deliver(bytes.substr(0, n));
                remaining_ -= n;
                if (remaining_ == 0) state_ = State::Done;
                return;
            }
            case Body::Chunked: break;
        }
        switch (chunk_) {
            case Chunk::Data: {
                const size_t n = size_t(std::min<uint64_t>(remaining_, bytes.size()));
                deliver(bytes.substr(0, n));
                bytes.remove_prefix(n);
                remaining_ -= n;
                if (remaining_ == 0) chunk_ = Chunk::DataEnd;
                break;
            }
            case Chunk::DataEnd: {
                // The two bytes after a chunk can arrive in separate pieces, so they gather in
                // pending_. It is empty on entry because reading the size line cleared it.
                const size_t n = std::min<size_t>(2 - pending_.size(), bytes.size());
                pending_.append(bytes.substr(0, n));
                bytes.remove_prefix(n);
                if (pending_.size() < 2) break;
                if (pending_ != "\r\n") {
                    fail();
                    return;
                }
                pending_.clear();
                chunk_ = Chunk::Size;
                break;
            }
            case Chunk::Size:
            case Chunk::Trailer: {
                const size_t nl = bytes.find('\n');
                const size_t n = nl == string_view::npos ? bytes.size() : nl + 1;
                // Tested before the append, so pending_ does not grow past the limit even when a
                // piece holds no line end.
                if (pending_.size() + n > kMaxChunkLine) {
                    fail();
                    return;
                }
                pending_.append(bytes.substr(0, n));
                bytes.remove_prefix(n);
                if (nl == string_view::npos) break;
                // A line must end in CR LF; a bare LF fails the response.
                if (pending_.size() < 2 || pending_[pending_.size() - 2] != '\r') {
                    fail();
                    return;
                }
                // line is a view into pending_, so it has to be used before pending_ is cleared in
                // the branches below.
                string_view line(pending_.data(), pending_.size() - 2);
                if (chunk_ == Chunk::Trailer) {
                    if (line.empty()) {
                        pending_.clear();
                        state_ = State::Done;
                        return;
                    }
                    pending_.clear(); // trailer fields are read past
                    break;
                }
                auto size = chunkSize(line);
                pending_.clear();
                if (!size) {
                    fail();
                    return;
                }
                remaining_ = *size;
                // A chunk of size 0 is the last one: what follows is the trailer, not data.
                chunk_ = remaining_ ? Chunk::Data : Chunk::Trailer;
                break;
            }
        }
    }
}

// Called when the connection has ended. That is a proper end only for a body that runs to the
// close; a head, a counted body or a chunked body still open was cut short and fails. A response
// that was already Done stays so.
GndHTTPResponseParser::State GndHTTPResponseParser::finish() {
    if (state_ == State::Body && body_ == Body::ToClose) state_ = State::Done;
    if (state_ != State::Done) fail();
    return state_;
}

// ---- Transfers -------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

prim::Ref<prim::Error> urlError(int64_t code, const GndURLRef& url) { return GndURLError(code, url); }

// One OpenSSL context per process: the trust store is loaded per connection
// (the file may differ between sessions).
SSL_CTX* newClientContext(const std::string& trustedFile) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // With this flag a client handshake fails when the certificate chain does not verify, so
    // startTLS sees it as a failed SSL_connect.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // Makes a close without the TLS closing message read as an ordinary end, which receive reports
    // as 0. A counted or chunked body that was cut short is then caught by the parser's finish.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // A given file is used in place of the platform's default certificates, not in addition to
    // them.
    const bool loaded = trustedFile.empty() ? SSL_CTX_set_default_verify_paths(ctx) == 1
                                            : SSL_CTX_load_verify_locations(ctx, trustedFile.c_str(), nullptr) == 1;
    if (!loaded) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

} // namespace

// The socket (and TLS session) of one transfer, with its waits bounded by
// the transfer's deadlines and broken by cancel().
struct GndHTTPTransfer::Connection {
    GndHTTPTransfer& t;
    int fd = -1;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    // The limit for the whole transfer, fixed in the constructor. idleDeadline moves forward with
    // each progress but is never set past this one.
    Clock::time_point resourceDeadline;
    Clock::time_point idleDeadline;
    int64_t failure = 0; // the error code of the last failed step

    explicit Connection(GndHTTPTransfer& transfer) : t(transfer) {
        const auto now = Clock::now();
        // Must be set before touch(), which takes the smaller of this and the idle time.
        resourceDeadline = now + seconds(t.configuration_.timeoutIntervalForResource);
        touch();
    }
    ~Connection() {
        // The session goes before the socket it uses. SSL_set_fd does not give it ownership of the
        // descriptor, so that is closed here.
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
        if (fd >= 0) ::close(fd);
    }

    static Clock::duration seconds(double s) {
        // Written as a negated comparison so that NaN, too, becomes 0. The upper bound of 1e9
        // seconds, about 31 years, keeps the conversion within a 64-bit count of nanoseconds.
        if (!(s > 0)) s = 0;
        s = std::min(s, 1e9);
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    }
    // Bytes moved: the idle time starts again.
    void touch() { idleDeadline = std::min(resourceDeadline, Clock::now() + seconds(t.configuration_.timeoutIntervalForRequest)); }

    bool fail(int64_t code) {
        // Returns false so that a step can record its error and give up in a single statement; run
        // later reads the code through its failed helper.
        failure = code;
        return false;
    }

    // Waits until the socket is ready for `events`; false on time-out or cancel.
    bool wait(short events) {
        for (;;) {
            // The flag is read before and after the poll, so a cancel is reported as such and not
            // as a time-out or as a ready socket.
            if (t.cancelled_) return fail(GndURLErrorCancelled);
            const auto now = Clock::now();
            if (now >= idleDeadline) return fail(GndURLErrorTimedOut);
            // Rounded up by 1, because with under a millisecond left the count would be 0 and the
            // loop would spin without sleeping.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idleDeadline - now).count() + 1;
            // The second entry is the pipe that cancel writes to. Its byte is not read back, as a
            // cancelled transfer stays cancelled.
            pollfd p[2] = {{fd, events, 0}, {t.wake_[0], POLLIN, 0}};
            const int n = ::poll(p, 2, int(std::min<long long>(left, 1000)));
            if (n < 0 && errno != EINTR) return fail(GndURLErrorNetworkConnectionLost);
            if (t.cancelled_) return fail(GndURLErrorCancelled);
            // Errors and hang-ups also count as ready, even if not asked for; the socket call that
            // follows then reports what happened.
            if (n > 0 && p[0].revents) return true;
        }
    }

    bool connect(const std::string& host, uint16_t port) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) return fail(GndURLErrorCannotFindHost);
        // Set in advance for the paths below that give up on an address without recording a code,
        // such as a connection refused at once.
        failure = GndURLErrorCannotConnectToHost;
        for (addrinfo* a = found; a; a = a->ai_next) {
            fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) continue;
            if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
            if (errno == EINPROGRESS && wait(POLLOUT)) {
                // A socket also becomes writable when connecting failed, so SO_ERROR is asked for
                // the real result.
                int err = 0;
                socklen_t len = sizeof err;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) break;
                failure = GndURLErrorCannotConnectToHost;
            }
            ::close(fd);
            fd = -1;
            // A refused address leads on to the next one, but a cancel or time-out ends the
            // search. The addresses share one idle deadline, since touch() runs only after a
            // connection succeeds.
            if (failure == GndURLErrorCancelled || failure == GndURLErrorTimedOut) break;
        }
        ::freeaddrinfo(found);
        if (fd < 0) return false;
        touch();
        return true;
    }

    // TLS over the connected socket, checking the certificate and the host.
    bool startTLS(const std::string& host) {
        // Both objects are stored in members as soon as they exist, so the destructor frees them
        // on whichever return is taken.
        ctx = newClientContext(t.configuration_.trustedCertificatesFile);
        if (!ctx || !(ssl = SSL_new(ctx))) return fail(GndURLErrorSecureConnectionFailed);
        SSL_set_fd(ssl, fd);
        // A certificate for "*.example.com" still matches, but one for "w*.example.com" does not.
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        // A colon means an IPv6 address, and only digits and dots an IPv4 one, such as 192.0.2.7.
        // Addresses are matched against the certificate's address entries, names against its host
        // names.
        const bool literal = host.find(':') != std::string::npos || host.find_first_not_of("0123456789.") == std::string::npos;
        if (literal ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1 : SSL_set1_host(ssl, host.c_str()) != 1)
            return fail(GndURLErrorSecureConnectionFailed);
        // The server name sent in the handshake may be a host name but not an address, so it is
        // left out for literals.
        if (!literal) SSL_set_tlsext_host_name(ssl, host.c_str());
        for (;;) {
            // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier
            // call could be taken for a failure of this one.
            ERR_clear_error();
            const int r = SSL_connect(ssl);
            if (r == 1) break;
            const int e = SSL_get_error(ssl, r);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                // A handshake both reads and writes, so the direction to wait for comes from
                // OpenSSL and not from the step being done.
                if (!wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) return false;
                continue;
            }
            // The verification result separates a certificate or host name that was refused from
            // other handshake failures.
            return fail(SSL_get_verify_result(ssl) != X509_V_OK ? GndURLErrorServerCertificateUntrusted
                                                                : GndURLErrorSecureConnectionFailed);
        }
        touch();
        return true;
    }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n;
            short want = POLLOUT;
            if (ssl) {
                ERR_clear_error();
                // The cap keeps the length within an int. When OpenSSL asks to retry, bytes has
                // not moved, so the next call repeats the same arguments, as it requires.
                const int r = SSL_write(ssl, bytes.data(), int(std::min<size_t>(bytes.size(), 1 << 20)));
                if (r > 0) {
                    n = r;
                } else {
                    const int e = SSL_get_error(ssl, r);
                    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return fail(GndURLErrorNetworkConnectionLost);
                    want = e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
                    n = -1;
                }
            } else {
                // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise
                // SIGPIPE, which by default ends the process.
                n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    return fail(GndURLErrorNetworkConnectionLost);
            }
            if (n > 0) {
                bytes.remove_prefix(size_t(n));
                // Progress restarts the idle time, so a slow but steady upload is limited by the
                // resource deadline alone.
                touch();
                continue;
            }
            if (!wait(want)) return false;
        }
        return true;
    }

    // Some bytes into `buffer`: their count, 0 at the end of the connection,
    // -1 on failure.
    ssize_t receive(char* buffer, size_t size) {
        for (;;) {
            short want = POLLIN;
            if (ssl) {
                ERR_clear_error();
                const int r = SSL_read(ssl, buffer, int(size));
                if (r > 0) {
                    touch();
                    return r;
                }
                const int e = SSL_get_error(ssl, r);
                // The peer closed the TLS session in order, which counts as the end of the
                // connection, like a recv of 0 below.
                if (e == SSL_ERROR_ZERO_RETURN) return 0;
                if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                    fail(GndURLErrorNetworkConnectionLost);
                    return -1;
                }
                want = e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
            } else {
                const ssize_t n = ::recv(fd, buffer, size, 0);
                if (n > 0) {
                    touch();
                    return n;
                }
                if (n == 0) return 0;
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    fail(GndURLErrorNetworkConnectionLost);
                    return -1;
                }
            }
            if (!wait(want)) return -1;
        }
    }
};

GndHTTPTransfer::GndHTTPTransfer(const GndHTTPTransferConfiguration& configuration, GndURLRef url, std::string method)
    : configuration_(configuration), url_(std::move(url)), method_(std::move(method)) {
    // Non-blocking, so that cancel cannot hang on a full pipe. If the pipe cannot be made, both
    // ends are -1 and run ends with an error before connecting.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

GndHTTPTransfer::~GndHTTPTransfer() {
    // The running thread holds a reference to the transfer, so the pipe is not closed while run
    // may still poll it.
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
}

GndHTTPTransferRef GndHTTPTransfer::downloadTask(const GndHTTPTransferConfiguration& configuration, GndURLRef url,
                                                 Completion completion, bool keepBody) {
    GndHTTPTransferRef t(new GndHTTPTransfer(configuration, std::move(url), "GET"));
    t->completion_ = std::move(completion);
    t->keepBody_ = keepBody;
    return t;
}

GndHTTPTransferRef GndHTTPTransfer::uploadTask(const GndHTTPTransferConfiguration& configuration, GndURLRef url,
                                               std::string method, GndHTTPTransferDelegate* delegate) {
    GndHTTPTransferRef t(new GndHTTPTransfer(configuration, std::move(url), std::move(method)));
    // A plain pointer, called from the transfer's thread: the delegate has to stay alive until
    // didCompleteWithError has been called. Its presence is also what makes run treat the transfer
    // as an upload.
    t->delegate_ = delegate;
    return t;
}

void GndHTTPTransfer::resume() {
    // A second resume does nothing, as the request is sent at most once. The thread keeps its own
    // reference, so the transfer lives until run returns even if the caller lets go of it.
    std::call_once(resumed_, [this] { std::thread([self = shared_from_this()] { self->run(); }).detach(); });
}

void GndHTTPTransfer::cancel() {
    // The flag is set before the byte is written, so a waiter woken by the pipe finds it set. A
    // failed write can be ignored when the pipe is full, because the bytes already in it wake the
    // poll.
    cancelled_ = true;
    if (wake_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
    }
}

// The last step on each path through run. A null error means success. The delegate is told of the
// end only, while the completion also receives the response and the kept body.
void GndHTTPTransfer::finish(prim::Ref<prim::Error> error, const GndHTTPResponse* response, std::string body) {
    if (delegate_) {
        delegate_->didCompleteWithError(*this, std::move(error));
    } else if (completion_) {
        completion_(std::move(error), response, std::move(body));
    }
}

void GndHTTPTransfer::run() {
    const bool upload = delegate_ != nullptr;
    if (!url_ || !url_->host() || url_->host()->empty() || wake_[0] < 0 ||
        !(GndEqualsIgnoringASCIICase(url_->scheme(), "http") || GndEqualsIgnoringASCIICase(url_->scheme(), "https")))
        return finish(urlError(GndURLErrorUnsupportedURL, url_), nullptr, {});
    const bool secure = GndEqualsIgnoringASCIICase(url_->scheme(), "https");
    std::string host = *url_->host();
    // The Host header keeps the brackets of an IPv6 address and a port only if the URL names one.
    // Resolving and certificate checks need the bare address, so "[2001:db8::1]" loses its
    // brackets below.
    const std::string hostHeader = url_->port() ? host + ":" + std::to_string(*url_->port()) : host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const uint16_t port = url_->port().value_or(secure ? 443 : 80);

    Connection c(*this);
    auto failed = [&] { return finish(urlError(c.failure, url_), nullptr, {}); };
    if (!c.connect(host, port)) return failed();
    if (secure && !c.startTLS(host)) return failed();

    // An empty path is sent as "/", so a URL with only the query "a=1" asks for "/?a=1".
    std::string target = url_->pathRaw().empty() ? "/" : url_->pathRaw();
    if (url_->query()) target += "?" + *url_->query();
    // "Connection: close" asks the server to close after this one response, matching a Connection
    // that is used once and then dropped.
    std::string request = method_ + " " + target + " HTTP/1.1\r\nHost: " + hostHeader +
                          "\r\nUser-Agent: brisanced\r\nAccept: */*\r\nConnection: close\r\n";
    // The stream's length is not known in advance, so the body goes out in chunks instead of under
    // a Content-Length.
    if (upload) request += "Content-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n";
    request += "\r\n";
    if (!c.send(request)) return failed();

    if (upload) {
        auto stream = delegate_->needNewBodyStream(*this);
        if (!stream) return finish(urlError(GndURLErrorRequestBodyStreamExhausted, url_), nullptr, {});
        stream->open();
        std::vector<uint8_t> buffer(64 * 1024);
        for (;;) {
            if (cancelled_) {
                stream->close();
                return finish(urlError(GndURLErrorCancelled, url_), nullptr, {});
            }
            const ssize_t n = stream->read(buffer.data(), buffer.size());
            // A count larger than the buffer is refused like an error, since the append below
            // would read past the buffer's end.
            if (n < 0 || size_t(n) > buffer.size()) {
                stream->close();
                return finish(urlError(GndURLErrorRequestBodyStreamExhausted, url_), nullptr, {});
            }
            char size[24];
            // The size is written in hex: a full buffer of 65536 bytes starts with "10000\r\n". A
            // read of 0 takes the same path and produces the closing chunk.
            std::snprintf(size, sizeof size, "%zx\r\n", size_t(n));
            std::string chunk = size;
            chunk.append(reinterpret_cast<const char*>(buffer.data()), size_t(n));
            chunk += "\r\n"; // the last chunk is "0\r\n\r\n"
            if (!c.send(chunk)) {
                stream->close();
                return failed();
            }
            // Counts body bytes without chunk framing, and only once the whole chunk has been
            // sent.
            sent_ += n;
            if (n == 0) break;
        }
        stream->close();
    }

    std::string body;
    bool tooLong = false;
    GndHTTPResponseParser parser(
        [&](std::string_view piece) {
            // Counted even when the body is not kept. The sink has no way to stop the parser, so
            // it only raises tooLong and the loop below ends the transfer. A body of exactly
            // maximumBodyKept bytes is still kept.
            received_ += int64_t(piece.size());
            if (!keepBody_ || tooLong) return;
            if (body.size() + piece.size() > configuration_.maximumBodyKept) {
                tooLong = true;
                return;
            }
            body.append(piece);
        },
        method_ == "HEAD");
    bool heard = false;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = c.receive(buffer, sizeof buffer);
        if (n < 0) return failed();
        // At the end of the connection finish() returns Done or Failed, so the loop cannot go
        // round again after a receive of 0.
        const auto state = n == 0 ? parser.finish() : parser.feed(std::string_view(buffer, size_t(n)));
        if (state == GndHTTPResponseParser::State::Failed)
            return finish(urlError(n == 0 ? GndURLErrorNetworkConnectionLost : GndURLErrorBadServerResponse, url_),
                          nullptr, {});
        // Leaving the Head state means the final response head has been read. The delegate hears
        // of it once, possibly before the body is complete, and its refusal ends the transfer as
        // cancelled.
        if (!heard && state != GndHTTPResponseParser::State::Head) {
            heard = true;
            if (upload && !delegate_->didReceiveResponse(*this, parser.response()))
                return finish(urlError(GndURLErrorCancelled, url_), nullptr, {});
        }
        // Tested before Done, so a body that passes the limit in its last piece is an error and
        // not a success with text missing.
        if (tooLong) return finish(urlError(GndURLErrorDataLengthExceedsMaximum, url_), nullptr, {});
        if (state == GndHTTPResponseParser::State::Done) break;
    }
    // Tells the peer that the TLS session is over. The result is not needed, as the socket is
    // closed when run returns.
    if (secure) SSL_shutdown(c.ssl);
    // The response belongs to the local parser, so the pointer is valid only during the completion
    // call; a caller that needs it later must copy it.
    finish(nullptr, &parser.response(), std::move(body));
}

} // namespace tessel::gnd
