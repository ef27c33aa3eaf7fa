// The HTTP speed test: requests to measure the download or upload rate of
// the Wi-Fi link against a speed-test server, queued and run one at a
// time; the reader of the speed-test service's server lists; and the
// viability probe of a server.
//
// The best server is the nearest viable one of the lists (kept for later
// requests until a transfer to it fails); when no list names a viable
// server, a request completes with a speed of 0 and no error.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_url_session.h"
#include "platform/geoposition/geoposition.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"
#include "wifi/diagd/engine/wb_model.h"
#include "wifi/diagd/engine/wb_peer_message_handler.h"

namespace tessel::brisance {

inline constexpr int64_t kWBSpeedTestDirectionUpload = 1;
inline constexpr int64_t kWBSpeedTestDirectionDownload = 2;

// A location as a configuration or a result carries it:
// {"latitude": degrees, "longitude": degrees}. None when `value` is not such
// a dictionary with two numbers.
std::optional<geoposition::Location> WBSpeedTestLocationFromValue(const prim::Ref<prim::Value>& value);
prim::Ref<prim::Dictionary> WBSpeedTestLocationValue(const std::optional<geoposition::Location>& location);

// The size table: the picture side of a download and the payload of an
// upload for size index 1 to 6; 0 for any other index.
size_t WBSpeedTestPictureSide(int64_t size);
uint64_t WBSpeedTestPayloadSize(int64_t size);
// Megabits per second: whole units of 125,000 bytes over the seconds.
double WBSpeedTestSpeed(uint64_t bytes, double seconds);

using WBSpeedTestReply = std::function<void(prim::Ref<prim::Error>, WBSpeedTestResultRef)>;

// One request; copies share nothing but the reply. Equal when the UUIDs are.
class WBSpeedTestRequest {
public:
    prim::Ref<prim::UUID> uuid;
    int64_t direction = 0; // 1 upload, 2 download
    int64_t size = 0;      // index 1 to 6
    std::optional<geoposition::Location> location;
    WBSpeedTestReply reply;

    // "UUID: ...\nDirection: ...\nSize: ...\nLocation: lat=%.1f long=%.1f\n"
    std::string description() const;
    bool operator==(const WBSpeedTestRequest& other) const;
    size_t hash() const;
};

class WBSpeedTestServer {
public:
    std::optional<std::string> url; // the upload URL, ending in "upload.php"
    std::optional<std::string> countryCode;
    float latitude = -1;
    float longitude = -1;

    // "URL=%@ CC=%@ Lat/Long=%f/%f"
    std::string description() const;
};

// The body of an upload: `payloadSize` random bytes (and at most one buffer
// more), made one buffer at a time while they are sent.
class WBSpeedTestUploadStream final : public gnd::GndInputStream {
public:
    WBSpeedTestUploadStream(uint64_t payloadSize, uint64_t bufferSize);

    void open() override { status_ = Open; }
    void close() override { status_ = Closed; }
    ssize_t read(uint8_t* buffer, size_t maxLength) override;
    bool hasBytesAvailable() const override { return true; }
    bool getBuffer(uint8_t**, size_t*) override { return false; }
    Status streamStatus() const override { return status_; }

    uint64_t payloadSize() const { return payloadSize_; }
    uint64_t bufferSize() const { return bufferSize_; }
    uint64_t bytesSent() const { return bytesSent_; }

    // `size` bytes from the system's random source, four at a time.
    static std::vector<uint8_t> __randomDataOfSize(size_t size);

private:
    uint64_t payloadSize_;
    uint64_t bufferSize_;
    uint64_t bytesSent_ = 0;
    Status status_ = NotOpen;
};

// Where the server lists are, and what the list downloads trust.
struct WBSpeedTestSettings {
    std::string serverListHost = "speedtest-lists.corvex.com";
    std::string secondServerListHost = "speedtest-lists2.corvex.com";
    // Certificates trusted for the HTTPS lists; empty: the system's store.
    std::string trustedCertificatesFile;
};

// (error or null, bytes moved, elapsed seconds)
using WBSpeedTestTransferCompletion = std::function<void(prim::Ref<prim::Error>, uint64_t, double)>;

class WBSpeedTestManager final : public gnd::GndURLSessionDelegate,
                                 public std::enable_shared_from_this<WBSpeedTestManager> {
public:
    // Null when its queue cannot be made.
    static std::shared_ptr<WBSpeedTestManager> init(WBSpeedTestSettings settings = {});
    ~WBSpeedTestManager() override;

    void addRequest(const WBSpeedTestRequest& request);
    void cancelRequestWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply);

    const dispatch::QueuePtr& queue() const { return queue_; }

    // ---- The steps, open to tests ----
    // On the queue.
    std::optional<WBSpeedTestRequest> __pendingRequestWithUUID(const prim::Ref<prim::UUID>& uuid) const;
    // One measurement by size index.
    WBSpeedTestResultRef __runSpeedTest(const WBSpeedTestRequest& request, prim::Ref<prim::Error>* error);
    WBSpeedTestResultRef __testDownloadSpeedForSize(int64_t size, const std::optional<geoposition::Location>& location);
    WBSpeedTestResultRef __testUploadSpeedForSize(int64_t size, const std::optional<geoposition::Location>& location);
    // One transfer; blocks until it ends, then calls `completion`.
    void __testDownloadSpeedForSize(size_t pictureSide, const WBSpeedTestServer& server, double timeout,
                                    const WBSpeedTestTransferCompletion& completion);
    void __testUploadSpeedForSize(uint64_t payloadSize, const WBSpeedTestServer& server, double timeout,
                                  const WBSpeedTestTransferCompletion& completion);
    // The kept server, else the first viable server of the lists, nearest to
    // `location` first; a server found not viable goes to the exclude list.
    // None when no list names one (or a cancel cut the lookup short).
    std::optional<WBSpeedTestServer> __findBestServerUsingLocation(const std::optional<geoposition::Location>& location);

    // ---- Server lists and viability ----
    static std::vector<std::string> __serverListURLs(const WBSpeedTestSettings& settings);
    std::vector<WBSpeedTestServer> __serverList();
    static std::optional<WBSpeedTestServer> __serverModelFromLine(std::string_view line);
    static std::optional<std::string> __urlFromServerRow(std::string_view row);
    static std::optional<std::string> __countryCodeFromServerRow(std::string_view row);
    static std::optional<float> __latitudeFromServerRow(std::string_view row);
    static std::optional<float> __longitudeFromServerRow(std::string_view row);
    static std::optional<std::string> __subdomainAddressTrimmingPath(std::string_view url);
    bool __isServerInExcludeList(const WBSpeedTestServer& server) const;
    bool __isServerViable(const WBSpeedTestServer& server);

    // ---- Session delegate of the uploads ----
    std::shared_ptr<gnd::GndInputStream> needNewBodyStream(gnd::GndURLSession& session,
                                                           gnd::GndURLSessionTask& task) override;
    bool didReceiveResponse(gnd::GndURLSession& session, gnd::GndURLSessionTask& task,
                            const gnd::GndHTTPURLResponse& response) override;
    void didCompleteWithError(gnd::GndURLSession& session, gnd::GndURLSessionTask& task,
                              const prim::Ref<prim::Error>& error) override;

private:
    explicit WBSpeedTestManager(WBSpeedTestSettings settings);
    void __nextRequest();
    void __runRequest(const WBSpeedTestRequest& request);
    WBSpeedTestResultRef measure(int64_t direction, int64_t size, const std::optional<geoposition::Location>& location);
    gnd::GndURLSessionConfiguration transferConfiguration(double timeout) const;
    void setCurrentTask(gnd::GndURLSessionTaskRef task);
    void forgetServer(const WBSpeedTestServer& server);

    WBSpeedTestSettings settings_;
    dispatch::QueuePtr queue_;
    // On the queue.
    std::deque<WBSpeedTestRequest> pendingRequests_;
    std::optional<WBSpeedTestRequest> activeRequest_;
    // A measurement is running (the active request may have been cancelled
    // while it runs): the next request waits for its end.
    bool running_ = false;
    // The lookup runs in the measurement, one at a time; the lock is for
    // the readers of the exclude list.
    mutable std::mutex serverLock_;
    std::optional<WBSpeedTestServer> cachedServer_;
    std::vector<std::string> serverExcludeList_;
    int64_t serverNotViableCount_ = 0;
    // The active request was cancelled: its lookup stops.
    std::atomic<bool> activeCancelled_{false};

    // Written by the running measurement, read by a cancel.
    mutable std::mutex taskLock_;
    gnd::GndURLSessionTaskRef currentSessionTask_;

    // One upload's stream, wait and error (under uploadLock_).
    std::mutex uploadLock_;
    std::shared_ptr<WBSpeedTestUploadStream> uploadInputStream_;
    dispatch::SemaphorePtr uploadWait_;
    prim::Ref<prim::Error> uploadError_;
};

} // namespace tessel::brisance
