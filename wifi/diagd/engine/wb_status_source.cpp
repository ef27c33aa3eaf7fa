/*
 * Keeps the one process-wide factory for status sources and makes sources from it, falling back to
 * the not-ready source while none is set. A mutex guards the factory, as registration and creation
 * may come from different threads.
 */
#include "wifi/diagd/engine/wb_status_source.h"

#include <mutex>

namespace tessel::brisance {

namespace {

std::mutex gFactoryMutex;
WBStatusSourceFactory gFactory;

} // namespace

void WBSetStatusSourceFactory(WBStatusSourceFactory factory) {
    std::lock_guard<std::mutex> guard(gFactoryMutex);
    gFactory = std::move(factory);
}

std::shared_ptr<WBStatusSource> WBMakeStatusSource() {
    WBStatusSourceFactory factory;
    {
        // The lock covers only the copy. The factory then runs unlocked, so it may call back into
        // these functions without deadlocking on the non-recursive mutex, and a replacement made
        // meanwhile affects later calls only.
        std::lock_guard<std::mutex> guard(gFactoryMutex);
        factory = gFactory;
    }
    if (!factory) return WBMakeNotReadyStatusSource();
    return factory();
}

std::shared_ptr<WBStatusSource> WBMakeNotReadyStatusSource() { return std::make_shared<WBNotReadyStatusSource>(); }

} // namespace tessel::brisance
