// HTTP transfers of a URL session: one GET that downloads a body, or one
// POST whose body is read from an input stream while it is sent. HTTP/1.1
// over TCP, HTTPS through OpenSSL (the peer's certificate and host name are
// always checked). Each transfer has its own connection and thread.
//
//   gnd::GndHTTPTransferConfiguration c = gnd::GndHTTPTransferConfiguration::ephemeral();
//   c.timeoutIntervalForRequest = 15;
//   auto t = gnd::GndHTTPTransfer::downloadTask(c, url, [](auto error, auto response, std::string body) {...});
//   t->resume();                 // runs on the transfer's own thread
//   t->cancel();                 // completion gets GndURLErrorCancelled
//   t->countOfBytesReceived();   // body bytes so far
//
// Completions and delegate calls come on the transfer's thread. A response
// of any status is a success (no error): the caller reads its status code.
// Redirects are not followed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/gnd_url.h"
#include "platform/foundation/gnd_url_protocol.h"
#include "platform/primlib/error.h"

namespace tessel::gnd {

// A stream of bytes read once, front to back.
class GndInputStream {
public:
    enum Status : int { NotOpen = 0, Opening = 1, Open = 2, Reading = 3, Writing = 4, AtEnd = 5, Closed = 6, Error = 7 };
    virtual ~GndInputStream() = default;
    virtual void open() = 0;
    virtual void close() = 0;
    // Up to `maxLength` bytes into `buffer`: the count, 0 at the end, -1 on error.
    virtual ssize_t read(uint8_t* buffer, size_t maxLength) = 0;
    virtual bool hasBytesAvailable() const = 0;
    // Direct access to the stream's own buffer, where it has one.
    virtual bool getBuffer(uint8_t** buffer, size_t* length) = 0;
    virtual Status streamStatus() const = 0;
};

// The session settings a transfer honours.
struct GndHTTPTransferConfiguration {
    // No cookies, caches or credentials kept: every transfer goes to the network.
    static GndHTTPTransferConfiguration ephemeral() { return {}; }

    // 1: reload, ignoring any local cache. Transfers never cache, so every
    // policy loads from the origin.
    int requestCachePolicy = 0;
    // Seconds without a byte moving before the transfer fails (-1001).
    double timeoutIntervalForRequest = 60;
    // Seconds the whole transfer may take (-1001 past it).
    double timeoutIntervalForResource = 604800;
    // A transfer opens exactly one connection, so every limit of 1 or more holds.
    int HTTPMaximumConnectionsPerHost = 6;
    // There is no cellular interface here: kept for the caller, changes nothing.
    bool allowsCellularAccess = true;
    // Certificates (PEM) trusted for HTTPS; empty: the system's trust store.
    std::string trustedCertificatesFile;
    // A downloaded body longer than this fails (-1103); bodies that are
    // only counted have no limit.
    size_t maximumBodyKept = 32u << 20;
};

struct GndHTTPResponse {
    int statusCode = 0;
    // Header names in lower case; a repeated header keeps its last value.
    std::map<std::string, std::string> headers;
};

// Reads an HTTP/1.1 response as it arrives: the status line, the headers,
// then a body delimited by Content-Length, chunked coding or the end of the
// connection. Interim (1xx) responses are skipped. Every length and count
// is checked before it is used; anything malformed is an error.
class GndHTTPResponseParser {
public:
    enum class State { Head, Body, Done, Failed };
    // Called with each piece of the decoded body.
    using BodySink = std::function<void(std::string_view)>;

    explicit GndHTTPResponseParser(BodySink sink = nullptr, bool headRequest = false);
    // Feeds bytes received; the state after them. Bytes past the end of the
    // response are ignored.
    State feed(std::string_view bytes);
    // The connection ended: a body read to the end of the connection is
    // complete; any other unfinished response fails.
    State finish();

    State state() const { return state_; }
    const GndHTTPResponse& response() const { return response_; }
    uint64_t bodyBytes() const { return bodyBytes_; }

    static constexpr size_t kMaxHeadBytes = 64 * 1024;
    static constexpr size_t kMaxHeaders = 100;

private:
    enum class Body { None, Length, Chunked, ToClose };
    enum class Chunk { Size, Data, DataEnd, Trailer };
    bool parseHead(std::string_view head);
    void body(std::string_view bytes);
    void deliver(std::string_view bytes);
    State fail();

    BodySink sink_;
    bool headRequest_;
    State state_ = State::Head;
    GndHTTPResponse response_;
    std::string pending_; // head or chunk framing not yet complete
    Body body_ = Body::None;
    uint64_t remaining_ = 0;
    Chunk chunk_ = Chunk::Size;
    uint64_t bodyBytes_ = 0;
};

class GndHTTPTransfer;
using GndHTTPTransferRef = std::shared_ptr<GndHTTPTransfer>;

// What an upload asks of its session's delegate.
class GndHTTPTransferDelegate {
public:
    virtual ~GndHTTPTransferDelegate() = default;
    // The stream the body is read from (null: the transfer fails).
    virtual std::shared_ptr<GndInputStream> needNewBodyStream(GndHTTPTransfer& transfer) = 0;
    // Whether to go on with the response (false: cancelled).
    virtual bool didReceiveResponse(GndHTTPTransfer& transfer, const GndHTTPResponse& response) = 0;
    virtual void didCompleteWithError(GndHTTPTransfer& transfer, prim::Ref<prim::Error> error) = 0;
};

class GndHTTPTransfer : public std::enable_shared_from_this<GndHTTPTransfer> {
public:
    // (error or null, the response or null, the body when kept)
    using Completion = std::function<void(prim::Ref<prim::Error>, const GndHTTPResponse*, std::string body)>;

    // A GET. With `keepBody` the completion gets the body, else it is only counted.
    static GndHTTPTransferRef downloadTask(const GndHTTPTransferConfiguration& configuration, GndURLRef url,
                                           Completion completion, bool keepBody = false);
    // A request with `method` whose body comes from the delegate's stream,
    // sent with chunked coding; the delegate hears the response and the end.
    // The delegate must outlive the transfer's end.
    static GndHTTPTransferRef uploadTask(const GndHTTPTransferConfiguration& configuration, GndURLRef url,
                                         std::string method, GndHTTPTransferDelegate* delegate);

    ~GndHTTPTransfer();
    GndHTTPTransfer(const GndHTTPTransfer&) = delete;
    GndHTTPTransfer& operator=(const GndHTTPTransfer&) = delete;

    // Starts the transfer (once).
    void resume();
    // Stops it: the end comes with GndURLErrorCancelled unless it ended already.
    void cancel();
    // Body bytes received, and body bytes sent (chunk framing not counted).
    int64_t countOfBytesReceived() const { return received_.load(); }
    int64_t countOfBytesSent() const { return sent_.load(); }
    const GndURLRef& url() const { return url_; }

private:
    GndHTTPTransfer(const GndHTTPTransferConfiguration& configuration, GndURLRef url, std::string method);
    void run();
    void finish(prim::Ref<prim::Error> error, const GndHTTPResponse* response, std::string body);

    struct Connection;
    GndHTTPTransferConfiguration configuration_;
    GndURLRef url_;
    std::string method_;
    Completion completion_;
    bool keepBody_ = false;
    GndHTTPTransferDelegate* delegate_ = nullptr;
    std::atomic<int64_t> received_{0};
    std::atomic<int64_t> sent_{0};
    std::atomic<bool> cancelled_{false};
    std::once_flag resumed_;
    int wake_[2] = {-1, -1}; // written by cancel() to wake the transfer's waits
};

} // namespace tessel::gnd
