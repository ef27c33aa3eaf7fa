// MFStoreController: shows a link to a store product page in a store sheet
// over the application, and opens it the ordinary way when that cannot be
// done (no store framework, not a product, load failure, no answer within
// 2 seconds). Interaction events are always re-enabled. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/mailengine/support/mf_future.h"
#include "platform/primlib/future.h"

namespace tessel::quillon {

inline constexpr const char* GndURLErrorDomain = "GndURLErrorDomain";
inline constexpr int64_t GndURLErrorUnsupportedURL = -1002;
inline constexpr double kMFStoreControllerFallbackDelay = 2.0;

class MFStoreController : public std::enable_shared_from_this<MFStoreController> {
public:
    static prim::Future<void> openPossibleStoreURL(const std::string& url);
    static prim::Future<bool> _canLoadAsStoreURL(const std::string& url);
    static prim::Future<void> _presentStoreURLClass(const std::string& url);

    MFStoreController();
    ~MFStoreController();
    prim::Future<void> _presentStoreURL(const std::string& url);
    // The product page's delegate callback: the user closed it.
    void productViewControllerDidFinish();

    // Whether the store framework's product page is available; it is loaded
    // on first use and logged once when it cannot be.
    static bool productPageClassAvailable();

    // How a URL is opened the ordinary way (default: the shared
    // application's openURLOptionsCompletionHandler with empty options).
    static void setOrdinaryURLOpenerForTesting(std::function<void(const std::string&)> opener);

private:
    mail::MFPromise<void> promise_;
    bool presented_ = false;
};

} // namespace tessel::quillon
