// How the engine reaches the debug-logging manager. The diagnostics
// register the real one (WBSetManagerFactories); without it the engine
// gets WBUnavailableDebug, which answers a query or a change with the
// unsupported error.
#pragma once

#include <functional>
#include <memory>

#include "wifi/diagd/engine/wb_model.h"
#include "wifi/diagd/engine/wb_request_queue.h"

namespace tessel::brisance {

class WBDebugService {
public:
    virtual ~WBDebugService() = default;
    virtual void queryDebugConfigurationAndReply(
        std::function<void(prim::Ref<prim::Error>, WBDebugConfigurationRef)> reply) = 0;
    virtual void setDebugConfiguration(WBDebugConfigurationRef configuration, WBErrorReply reply) = 0;
};

class WBUnavailableDebug final : public WBDebugService {
public:
    ~WBUnavailableDebug() override;
    static std::unique_ptr<WBUnavailableDebug> create();
    void queryDebugConfigurationAndReply(
        std::function<void(prim::Ref<prim::Error>, WBDebugConfigurationRef)> reply) override;
    void setDebugConfiguration(WBDebugConfigurationRef configuration, WBErrorReply reply) override;

private:
    WBUnavailableDebug();
    WBManagerQueue queue_;
};

} // namespace tessel::brisance
