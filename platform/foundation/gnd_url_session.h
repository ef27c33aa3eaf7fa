// URL sessions: HTTP and HTTPS loads of one request each, with a
// configuration that fixes cache policy, time-outs, connections per host
// and whether the cellular network may carry them.
//
//   auto config = gnd::GndURLSessionConfiguration::ephemeralSessionConfiguration();
//   config.timeoutIntervalForRequest = 1.6;
//   auto session = gnd::GndURLSession::sessionWithConfiguration(config);
//   auto task = session->dataTaskWithRequestCompletionHandler(request,
//       [](const std::optional<std::vector<uint8_t>>& body, const std::optional<gnd::GndHTTPURLResponse>& response,
//          const prim::Ref<prim::Error>& error) { ... });
//   task->resume();
//   session->resetWithCompletionHandler([] {});
#pragma once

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

struct GndURLSessionConfiguration {
    // No persistent storage: nothing of a session outlives it.
    static GndURLSessionConfiguration ephemeralSessionConfiguration();

    bool ephemeral = false;
    GndURLRequestCachePolicy requestCachePolicy = GndURLRequestCachePolicy::UseProtocolCachePolicy;
    double timeoutIntervalForRequest = 60;     // seconds without progress
    double timeoutIntervalForResource = 604800; // seconds for the whole load
    int64_t HTTPMaximumConnectionsPerHost = 6;
    bool allowsCellularAccess = true;
};

struct GndHTTPURLResponse {
    GndURLResponse response;
    int64_t statusCode = 0;
    std::map<std::string, std::string> allHeaderFields; // names in lower case
};

using GndURLSessionDataCompletion =
    std::function<void(const std::optional<std::vector<uint8_t>>& data,
                       const std::optional<GndHTTPURLResponse>& response, const prim::Ref<prim::Error>& error)>;

class GndURLSession;

class GndURLSessionDataTask : public std::enable_shared_from_this<GndURLSessionDataTask> {
public:
    // Starts the load (once); the completion runs on the session's
    // delegate queue.
    void resume();
    // A load not yet finished ends with GndURLErrorCancelled.
    void cancel();
    const GndURLRequest& originalRequest() const { return request_; }

private:
    friend class GndURLSession;
    GndURLSessionDataTask(std::shared_ptr<GndURLSession> session, GndURLRequest request,
                          GndURLSessionDataCompletion completion);
    void run();

    std::shared_ptr<GndURLSession> session_;
    GndURLRequest request_;
    GndURLSessionDataCompletion completion_;
    std::mutex lock_;
    bool resumed_ = false;
    bool cancelled_ = false;
};
using GndURLSessionDataTaskRef = std::shared_ptr<GndURLSessionDataTask>;

class GndURLSession : public std::enable_shared_from_this<GndURLSession> {
public:
    // Null when the loading library cannot be set up.
    static std::shared_ptr<GndURLSession> sessionWithConfiguration(const GndURLSessionConfiguration& configuration);
    ~GndURLSession();

    const GndURLSessionConfiguration& configuration() const { return configuration_; }

    // A task of the request; none once the session is invalidated.
    GndURLSessionDataTaskRef dataTaskWithRequestCompletionHandler(const GndURLRequest& request,
                                                                  GndURLSessionDataCompletion completion);
    // Drops the session's cookies, caches and credentials and closes its
    // connections, then calls the block on the delegate queue.
    void resetWithCompletionHandler(std::function<void()> completion);
    // Cancels every running task; the session makes no more.
    void invalidateAndCancel();
    bool isInvalidated() const;

    // Transfer handles the session keeps for reuse, each with the
    // connections and cookies of its last load (tests).
    size_t openConnectionCount() const;

    struct State;

private:
    friend class GndURLSessionDataTask;
    explicit GndURLSession(const GndURLSessionConfiguration& configuration);

    GndURLSessionConfiguration configuration_;
    dispatch::QueuePtr delegateQueue_;
    dispatch::QueuePtr workQueue_;
    std::unique_ptr<State> state_;
};
using GndURLSessionRef = std::shared_ptr<GndURLSession>;

// Where the system's extra trusted certificates live below TESSEL_ROOT:
// a PEM file whose certificates HTTPS loads trust besides the system's.
inline constexpr const char* GndTrustedCertificatesPath = "etc/ssl/tessel-trusted.pem";

} // namespace tessel::gnd
