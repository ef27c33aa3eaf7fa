/*
 * Drives the response parser over byte strings in memory, and the transfer over loopback sockets.
 * Parser cases pass through one helper twice, whole and byte by byte, and must end in the same
 * state either way. Transfer cases hand an outcome's completion to a download task, resume it and
 * block until the completion has run; only then do they read the error. The listener never
 * answers, so those transfers can end only by an error or by a cancel.
 */
#include "platform/foundation/gnd_http_transfer.h"
#include "platform/foundation/tests/gnd_http_transfer_outcome.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tessel::gnd {
namespace {

using State = GndHTTPResponseParser::State;

struct Parsed {
    State state;
    int status = 0;
    std::string body;
};

// Feeds `bytes` whole or one byte at a time, then ends the connection when asked.
Parsed parse(const std::string& bytes, bool byteAtATime, bool close) {
    // The parser's sink appends to p.body by reference, so p is declared before the parser and
    // outlives it.
    Parsed p{};
    GndHTTPResponseParser parser([&](std::string_view piece) { p.body.append(piece); });
    if (byteAtATime) {
        for (char c : bytes) parser.feed(std::string_view(&c, 1));
    } else {
        parser.feed(bytes);
    }
    // finish() reports the end of the connection, which completes a body without a length and
    // fails one cut short. Without it the state is read as it stands, so a partial head stays
    // Head.
    p.state = close ? parser.finish() : parser.state();
    p.status = parser.response().statusCode;
    // Checked for refused input too: the parser's own count must match what the sink was given,
    // even when parsing stops partway.
    EXPECT_EQ(parser.bodyBytes(), p.body.size());
    return p;
}

TEST(GndHTTPResponseParser, ReadsEveryFramingWholeAndInPieces) {
    struct Case {
        const char* name;
        std::string bytes;
        bool close;
        State state;
        int status;
        std::string body;
    };
    // In the chunked case the sizes 5 and 1 give "hello" and "!", so the body is six bytes; the
    // extension x=y and the trailer X-T must not leak into it. With a length of 2, "hello" yields
    // "he". A status of 0 means the head was not complete yet.
    const Case cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, State::Done, 200, "hello"},
        {"bytes past the end are left", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello", false, State::Done, 200, "he"},
        {"chunked with extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n5;x=y\r\nhello\r\n1\r\n!\r\n0\r\nX-T: 1\r\n\r\n", false,
         State::Done, 200, "hello!"},
        {"to the end of the connection", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nall of it", true, State::Done, 200,
         "all of it"},
        {"interim response first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", false,
         State::Done, 201, "ok"},
        {"no body for 204", "HTTP/1.1 204 No Content\r\n\r\n", false, State::Done, 204, ""},
        {"empty length", "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n", false, State::Done, 404, ""},
        {"head still coming", "HTTP/1.1 200 OK\r\nContent-Len", false, State::Head, 0, ""},
        {"body still coming", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", false, State::Body, 200, "abc"},
    };
    for (const auto& c : cases) {
        // Bytewise feeding puts a split between every two bytes, including inside CR LF pairs,
        // chunk sizes and header names, so the parser must carry its state across calls.
        for (bool pieces : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (pieces ? " (bytewise)" : ""));
            auto p = parse(c.bytes, pieces, c.close);
            EXPECT_EQ(p.state, c.state);
            EXPECT_EQ(p.status, c.status);
            EXPECT_EQ(p.body, c.body);
        }
    }
}

TEST(GndHTTPResponseParser, RefusesWhatIsMalformedOrTooLarge) {
    const std::string many = [] {
        std::string s = "HTTP/1.1 200 OK\r\n";
        // The bound is inclusive, so this writes kMaxHeaders + 1 headers, one more than the limit.
        for (size_t i = 0; i <= GndHTTPResponseParser::kMaxHeaders; ++i) s += "X-" + std::to_string(i) + ": v\r\n";
        return s + "\r\n";
    }();
    struct Case {
        const char* name;
        std::string bytes;
        bool close;
    };
    // The length of twenty nines exceeds 18446744073709551615, the largest unsigned 64-bit value.
    // The oversized head never reaches its blank line, so it has to be refused while more is still
    // expected. The cases that close are merely incomplete, and become failures only through
    // finish().
    const Case cases[] = {
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false},
        {"short status", "HTTP/1.1 20\r\n\r\n", false},
        {"status below 100", "HTTP/1.1 099 X\r\n\r\n", false},
        {"header without colon", "HTTP/1.1 200 OK\r\nBroken\r\n\r\n", false},
        {"folded header", "HTTP/1.1 200 OK\r\nA: b\r\n c\r\n\r\n", false},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 1e3\r\n\r\n", false},
        {"length past 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", false},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false},
        {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false},
        {"chunk size too large", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n", false},
        {"chunk without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nabc", false},
        {"chunk line without CR", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\nabc", false},
        {"too many headers", many, false},
        {"head too large", "HTTP/1.1 200 OK\r\nX: " + std::string(GndHTTPResponseParser::kMaxHeadBytes, 'a'), false},
        {"cut short by the end", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", true},
        {"chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true},
        {"nothing at all", "", true},
    };
    for (const auto& c : cases) {
        for (bool pieces : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (pieces ? " (bytewise)" : ""));
            EXPECT_EQ(parse(c.bytes, pieces, c.close).state, State::Failed);
        }
    }
}

// A loopback listener the test drives itself: it accepts and then says
// nothing (or what the test gives it).
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroing the address leaves the port at 0, which asks the kernel for a free one. The
        // number is known only after bind, through getsockname.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // There is no accept call: the kernel completes connections from the backlog, so a client
        // connects and then waits for a reply that does not come.
        EXPECT_EQ(::listen(fd_, 4), 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

using Outcome = testing::TransferOutcome;

TEST(GndHTTPTransfer, FailuresBeforeAResponseCarryTheirCodes) {
    SilentServer silent;
    // The port number is copied out before the server's destructor closes the socket. After that
    // nothing listens there, and a connection is refused. The silent server already holds its own
    // port, so the two differ.
    const uint16_t closedPort = [] {
        SilentServer s; // listens only while it lives
        return s.port();
    }();
    auto quick = GndHTTPTransferConfiguration::ephemeral();
    // The silent server case ends only through this interval, which must stay well inside the 60
    // seconds that wait allows.
    quick.timeoutIntervalForRequest = 0.3;
    struct Case {
        const char* name;
        std::string url;
        int64_t code;
    };
    const Case cases[] = {
        {"not HTTP", "ftp://127.0.0.1/file", GndURLErrorUnsupportedURL},
        {"no host", "http:///path", GndURLErrorUnsupportedURL},
        {"nobody listens", "http://127.0.0.1:" + std::to_string(closedPort) + "/", GndURLErrorCannotConnectToHost},
        {"unknown host", "http://no-such-host.invalid/", GndURLErrorCannotFindHost},
        {"server silent", silent.url("/slow"), GndURLErrorTimedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the task, the outcome is destroyed after it.
        Outcome o;
        auto t = GndHTTPTransfer::downloadTask(quick, GndURL::URLWithString(c.url), o.completion());
        t->resume();
        ASSERT_TRUE(o.wait());
        // Asserted, because the next line dereferences the error.
        ASSERT_TRUE(o.error);
        EXPECT_TRUE(o.error->is(GndURLErrorDomain, c.code)) << o.error->description();
        EXPECT_FALSE(o.response);
    }
}

TEST(GndHTTPTransfer, CancelEndsAWaitingTransfer) {
    SilentServer silent;
    Outcome o;
    auto t = GndHTTPTransfer::downloadTask(GndHTTPTransferConfiguration::ephemeral(), GndURL::URLWithString(silent.url("/")),
                                           o.completion());
    t->resume();
    t->resume(); // a second resume starts nothing more
    // Nothing waits for the connection first, so the cancel may land at any stage of it. The
    // result must be the cancelled code regardless.
    t->cancel();
    ASSERT_TRUE(o.wait());
    ASSERT_TRUE(o.error);
    EXPECT_TRUE(o.error->is(GndURLErrorDomain, GndURLErrorCancelled)) << o.error->description();
    EXPECT_EQ(t->countOfBytesReceived(), 0);
}

} // namespace
} // namespace tessel::gnd
