// URL sessions: HTTP and HTTPS loads of one request each, with a
// configuration that fixes cache policy, time-outs, connections per host,
// whether the cellular network may carry them, the certificates HTTPS
// trusts and how much of a body is kept.
//
//   auto config = gnd::GndURLSessionConfiguration::ephemeralSessionConfiguration();
//   config.timeoutIntervalForRequest = 1.6;
//   auto session = gnd::GndURLSession::sessionWithConfiguration(config);
//   auto task = session->dataTaskWithRequestCompletionHandler(request,
//       [](const std::optional<std::vector<uint8_t>>& body, const std::optional<gnd::GndHTTPURLResponse>& response,
//          const prim::Ref<prim::Error>& error) { ... });
//   task->resume();
//   session->resetWithCompletionHandler([] {});
//
// Three kinds of task: a data task keeps the body and hands it to its
// completion; a download task only counts it (countOfBytesReceived); an
// upload task sends the body the session's delegate hands over as a stream,
// with chunked coding, and reports to that delegate. A response of any
// status is a success (no error): the caller reads its status code.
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
#include <vector>

#include "platform/dispatch/dispatch.h"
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

struct GndURLSessionConfiguration {
    // No persistent storage: nothing of a session outlives it.
    static GndURLSessionConfiguration ephemeralSessionConfiguration();

    bool ephemeral = false;
    GndURLRequestCachePolicy requestCachePolicy = GndURLRequestCachePolicy::UseProtocolCachePolicy;
    double timeoutIntervalForRequest = 60;     // seconds without progress
    double timeoutIntervalForResource = 604800; // seconds for the whole load
    int64_t HTTPMaximumConnectionsPerHost = 6;
    // There is no cellular interface here: kept for the caller, changes nothing.
    bool allowsCellularAccess = true;
    // Certificates (PEM) HTTPS trusts, and only they; empty: the system's
    // store and the root's file at GndTrustedCertificatesPath. The peer's
    // certificate and host name are always checked.
    std::string trustedCertificatesFile;
    // A data task's body longer than this fails (-1103); a download task's
    // body is only counted and has no limit.
    size_t maximumBodyKept = 32u << 20;
};

struct GndHTTPURLResponse {
    GndURLResponse response;
    int64_t statusCode = 0;
    std::map<std::string, std::string> allHeaderFields; // names in lower case; a repeated one keeps its last value
};

using GndURLSessionDataCompletion =
    std::function<void(const std::optional<std::vector<uint8_t>>& data,
                       const std::optional<GndHTTPURLResponse>& response, const prim::Ref<prim::Error>& error)>;
// A download task's end: the response (none on failure) and the error.
using GndURLSessionDownloadCompletion =
    std::function<void(const std::optional<GndHTTPURLResponse>& response, const prim::Ref<prim::Error>& error)>;

class GndURLSession;
class GndURLSessionTask;

// What an upload task asks of its session's delegate. The calls come on
// the thread that runs the task, one at a time.
class GndURLSessionDelegate {
public:
    virtual ~GndURLSessionDelegate() = default;
    // The stream the body is read from (null: the task fails with -1021).
    virtual std::shared_ptr<GndInputStream> needNewBodyStream(GndURLSession& session, GndURLSessionTask& task) = 0;
    // Whether to go on with the response (false: the task is cancelled).
    virtual bool didReceiveResponse(GndURLSession& session, GndURLSessionTask& task,
                                    const GndHTTPURLResponse& response) = 0;
    virtual void didCompleteWithError(GndURLSession& session, GndURLSessionTask& task,
                                      const prim::Ref<prim::Error>& error) = 0;
};

class GndURLSessionTask : public std::enable_shared_from_this<GndURLSessionTask> {
public:
    enum class Kind { Data, Download, Upload };

    // Starts the load (once); a data or download completion runs on the
    // session's delegate queue.
    void resume();
    // A load not yet finished ends with GndURLErrorCancelled.
    void cancel();
    const GndURLRequest& originalRequest() const { return request_; }
    Kind kind() const { return kind_; }
    // Body bytes received, and body bytes sent (chunk framing not counted).
    int64_t countOfBytesReceived() const { return received_.load(); }
    int64_t countOfBytesSent() const { return sent_.load(); }

private:
    friend class GndURLSession;
    struct Load;
    GndURLSessionTask(std::shared_ptr<GndURLSession> session, GndURLRequest request, Kind kind);
    void run();
    bool isCancelled() const { return cancelled_.load(); }

    std::shared_ptr<GndURLSession> session_;
    GndURLRequest request_;
    Kind kind_;
    GndURLSessionDataCompletion dataCompletion_;
    GndURLSessionDownloadCompletion downloadCompletion_;
    std::once_flag resumed_;
    std::atomic<bool> cancelled_{false};
    std::atomic<int64_t> received_{0};
    std::atomic<int64_t> sent_{0};
};
using GndURLSessionTaskRef = std::shared_ptr<GndURLSessionTask>;
using GndURLSessionDataTask = GndURLSessionTask;
using GndURLSessionDataTaskRef = GndURLSessionTaskRef;

class GndURLSession : public std::enable_shared_from_this<GndURLSession> {
public:
    // Null when the loading library cannot be set up.
    static std::shared_ptr<GndURLSession> sessionWithConfiguration(const GndURLSessionConfiguration& configuration);
    // A session whose uploads report to `delegate`. It is held weakly: one
    // gone by the time it is asked fails the upload.
    static std::shared_ptr<GndURLSession> sessionWithConfiguration(const GndURLSessionConfiguration& configuration,
                                                                   std::weak_ptr<GndURLSessionDelegate> delegate);
    ~GndURLSession();

    const GndURLSessionConfiguration& configuration() const { return configuration_; }

    // A task of the request; none once the session is invalidated.
    GndURLSessionTaskRef dataTaskWithRequestCompletionHandler(const GndURLRequest& request,
                                                              GndURLSessionDataCompletion completion);
    GndURLSessionTaskRef downloadTaskWithRequestCompletionHandler(const GndURLRequest& request,
                                                                  GndURLSessionDownloadCompletion completion);
    // The request's method (POST unless it names another) with the body of
    // the delegate's stream; none without a delegate.
    GndURLSessionTaskRef uploadTaskWithStreamedRequest(const GndURLRequest& request);

    // Drops the session's cookies, caches and credentials and closes its
    // connections, then calls the block on the delegate queue.
    void resetWithCompletionHandler(std::function<void()> completion);
    // Cancels every running task; the session makes no more.
    void invalidateAndCancel();
    // Running tasks go on to their ends; the session makes no more.
    void finishTasksAndInvalidate();
    bool isInvalidated() const;

    // Transfer handles the session keeps for reuse, each with the
    // connections and cookies of its last load (tests).
    size_t openConnectionCount() const;

    struct State;

private:
    friend class GndURLSessionTask;
    explicit GndURLSession(const GndURLSessionConfiguration& configuration);
    GndURLSessionTaskRef makeTask(const GndURLRequest& request, GndURLSessionTask::Kind kind);

    GndURLSessionConfiguration configuration_;
    std::weak_ptr<GndURLSessionDelegate> delegate_;
    bool hasDelegate_ = false;
    dispatch::QueuePtr delegateQueue_;
    dispatch::QueuePtr workQueue_;
    std::unique_ptr<State> state_;
};
using GndURLSessionRef = std::shared_ptr<GndURLSession>;

// Where the system's extra trusted certificates live below TESSEL_ROOT:
// a PEM file whose certificates HTTPS loads trust besides the system's.
inline constexpr const char* GndTrustedCertificatesPath = "etc/ssl/tessel-trusted.pem";

} // namespace tessel::gnd
