// URL loading: requests, responses, the protocol classes that answer a
// scheme, and the client a protocol reports to.
//
//   gnd::GndURLProtocol::registerClass(MyProtocol::protocolClass());
//   auto cls = gnd::GndURLProtocol::protocolClassForRequest(request); // or null
//   auto protocol = cls->make(request, nullptr, client);
//   protocol->startLoading();   // the client hears response, data, finish or failure
//
// A loader (the web view layer, a test) asks the registered classes, latest
// first, which one answers a request, makes one instance per request, starts
// it and stops it when it is done or no longer wanted. A protocol may call
// its client from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/gnd_url.h"
#include "platform/primlib/error.h"

namespace tessel::gnd {

inline constexpr const char* GndURLErrorDomain = "GndURLErrorDomain";
inline constexpr int64_t GndURLErrorCancelled = -999;
inline constexpr int64_t GndURLErrorUnsupportedURL = -1002;
inline constexpr int64_t GndURLErrorResourceUnavailable = -1008;
inline constexpr int64_t GndURLErrorUnknown = -1;
inline constexpr int64_t GndURLErrorTimedOut = -1001;
inline constexpr int64_t GndURLErrorCannotFindHost = -1003;
inline constexpr int64_t GndURLErrorCannotConnectToHost = -1004;
inline constexpr int64_t GndURLErrorNetworkConnectionLost = -1005;
inline constexpr int64_t GndURLErrorBadServerResponse = -1011;
inline constexpr int64_t GndURLErrorRequestBodyStreamExhausted = -1021;
inline constexpr int64_t GndURLErrorDataLengthExceedsMaximum = -1103;
inline constexpr int64_t GndURLErrorSecureConnectionFailed = -1200;
inline constexpr int64_t GndURLErrorServerCertificateUntrusted = -1202;
// The user-info key of the URL that failed (its absolute string).
inline constexpr const char* GndURLErrorFailingURLStringErrorKey = "GndErrorFailingURLStringKey";

// An error of GndURLErrorDomain naming the URL that failed.
prim::Ref<prim::Error> GndURLError(int64_t code, const GndURLRef& failingURL);

enum class GndURLRequestCachePolicy { UseProtocolCachePolicy = 0, ReloadIgnoringLocalCacheData = 1 };
enum class GndURLCacheStoragePolicy { Allowed = 0, AllowedInMemoryOnly = 1, NotAllowed = 2 };

struct GndURLRequest {
    GndURLRef URL;
    // The page the request loads for (a subresource's document); may be null.
    GndURLRef mainDocumentURL;
    GndURLRequestCachePolicy cachePolicy = GndURLRequestCachePolicy::UseProtocolCachePolicy;
    double timeoutInterval = 60;
    // "GET" unless set; an upload task sends its body with this method.
    std::string HTTPMethod = "GET";
};

struct GndURLResponse {
    GndURLRef URL;
    std::string MIMEType;
    int64_t expectedContentLength = -1; // -1: unknown
    std::string textEncodingName;       // empty: none
};

struct GndCachedURLResponse {
    GndURLResponse response;
    std::vector<uint8_t> data;
    GndURLCacheStoragePolicy storagePolicy = GndURLCacheStoragePolicy::Allowed;
};

class GndURLProtocol;

// What a protocol reports; a protocol calls didReceiveResponse once, then
// didLoadData any number of times, then didFinishLoading; or only
// didFailWithError.
class GndURLProtocolClient {
public:
    virtual ~GndURLProtocolClient() = default;
    virtual void didReceiveResponse(GndURLProtocol& protocol, const GndURLResponse& response,
                                    GndURLCacheStoragePolicy policy) = 0;
    virtual void didLoadData(GndURLProtocol& protocol, const std::vector<uint8_t>& data) = 0;
    virtual void didFinishLoading(GndURLProtocol& protocol) = 0;
    virtual void didFailWithError(GndURLProtocol& protocol, const prim::Ref<prim::Error>& error) = 0;
};
using GndURLProtocolClientRef = std::shared_ptr<GndURLProtocolClient>;

class GndURLProtocol : public std::enable_shared_from_this<GndURLProtocol> {
public:
    // A protocol class: which requests it answers, and how an instance is made.
    struct Class {
        std::string name;
        std::function<bool(const GndURLRequest&)> canInitWithRequest;
        std::function<std::shared_ptr<GndURLProtocol>(const GndURLRequest&, const GndCachedURLResponse*,
                                                      GndURLProtocolClientRef)>
            make;
    };
    using ClassRef = std::shared_ptr<const Class>;

    // Registered classes are asked latest first; registering a class of a
    // name already registered does nothing.
    static void registerClass(ClassRef cls);
    static void unregisterClass(const std::string& name);
    static bool isRegistered(const std::string& name);
    static ClassRef protocolClassForRequest(const GndURLRequest& request);

    GndURLProtocol(GndURLRequest request, GndURLProtocolClientRef client)
        : request_(std::move(request)), client_(std::move(client)) {}
    virtual ~GndURLProtocol() = default;

    const GndURLRequest& request() const { return request_; }
    const GndURLProtocolClientRef& client() const { return client_; }

    virtual void startLoading() = 0;
    virtual void stopLoading() = 0;

private:
    GndURLRequest request_;
    GndURLProtocolClientRef client_;
};

// A client that gathers one answer; the test of a protocol and simple
// loaders wait on it.
class GndURLCollectingClient : public GndURLProtocolClient {
public:
    struct Answer {
        bool finished = false;
        bool hasResponse = false;
        GndURLResponse response;
        GndURLCacheStoragePolicy policy = GndURLCacheStoragePolicy::Allowed;
        std::vector<uint8_t> data;
        prim::Ref<prim::Error> error;
        int calls = 0; // every client call, to catch a second answer
    };
    void didReceiveResponse(GndURLProtocol&, const GndURLResponse& response, GndURLCacheStoragePolicy policy) override;
    void didLoadData(GndURLProtocol&, const std::vector<uint8_t>& data) override;
    void didFinishLoading(GndURLProtocol&) override;
    void didFailWithError(GndURLProtocol&, const prim::Ref<prim::Error>& error) override;
    // True once finished or failed, within `seconds`.
    bool waitForAnswer(double seconds);
    Answer answer() const;
    std::string text() const;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    Answer answer_;
};

} // namespace tessel::gnd
