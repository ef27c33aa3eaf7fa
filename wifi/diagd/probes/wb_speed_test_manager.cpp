/*
 * Measures the rate of the Wi-Fi link by moving random data to, or a picture from, a speed-test
 * server over HTTP. Requests wait in a deque that is worked on the manager's own queue, while the
 * measurement itself blocks a thread of a global queue and hands its result back to the manager's
 * queue for the reply. A measurement first finds a server, either the kept one or the nearest from
 * the downloaded lists that passes a small upload and download, then runs one timed transfer
 * against it. A cancel comes in on the manager's queue and reaches the running thread through an
 * atomic flag and the current task. Server, task and upload state each have their own lock,
 * because the measuring thread shares them with the queue or with session callbacks.
 */
#include "wifi/diagd/probes/wb_speed_test_manager.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/primlib/plist_check.h"
#include "wifi/diagd/engine/wb_descriptions.h"
#include "wifi/diagd/engine/wb_request_queue.h"

namespace tessel::brisance {

using prim::Ref;

namespace {

// Timeouts are in seconds: one for the measured transfer, one for each list download and one for
// each of the two probe transfers.
constexpr double kMeasurementTimeout = 15;
constexpr double kServerListTimeout = 30;
constexpr double kViabilityTimeout = 5;
// Bytes made per read of the upload stream. It also bounds how far an upload can pass its payload,
// which is at most 4095 bytes.
constexpr uint64_t kUploadBufferSize = 4096;
// Servers of the lists tried for one lookup before it gives up: each try is
// two small transfers of up to 5 seconds.
constexpr int64_t kMaxNotViableServers = 5;

struct SizeRow {
    size_t side;
    uint64_t payload;
};
// Row 0 belongs to size index 1. The payloads are multiples of 4096, so with full reads an upload
// ends exactly on its payload: 1'048'576 bytes are 256 reads.
constexpr SizeRow kSizes[] = {
    {750, 1'048'576}, {1000, 2'097'152}, {1500, 4'194'304}, {2000, 8'388'608}, {2500, 12'582'912}, {3000, 16'777'216},
};

double secondsSince(dispatch::TimePoint start) {
    return std::chrono::duration<double>(dispatch::Clock::now() - start).count();
}

std::string orNull(const std::optional<std::string>& s) { return s ? *s : "(null)"; }

// The text between the first two double quotes after the key's first
// occurrence; none without the key or without a quoted value.
std::optional<std::string> quotedValue(std::string_view row, std::string_view key) {
    // With the row url="x" cc="DE" and the key cc= this gives DE. An empty pair of quotes gives an
    // empty string, which callers can tell apart from none.
    const size_t at = row.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t open = row.find('"', at + key.size());
    if (open == std::string_view::npos) return std::nullopt;
    const size_t close = row.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(row.substr(open + 1, close - open - 1));
}

// A coordinate read like a number's text: the leading decimal value, 0 when
// there is none (a key without a quoted value reads 0 too); none without the key.
std::optional<float> coordinate(std::string_view row, std::string_view key) {
    if (row.find(key) == std::string_view::npos) return std::nullopt;
    const std::string text = quotedValue(row, key).value_or("");
    // strtof stops at the first character that does not fit, so "52.5N" reads 52.5 and "abc" reads
    // 0. It also accepts "nan" and "inf", which the next line turns into 0 so that the distance
    // sort never sees them.
    const float v = std::strtof(text.c_str(), nullptr);
    return std::isfinite(v) ? v : 0.0f;
}

// Great-circle distance in kilometres.
double distanceKm(double lat1, double lon1, double lat2, double lon2) {
    // Haversine formula on a sphere, with inputs in degrees. One degree of latitude along a
    // meridian comes out at about 111.2 km.
    constexpr double kRadians = M_PI / 180, kEarthKm = 6371;
    const double dLat = (lat2 - lat1) * kRadians, dLon = (lon2 - lon1) * kRadians;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(lat1 * kRadians) * std::cos(lat2 * kRadians) * std::sin(dLon / 2) * std::sin(dLon / 2);
    // Rounding can push the root slightly above 1 for points on opposite sides of the globe.
    // Without the cap asin would give NaN, and NaN keys would break the ordering that the sort
    // needs.
    return 2 * kEarthKm * std::asin(std::min(1.0, std::sqrt(a)));
}

// Waits for a transfer that reports through a completion.
struct Waiter {
    // The semaphore starts at 0 and counts, so a completion that signals before wait() is reached
    // is not lost.
    dispatch::SemaphorePtr done = dispatch::Semaphore::create(0);
    void signal() { done->signal(); }
    void wait() { done->wait(); }
};

} // namespace

// ---- Values -----------------------------------------------------------------------

std::optional<geoposition::Location> WBSpeedTestLocationFromValue(const Ref<prim::Value>& value) {
    auto d = prim::cast<prim::Dictionary>(value);
    if (!d) return std::nullopt;
    // Both numbers must be there; half a location counts as none.
    auto lat = d->getDouble("latitude");
    auto lon = d->getDouble("longitude");
    if (!lat || !lon) return std::nullopt;
    return geoposition::Location(*lat, *lon);
}

// The inverse of WBSpeedTestLocationFromValue, with the same two keys. No location gives null, not
// a dictionary of zeros.
Ref<prim::Dictionary> WBSpeedTestLocationValue(const std::optional<geoposition::Location>& location) {
    if (!location) return nullptr;
    auto d = prim::Dictionary::make();
    d->set("latitude", location->coordinate().latitude);
    d->set("longitude", location->coordinate().longitude);
    return d;
}

// Size indexes start at 1, hence the subtraction, and the range check keeps the table access in
// bounds. Index 3 gives 1500 here and 4'194'304 in WBSpeedTestPayloadSize.
size_t WBSpeedTestPictureSide(int64_t size) { return size >= 1 && size <= 6 ? kSizes[size - 1].side : 0; }

uint64_t WBSpeedTestPayloadSize(int64_t size) { return size >= 1 && size <= 6 ? kSizes[size - 1].payload : 0; }

// The division by 125'000 is done on integers, so a started unit is dropped: 1'048'576 bytes in 2
// seconds are 8 units and give 4.0. Fewer than 125'000 bytes give 0 however short the time.
double WBSpeedTestSpeed(uint64_t bytes, double seconds) { return double(bytes / 125'000) / seconds; }

std::string WBSpeedTestRequest::description() const {
    char location[96];
    // The local buffer hides the member of the same name, so the member has to be reached through
    // this->. A request without a location prints 0.0 for both numbers.
    std::snprintf(location, sizeof location, "Location: lat=%.1f long=%.1f\n",
                  this->location ? this->location->coordinate().latitude : 0.0,
                  this->location ? this->location->coordinate().longitude : 0.0);
    return "UUID: " + (uuid ? uuid->string() : std::string("(null)")) + "\n" +
           "Direction: " + WBDescriptionForSpeedTestDirection(direction) + "\n" +
           "Size: " + WBDescriptionForSpeedTestSize(size) + "\n" + location;
}

bool WBSpeedTestRequest::operator==(const WBSpeedTestRequest& other) const {
    // Identity is the UUID alone. The cancel path and the check for the active request rely on it,
    // since they compare copies.
    return prim::RefValueEqual()(uuid, other.uuid);
}

// Built from the UUID only, to agree with operator==: equal requests must have equal hashes.
size_t WBSpeedTestRequest::hash() const { return uuid ? uuid->hash() : 0; }

std::string WBSpeedTestServer::description() const {
    char coordinates[96];
    std::snprintf(coordinates, sizeof coordinates, "%f/%f", double(latitude), double(longitude));
    return "URL=" + orNull(url) + " CC=" + orNull(countryCode) + " Lat/Long=" + coordinates;
}

// ---- Upload stream ------------------------------------------------------------------

WBSpeedTestUploadStream::WBSpeedTestUploadStream(uint64_t payloadSize, uint64_t bufferSize)
    : payloadSize_(payloadSize), bufferSize_(bufferSize) {}

ssize_t WBSpeedTestUploadStream::read(uint8_t* buffer, size_t maxLength) {
    // The end is noticed on the read after the last data, not together with it. A payload of 20
    // with a full buffer sends 4096 bytes on the first read, and the second read returns 0 and
    // sets AtEnd.
    if (bytesSent_ >= payloadSize_) {
        status_ = AtEnd;
        return 0;
    }
    // The last read is not cut to the payload: up to one buffer more goes out.
    const size_t n = size_t(std::min<uint64_t>(maxLength, bufferSize_));
    const auto bytes = __randomDataOfSize(n);
    if (n) std::memcpy(buffer, bytes.data(), n);
    bytesSent_ += n;
    return ssize_t(n);
}

std::vector<uint8_t> WBSpeedTestUploadStream::__randomDataOfSize(size_t size) {
    std::vector<uint8_t> out(size);
    for (size_t at = 0; at < size; at += 4) {
        const uint32_t v = ::arc4random();
        // The last copy is shortened when the size is not a multiple of 4: for 6 bytes it copies 4
        // and then 2. Copying a full word there would write past the vector.
        std::memcpy(out.data() + at, &v, std::min<size_t>(4, size - at));
    }
    return out;
}

// ---- Manager --------------------------------------------------------------------------

std::shared_ptr<WBSpeedTestManager> WBSpeedTestManager::init(WBSpeedTestSettings settings) {
    // The constructor is private, so make_shared cannot be used. The object must be owned by a
    // shared_ptr in any case, because the queued blocks call shared_from_this().
    std::shared_ptr<WBSpeedTestManager> m(new WBSpeedTestManager(std::move(settings)));
    if (!m->queue_) return nullptr;
    return m;
}

WBSpeedTestManager::WBSpeedTestManager(WBSpeedTestSettings settings)
    : settings_(std::move(settings)), queue_(dispatch::Queue::create("com.corvex.wifibrisance.speedtest")) {}

WBSpeedTestManager::~WBSpeedTestManager() = default;

void WBSpeedTestManager::addRequest(const WBSpeedTestRequest& request) {
    // The block holds a strong reference, so the manager outlives its queued work.
    // pendingRequests_, activeRequest_ and running_ have no lock and must be touched only on this
    // queue.
    queue_->async([self = shared_from_this(), request] {
        self->pendingRequests_.push_back(request);
        self->__nextRequest();
    });
}

std::optional<WBSpeedTestRequest> WBSpeedTestManager::__pendingRequestWithUUID(const Ref<prim::UUID>& uuid) const {
    for (const auto& r : pendingRequests_)
        if (prim::RefValueEqual()(r.uuid, uuid)) return r;
    return std::nullopt;
}

// Called after each added request and after each finished measurement; it does nothing unless the
// manager is idle and something waits.
void WBSpeedTestManager::__nextRequest() {
    // A cancelled request's measurement may still run: one at a time.
    if (activeRequest_ || running_ || pendingRequests_.empty()) return;
    activeRequest_ = pendingRequests_.front();
    pendingRequests_.pop_front();
    // The count and the cancel flag are also used by the measuring thread. Resetting them is sound
    // only because running_ was false above; an earlier reset would wipe a cancel that the old
    // measurement has yet to see.
    serverNotViableCount_ = 0;
    activeCancelled_ = false;
    __runRequest(*activeRequest_);
}

void WBSpeedTestManager::__runRequest(const WBSpeedTestRequest& request) {
    running_ = true;
    // The measurement waits on semaphores for many seconds. On queue_ it would hold up the very
    // block that is meant to cancel it, so it runs on a global queue and only the outcome returns
    // to queue_.
    dispatch::Queue::global(dispatch::QoS::Default)->async([self = shared_from_this(), request] {
        Ref<prim::Error> error;
        auto result = self->__runSpeedTest(request, &error);
        self->queue_->async([self, request, result, error]() mutable {
            // A cancel empties activeRequest_ while the measurement runs on, so a mismatch here
            // means that this request was cancelled. Its reply then gets the cancelled error along
            // with whatever result was reached.
            const bool stillActive = self->activeRequest_ && *self->activeRequest_ == request;
            if (result && !stillActive) error = WBMakeError(kWBErrorCancelled);
            if (request.reply) request.reply(error, result);
            if (stillActive) self->activeRequest_.reset();
            // Both activeRequest_ and running_ have to be cleared before __nextRequest(), which
            // returns at once while either is set.
            self->running_ = false;
            self->__nextRequest();
        });
    });
}

WBSpeedTestResultRef WBSpeedTestManager::__runSpeedTest(const WBSpeedTestRequest& request, Ref<prim::Error>* error) {
    switch (request.direction) {
        case kWBSpeedTestDirectionUpload: return __testUploadSpeedForSize(request.size, request.location);
        case kWBSpeedTestDirectionDownload: return __testDownloadSpeedForSize(request.size, request.location);
        default:
            // An unknown direction starts no transfer. The error goes out through the parameter;
            // the errors of a transfer are stored in the result instead.
            if (error) *error = WBMakeError(1);
            return WBSpeedTestResult::make();
    }
}

// A waiting request is removed and answered at once with a cancelled error and no result. An
// active one is only cut short here, and its own reply comes from __runRequest when the
// measurement has ended. A UUID that matches neither, including an active request cancelled a
// second time, gets error 1.
void WBSpeedTestManager::cancelRequestWithUUID(Ref<prim::UUID> uuid, WBErrorReply reply) {
    queue_->async([self = shared_from_this(), uuid = std::move(uuid), reply = std::move(reply)] {
        auto same = [&](const WBSpeedTestRequest& r) { return prim::RefValueEqual()(r.uuid, uuid); };
        for (auto it = self->pendingRequests_.begin(); it != self->pendingRequests_.end(); ++it) {
            if (!same(*it)) continue;
            // The copy is needed because erase destroys the element, while its reply is still to
            // be called.
            auto request = *it;
            self->pendingRequests_.erase(it);
            if (request.reply) request.reply(WBMakeError(kWBErrorCancelled), nullptr);
            if (reply) reply(nullptr);
            return;
        }
        if (self->activeRequest_ && same(*self->activeRequest_)) {
            self->activeRequest_.reset();
            // Set before the task is cancelled: the measuring thread wakes when the transfer
            // breaks off, and must already see the flag, or the lookup would put the server on the
            // exclude list for a failure the cancel caused.
            self->activeCancelled_ = true;
            {
                // The measuring thread swaps the current task under the same lock, so the pointer
                // cannot change between the check and the cancel.
                std::lock_guard lock(self->taskLock_);
                if (self->currentSessionTask_) self->currentSessionTask_->cancel();
            }
            if (reply) reply(nullptr);
            return;
        }
        if (reply) reply(WBMakeError(1));
    });
}

// This name has two overloads: with two arguments it is a whole measurement by size index, with
// four it is a single transfer to a given server.
WBSpeedTestResultRef WBSpeedTestManager::__testDownloadSpeedForSize(int64_t size,
                                                                    const std::optional<geoposition::Location>& location) {
    return measure(kWBSpeedTestDirectionDownload, size, location);
}

WBSpeedTestResultRef WBSpeedTestManager::__testUploadSpeedForSize(int64_t size,
                                                                  const std::optional<geoposition::Location>& location) {
    return measure(kWBSpeedTestDirectionUpload, size, location);
}

WBSpeedTestResultRef WBSpeedTestManager::measure(int64_t direction, int64_t size,
                                                 const std::optional<geoposition::Location>& location) {
    auto result = WBSpeedTestResult::make();
    result->setDirection(direction);
    result->setSize(size);
    result->setLocation(WBSpeedTestLocationValue(location));
    // Filled in before the lookup, so a request that finds no server still returns a result with
    // its direction, size, location and a speed of 0.
    result->setSpeed(0.0);
    const bool upload = direction == kWBSpeedTestDirectionUpload;
    const uint64_t amount = upload ? WBSpeedTestPayloadSize(size) : WBSpeedTestPictureSide(size);
    auto server = __findBestServerUsingLocation(location);
    if (!server) return result; // speed 0, no error
    // Captures locals by reference, which holds because both transfer functions call it before
    // they return. The speed is set after a failure too, from the bytes that moved until then.
    auto done = [&](Ref<prim::Error> error, uint64_t bytes, double seconds) {
        // A server that failed a transfer is looked for again next time.
        if (error) forgetServer(*server);
        result->setError(std::move(error));
        result->setSpeed(WBSpeedTestSpeed(bytes, seconds));
    };
    if (upload)
        __testUploadSpeedForSize(amount, *server, kMeasurementTimeout, done);
    else
        __testDownloadSpeedForSize(size_t(amount), *server, kMeasurementTimeout, done);
    return result;
}

std::optional<WBSpeedTestServer> WBSpeedTestManager::__findBestServerUsingLocation(
    const std::optional<geoposition::Location>& location) {
    {
        std::lock_guard lock(serverLock_);
        // A kept server is returned without a new probe and without regard to the location passed
        // in.
        if (cachedServer_) return cachedServer_;
    }
    // serverLock_ must be free here: __serverList() and the loop below call
    // __isServerInExcludeList(), which takes this non-recursive mutex itself.
    auto servers = __serverList();
    // The nearest first when both ends say where they are; servers without
    // coordinates after those with, each group in list order.
    if (location) {
        const double lat = location->coordinate().latitude, lon = location->coordinate().longitude;
        auto key = [&](const WBSpeedTestServer& s) {
            // -1 is the default of a server whose row had no such key. One missing coordinate is
            // enough to give the key HUGE_VAL, which sorts after every real distance; the stable
            // sort keeps list order among equals.
            const bool placed = s.latitude != -1 && s.longitude != -1;
            return placed ? distanceKm(lat, lon, s.latitude, s.longitude) : HUGE_VAL;
        };
        std::stable_sort(servers.begin(), servers.end(),
                         [&](const WBSpeedTestServer& a, const WBSpeedTestServer& b) { return key(a) < key(b); });
    }
    for (const auto& server : servers) {
        // The count covers one request, as __nextRequest() resets it. Servers skipped by the next
        // line do not add to it.
        if (activeCancelled_ || serverNotViableCount_ >= kMaxNotViableServers) break;
        if (!server.url || __isServerInExcludeList(server)) continue; // a duplicate found not viable
        if (__isServerViable(server)) {
            std::lock_guard lock(serverLock_);
            cachedServer_ = server;
            return server;
        }
        // A probe cut by a cancel says nothing of the server.
        if (activeCancelled_) break;
        ++serverNotViableCount_;
        // A URL without "//" has no host to exclude, so such a server only adds to the count.
        if (auto host = __subdomainAddressTrimmingPath(*server.url)) {
            std::lock_guard lock(serverLock_);
            serverExcludeList_.push_back(*host);
        }
    }
    return std::nullopt;
}

void WBSpeedTestManager::forgetServer(const WBSpeedTestServer& server) {
    std::lock_guard lock(serverLock_);
    // Compared by URL, so that a failure of one server does not drop a different one that is kept.
    if (cachedServer_ && cachedServer_->url == server.url) cachedServer_.reset();
}

// Settings for the transfers that are measured or probed. Cellular is off because a transfer over
// the mobile link would say nothing about Wi-Fi, and the local cache is bypassed because a cached
// picture would not cross the link at all.
gnd::GndURLSessionConfiguration WBSpeedTestManager::transferConfiguration(double timeout) const {
    auto c = gnd::GndURLSessionConfiguration::ephemeralSessionConfiguration();
    c.timeoutIntervalForRequest = timeout;
    c.timeoutIntervalForResource = timeout;
    c.allowsCellularAccess = false;
    c.HTTPMaximumConnectionsPerHost = 1;
    c.requestCachePolicy = gnd::GndURLRequestCachePolicy::ReloadIgnoringLocalCacheData;
    c.trustedCertificatesFile = settings_.trustedCertificatesFile;
    return c;
}

// Passing null drops the manager's reference once a transfer is over, so a later cancel finds
// nothing to stop.
void WBSpeedTestManager::setCurrentTask(gnd::GndURLSessionTaskRef task) {
    std::lock_guard lock(taskLock_);
    currentSessionTask_ = std::move(task);
}

void WBSpeedTestManager::__testDownloadSpeedForSize(size_t pictureSide, const WBSpeedTestServer& server, double timeout,
                                                    const WBSpeedTestTransferCompletion& completion) {
    // «…/speedtest/upload.php» and side 1000: «…/speedtest/random1000x1000.jpg»
    std::string base = server.url.value_or("");
    for (size_t at; (at = base.find("upload.php")) != std::string::npos;) base.erase(at, 10);
    gnd::GndURLRequest request;
    request.URL =
        gnd::GndURL::URLWithString(base + "random" + std::to_string(pictureSide) + "x" + std::to_string(pictureSide) + ".jpg");
    request.cachePolicy = gnd::GndURLRequestCachePolicy::ReloadIgnoringLocalCacheData;
    request.timeoutInterval = timeout;
    const auto start = dispatch::Clock::now();
    // Preset so that a session or task that could not be made is reported as a failure. When a
    // task does run, its handler replaces this value, with null on success.
    Ref<prim::Error> error = gnd::GndURLError(gnd::GndURLErrorUnknown, request.URL);
    Waiter waiter;
    auto session = gnd::GndURLSession::sessionWithConfiguration(transferConfiguration(timeout));
    auto task = session ? session->downloadTaskWithRequestCompletionHandler(
                              request,
                              [&](const std::optional<gnd::GndHTTPURLResponse>&, const Ref<prim::Error>& e) {
                                  error = e;
                                  waiter.signal();
                              })
                        : nullptr;
    if (task) {
        setCurrentTask(task);
        task->resume();
        waiter.wait();
    }
    // Taken before the completion runs, so the caller's work does not count. The time does include
    // setting up the session and the connection.
    const double elapsed = secondsSince(start);
    if (completion) completion(error, task ? uint64_t(task->countOfBytesReceived()) : 0, elapsed);
    setCurrentTask(nullptr);
    if (session) session->finishTasksAndInvalidate();
}

void WBSpeedTestManager::__testUploadSpeedForSize(uint64_t payloadSize, const WBSpeedTestServer& server, double timeout,
                                                  const WBSpeedTestTransferCompletion& completion) {
    // Unlike the download, an upload reports through the delegate methods, so its stream,
    // semaphore and error are members. They have to be in place before resume(), since the
    // callbacks read them.
    dispatch::SemaphorePtr wait = dispatch::Semaphore::create(0);
    {
        std::lock_guard lock(uploadLock_);
        uploadWait_ = wait;
        uploadInputStream_ = std::make_shared<WBSpeedTestUploadStream>(payloadSize, kUploadBufferSize);
        uploadError_ = nullptr;
    }
    gnd::GndURLRequest request;
    request.URL = gnd::GndURL::URLWithString(server.url.value_or(""));
    request.HTTPMethod = "POST";
    request.cachePolicy = gnd::GndURLRequestCachePolicy::ReloadIgnoringLocalCacheData;
    request.timeoutInterval = timeout;
    // The manager is its own session delegate and is passed as a weak pointer. If no shared_ptr
    // owned it, that pointer would be empty and the body stream and the end of the transfer could
    // not reach it.
    auto session = gnd::GndURLSession::sessionWithConfiguration(transferConfiguration(timeout), weak_from_this());
    auto task = session ? session->uploadTaskWithStreamedRequest(request) : nullptr;
    const auto start = dispatch::Clock::now();
    if (task) {
        setCurrentTask(task);
        task->resume();
        // Waits on the local copy and without uploadLock_. didCompleteWithError() takes that lock
        // to signal, so holding it here would block both sides.
        wait->wait();
    }
    const double elapsed = secondsSince(start);
    Ref<prim::Error> error = task ? nullptr : gnd::GndURLError(gnd::GndURLErrorUnknown, request.URL);
    {
        std::lock_guard lock(uploadLock_);
        // Without a task no callback has set uploadError_, so the error made above stays. Clearing
        // the members afterwards means a late callback finds no semaphore to signal.
        if (task) error = uploadError_;
        uploadWait_.reset();
        uploadInputStream_.reset();
        uploadError_ = nullptr;
    }
    if (completion) completion(error, task ? uint64_t(task->countOfBytesSent()) : 0, elapsed);
    setCurrentTask(nullptr);
    if (session) session->finishTasksAndInvalidate();
}

std::shared_ptr<gnd::GndInputStream> WBSpeedTestManager::needNewBodyStream(gnd::GndURLSession&, gnd::GndURLSessionTask&) {
    // The lock pairs with the set-up and clean-up in the upload; outside an upload the result is
    // null.
    std::lock_guard lock(uploadLock_);
    return uploadInputStream_;
}

bool WBSpeedTestManager::didReceiveResponse(gnd::GndURLSession&, gnd::GndURLSessionTask&,
                                            const gnd::GndHTTPURLResponse&) {
    return true;
}

void WBSpeedTestManager::didCompleteWithError(gnd::GndURLSession&, gnd::GndURLSessionTask&,
                                              const Ref<prim::Error>& error) {
    std::lock_guard lock(uploadLock_);
    // Stored before the signal, and under the lock, so the woken upload reads the error of its own
    // transfer.
    uploadError_ = error;
    if (uploadWait_) uploadWait_->signal();
}

// ---- Server lists -----------------------------------------------------------------------

std::vector<std::string> WBSpeedTestManager::__serverListURLs(const WBSpeedTestSettings& settings) {
    // The lists are not alternatives: __serverList() reads each of them and joins the rows in this
    // order, so a server may appear more than once.
    return {
        "https://" + settings.serverListHost + "/speedtest-servers-static.php",
        "https://" + settings.serverListHost + "/speedtest-servers.php",
        "http://" + settings.secondServerListHost + "/speedtest-servers.php",
    };
}

std::vector<WBSpeedTestServer> WBSpeedTestManager::__serverList() {
    // Built separately from transferConfiguration(): fetching a list measures nothing, so cellular
    // is not barred here.
    auto configuration = gnd::GndURLSessionConfiguration::ephemeralSessionConfiguration();
    configuration.timeoutIntervalForRequest = kServerListTimeout;
    configuration.timeoutIntervalForResource = kServerListTimeout;
    configuration.trustedCertificatesFile = settings_.trustedCertificatesFile;
    std::vector<WBSpeedTestServer> servers;
    auto session = gnd::GndURLSession::sessionWithConfiguration(configuration);
    if (!session) return servers;
    for (const auto& text : __serverListURLs(settings_)) {
        gnd::GndURLRequest request;
        request.URL = gnd::GndURL::URLWithString(text);
        request.timeoutInterval = kServerListTimeout;
        Waiter waiter;
        std::optional<std::string> file; // the downloaded list, when it came
        auto task = session->dataTaskWithRequestCompletionHandler(
            request, [&](const std::optional<std::vector<uint8_t>>& body, const std::optional<gnd::GndHTTPURLResponse>&,
                         const Ref<prim::Error>& error) {
                if (!error && body) file = std::string(body->begin(), body->end());
                waiter.signal();
            });
        // A list that cannot be fetched, or that is not valid UTF-8, is passed over and the
        // remaining ones are still tried. If all fail, the result is empty.
        if (!task) continue;
        task->resume();
        waiter.wait();
        if (!file || !prim::detail::isValidUtf8(*file)) continue;
        std::string_view rest(*file);
        while (true) {
            const size_t nl = rest.find('\n');
            // The last line needs no newline: find() then gives npos and substr() takes the rest.
            // A newline at the very end leaves an empty line, which yields no server.
            auto server = __serverModelFromLine(rest.substr(0, nl));
            if (server && !__isServerInExcludeList(*server)) servers.push_back(std::move(*server));
            // Must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and
            // the loop would never end.
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
        }
    }
    session->finishTasksAndInvalidate();
    return servers;
}

// Reads at most one server per line, by searching for keys and not by parsing XML. Lines without
// "url=" are dropped.
std::optional<WBSpeedTestServer> WBSpeedTestManager::__serverModelFromLine(std::string_view line) {
    if (line.find("url=") == std::string_view::npos) return std::nullopt;
    // The opening tag can share a line with the first server; 9 is its length. The cut may also
    // remove a "url=" that stood before the tag, which is why the key is looked for again below.
    if (const size_t at = line.find("<servers>"); at != std::string_view::npos) line = line.substr(at + 9);
    WBSpeedTestServer server;
    if (line.find("url=") != std::string_view::npos) server.url = __urlFromServerRow(line);
    if (line.find("cc=") != std::string_view::npos) server.countryCode = __countryCodeFromServerRow(line);
    // A missing key leaves -1, which the lookup treats as no position. A key with unreadable text
    // gives 0 and so counts as a real coordinate.
    if (auto lat = __latitudeFromServerRow(line)) server.latitude = *lat;
    if (auto lon = __longitudeFromServerRow(line)) server.longitude = *lon;
    return server;
}

std::optional<std::string> WBSpeedTestManager::__urlFromServerRow(std::string_view row) { return quotedValue(row, "url="); }

std::optional<std::string> WBSpeedTestManager::__countryCodeFromServerRow(std::string_view row) {
    return quotedValue(row, "cc=");
}

std::optional<float> WBSpeedTestManager::__latitudeFromServerRow(std::string_view row) { return coordinate(row, "lat="); }

std::optional<float> WBSpeedTestManager::__longitudeFromServerRow(std::string_view row) { return coordinate(row, "lon="); }

std::optional<std::string> WBSpeedTestManager::__subdomainAddressTrimmingPath(std::string_view url) {
    const size_t slashes = url.find("//");
    if (slashes == std::string_view::npos) return std::nullopt;
    // The second part of the URL split at "//", up to its first "/".
    const std::string_view second = url.substr(slashes + 2);
    // A port stays part of the result: host:8080/speedtest/upload.php after the slashes gives
    // host:8080. Exclusion therefore works per host and port, whatever the path.
    return std::string(second.substr(0, second.find('/')));
}

bool WBSpeedTestManager::__isServerInExcludeList(const WBSpeedTestServer& server) const {
    // A server without a URL, or with one lacking "//", is never reported as excluded.
    auto host = __subdomainAddressTrimmingPath(server.url.value_or(""));
    if (!host) return false;
    std::lock_guard lock(serverLock_);
    for (const auto& excluded : serverExcludeList_)
        if (excluded == *host) return true;
    return false;
}

// Judges by bytes moved and ignores the errors, so a transfer that breaks off after enough bytes
// still passes. The upload goes first, and the download is spared when it fails.
bool WBSpeedTestManager::__isServerViable(const WBSpeedTestServer& server) {
    uint64_t sent = 0;
    // The lambda has run by the time the call returns, so sent is final on the next line. A full
    // first read already offers 4096 bytes, and at least 20 must have gone out.
    __testUploadSpeedForSize(20, server, kViabilityTimeout, [&](Ref<prim::Error>, uint64_t bytes, double) { sent = bytes; });
    if (sent <= 19) return false;
    uint64_t received = 0;
    // This picture side is not one from the size table. At least 50'000 bytes must arrive, so a
    // short error page does not pass for the picture.
    __testDownloadSpeedForSize(350, server, kViabilityTimeout,
                               [&](Ref<prim::Error>, uint64_t bytes, double) { received = bytes; });
    return received > 49'999;
}

} // namespace tessel::brisance
