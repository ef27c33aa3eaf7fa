/*
 * Tries a link as a store page first and falls back to opening it like any other URL.
 * openPossibleStoreURL blocks interaction, starts a timer and chains the check, the presentation
 * and a completion step on the main queue; timer and completion step share one fallback that runs
 * at most once per call. The check here answers an error for each URL, so links take the fallback.
 * The opener and the set of live controllers are process-wide, each under its own mutex.
 */
#include "mail/app/content/mf_store_controller.h"

#include <atomic>
#include <mutex>
#include <set>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {

namespace {

const log::Logger& storeLog() {
    static const log::Logger kLog("com.corvex.mail", "Store");
    return kLog;
}

std::mutex gOpenerMutex;
std::function<void(const std::string&)> gOrdinaryOpener;

void openOrdinarily(const std::string& url) {
    std::function<void(const std::string&)> opener;
    {
        // The opener is copied under the lock and called after it is released, so an opener that
        // itself calls setOrdinaryURLOpenerForTesting does not deadlock on the non-recursive
        // mutex.
        std::lock_guard lock(gOpenerMutex);
        opener = gOrdinaryOpener;
    }
    if (opener) {
        opener(url);
        return;
    }
    if (auto app = tv::TVApplication::sharedApplication())
        app->openURLOptionsCompletionHandler(url, prim::Dictionary::make(), nullptr);
}

prim::Ref<prim::Error> notAStoreURLError() {
    return prim::makeError(GndURLErrorDomain, GndURLErrorUnsupportedURL, "The URL is not a store product page.");
}

// Controllers kept alive until their presentation finishes.
std::mutex gLiveMutex;
std::set<std::shared_ptr<MFStoreController>> gLive;

} // namespace

// An empty function brings back the default, since openOrdinarily tests the opener before using
// it.
void MFStoreController::setOrdinaryURLOpenerForTesting(std::function<void(const std::string&)> opener) {
    std::lock_guard lock(gOpenerMutex);
    gOrdinaryOpener = std::move(opener);
}

bool MFStoreController::productPageClassAvailable() {
    // The store framework (StallKit) is not part of this platform: the
    // product page class is absent, which is said once.
    static std::once_flag once;
    std::call_once(once, [] {
        std::string path = "System/Library/PrivateFrameworks/StallKit.framework/StallKit";
        storeLog().error("### Failed to Soft Linked: %{public}s", (paths::root() / path).string());
    });
    return false;
}

MFStoreController::MFStoreController() = default;
MFStoreController::~MFStoreController() = default;

prim::Future<bool> MFStoreController::_canLoadAsStoreURL(const std::string& url) {
    (void)url;
    if (!productPageClassAvailable()) return mail::futures::futureWithError<bool>(notAStoreURLError());
    return mail::futures::futureWithError<bool>(notAStoreURLError());
}

prim::Future<void> MFStoreController::_presentStoreURLClass(const std::string& url) {
    auto controller = std::make_shared<MFStoreController>();
    {
        std::lock_guard lock(gLiveMutex);
        gLive.insert(controller);
    }
    auto future = controller->_presentStoreURL(url);
    // The lambda's own copy keeps the controller alive past the erase, so its destructor does not
    // run while gLiveMutex is held.
    future.onComplete(dispatch::Queue::main(), [controller](const prim::Result<void>&) {
        std::lock_guard lock(gLiveMutex);
        gLive.erase(controller);
    });
    return future;
}

prim::Future<void> MFStoreController::_presentStoreURL(const std::string& url) {
    auto future = promise_.future();
    if (!productPageClassAvailable()) {
        auto error = notAStoreURLError();
        storeLog().error("MFStoreProductViewController could not load product with URL: %@ error: %{public}s", url,
                         error->description());
        promise_.finishWithError(error);
    }
    return future;
}

void MFStoreController::productViewControllerDidFinish() {
    // The page is dismissed, then the presentation is over.
    promise_.finishWithResult();
}

prim::Future<void> MFStoreController::openPossibleStoreURL(const std::string& url) {
    auto app = tv::TVApplication::sharedApplication();
    if (app) app->beginIgnoringInteractionEvents();

    // Shared by the timer and the completion steps, which outlive this call. Two once flags are
    // needed because a loaded page ends the ignoring without opening the URL, while the fallback
    // does both.
    struct Flow {
        std::once_flag endOnce, fallbackOnce;
        std::atomic<bool> timerCancelled{false};
    };
    auto flow = std::make_shared<Flow>();
    std::weak_ptr<tv::TVApplication> weakApp = app;
    // One begin must meet one end: a page that loads and then fails to present reaches this twice,
    // and endOnce drops the second call.
    auto endIgnoring = [flow, weakApp] {
        std::call_once(flow->endOnce, [weakApp] {
            if (auto a = weakApp.lock()) a->endIgnoringInteractionEvents();
        });
    };
    auto fallback = [flow, endIgnoring, url] {
        std::call_once(flow->fallbackOnce, [endIgnoring, url] {
            endIgnoring();
            openOrdinarily(url);
        });
    };

    // 2.0 seconds become 2000 milliseconds. The block is not taken off the queue when an answer
    // comes; it looks at timerCancelled when it fires, and after a failure fallbackOnce makes it
    // do nothing.
    dispatch::Queue::main()->asyncAfter(std::chrono::milliseconds(static_cast<int>(kMFStoreControllerFallbackDelay * 1000)),
                                        [flow, fallback] {
                                            if (!flow->timerCancelled.load()) fallback();
                                        });

    mail::MFPromise<void> result;
    auto main = dispatch::Queue::main();
    _canLoadAsStoreURL(url)
        .then(main,
              [flow, endIgnoring, url](const bool&) {
                  endIgnoring();
                  flow->timerCancelled.store(true);
                  return _presentStoreURLClass(url);
              })
        .onComplete(main, [result, fallback](const prim::Result<void>& r) {
            // A failure is turned into the ordinary opening, so the caller's future succeeds
            // either way and does not tell which path was taken.
            if (!r) fallback();
            result.finishWithResult();
        });
    return result.future();
}

} // namespace tessel::quillon
