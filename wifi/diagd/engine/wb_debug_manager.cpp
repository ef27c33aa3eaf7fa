#include "wifi/diagd/engine/wb_debug_manager.h"

namespace tessel::brisance {

std::unique_ptr<WBDebugManager> WBDebugManager::create() { return std::unique_ptr<WBDebugManager>(new WBDebugManager()); }

WBDebugManager::WBDebugManager() : queue_("com.corvex.wifibrisance.debug") {}

void WBDebugManager::queryDebugConfigurationAndReply(
    std::function<void(prim::Ref<prim::Error>, WBDebugConfigurationRef)> reply) {
    queue_.queue()->async([reply = std::move(reply)] {
        if (reply) reply(WBMakeUnsupportedError("debug-logging control is not available"), nullptr);
    });
}

void WBDebugManager::setDebugConfiguration(WBDebugConfigurationRef, WBErrorReply reply) {
    queue_.queue()->async([reply = std::move(reply)] {
        if (reply) reply(WBMakeUnsupportedError("debug-logging control is not available"));
    });
}

WBDebugManager::~WBDebugManager() { queue_.drain(); }

} // namespace tessel::brisance
