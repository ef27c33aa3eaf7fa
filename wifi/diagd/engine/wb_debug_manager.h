// WBDebugManager: the debug-logging configuration per area. The switches
// behind it are not on this system yet: a query or a change is answered
// with the unsupported error.
#pragma once

#include <functional>
#include <memory>

#include "wifi/diagd/engine/wb_model.h"
#include "wifi/diagd/engine/wb_request_queue.h"

namespace tessel::brisance {

class WBDebugManager {
public:
    ~WBDebugManager();
    static std::unique_ptr<WBDebugManager> create();
    void queryDebugConfigurationAndReply(std::function<void(prim::Ref<prim::Error>, WBDebugConfigurationRef)> reply);
    void setDebugConfiguration(WBDebugConfigurationRef configuration, WBErrorReply reply);

private:
    WBDebugManager();
    WBManagerQueue queue_;
};

} // namespace tessel::brisance
