/*
 * Answers debug-configuration calls with an unsupported error, delivered from the object's own
 * queue rather than inside the call.
 */
#include "wifi/diagd/engine/wb_debug_manager.h"

namespace tessel::brisance {

std::unique_ptr<WBUnavailableDebug> WBUnavailableDebug::create() { return std::unique_ptr<WBUnavailableDebug>(new WBUnavailableDebug()); }

WBUnavailableDebug::WBUnavailableDebug() : queue_("com.corvex.wifibrisance.debug") {}

void WBUnavailableDebug::queryDebugConfigurationAndReply(
    std::function<void(prim::Ref<prim::Error>, WBDebugConfigurationRef)> reply) {
    // The block owns the moved reply and does not capture this. An empty std::function would throw
    // when called, hence the test inside.
    queue_.queue()->async([reply = std::move(reply)] {
        if (reply) reply(WBMakeUnsupportedError("debug-logging control is not available"), nullptr);
    });
}

void WBUnavailableDebug::setDebugConfiguration(WBDebugConfigurationRef, WBErrorReply reply) {
    queue_.queue()->async([reply = std::move(reply)] {
        if (reply) reply(WBMakeUnsupportedError("debug-logging control is not available"));
    });
}

// Drains the queue in the destructor body, while the queue_ member still exists.
WBUnavailableDebug::~WBUnavailableDebug() { queue_.drain(); }

} // namespace tessel::brisance
