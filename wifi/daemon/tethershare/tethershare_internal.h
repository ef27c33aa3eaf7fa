// The library's machinery shared by its operations: the client object, the
// framework queue and its state, sending, the log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/values.h"
#include "platform/log/log.h"
#include "platform/primlib/object.h"
#include "wifi/daemon/tethershare/tethershare.h"

struct TetherHubClient final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID() {
        static const tessel::prim::TypeID id = tessel::prim::registerType("TETHERHUB");
        return id;
    }
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    ~TetherHubClient() override;

    tessel::dispatch::QueuePtr queue;
    TetherHubClientHandler handler;
    char clientId[256] = {};
    bool registered = false;
    char serviceId[256] = {};
};

namespace tethershare_detail {

const tessel::log::Logger& logger();
bool logFailed();

// Null when it could not be made ("creating framework queue failed").
tessel::dispatch::QueuePtr frameworkQueue();

// ---- Framework queue only ----
// 0 valid, 22 not.
int validityCheck(const TetherHubClient* client);
// Opens the connections for the first client, else appends it.
bool openConnectionsOrAppend(TetherHubClient* client);
void removeClient(TetherHubClient* client);
// The reply (a dictionary) or null reaches `onReply` on the framework
// queue exactly once when this answers true.
using ReplyHandler = std::function<void(const tessel::hopwire::Ref<tessel::hopwire::Dictionary>& reply)>;
bool setupAndSend(const tessel::hopwire::Ref<tessel::hopwire::Dictionary>& request, ReplyHandler onReply);
// Start or stop results to the client's handler.
void deliverResult(TetherHubClient* client, uint64_t code, const tessel::hopwire::Ref<tessel::hopwire::Dictionary>& reply);
// Writes a new service identifier and counts it.
void writeServiceIdentifier(TetherHubClient* client);

} // namespace tethershare_detail

// The library's log lines: error and notice at the default level.
template <class... A>
void TetherHubErrorLog(std::string_view fmt, const A&... args) {
    tethershare_detail::logger().notice(fmt, args...);
}
template <class... A>
void TetherHubNoticeLog(std::string_view fmt, const A&... args) {
    tethershare_detail::logger().notice(fmt, args...);
}
template <class... A>
void TetherHubInfoLog(std::string_view fmt, const A&... args) {
    tethershare_detail::logger().info(fmt, args...);
}
template <class... A>
void TetherHubDebugLog(std::string_view fmt, const A&... args) {
    tethershare_detail::logger().debug(fmt, args...);
}
int TetherHubLogCreate();
