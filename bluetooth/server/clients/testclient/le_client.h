// A client of kelpd's LE Hopwire services (attribute, pipe, general):
// sends {"kSHMsgId", "kSHMsgArgs"} messages one-way or with a reply and
// keeps the events the service sends, in order. The test programs and the
// tests of the services share it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hopwire/hopwire.h"

namespace kelp::leclient {

namespace hw = tessel::hopwire;

inline constexpr const char* kAttService = "com.corvex.server.bluetooth.le.att.hopwire";
inline constexpr const char* kPipeService = "com.corvex.server.bluetooth.le.pipe.hopwire";
inline constexpr const char* kGeneralService = "com.corvex.server.bluetooth.general.hopwire";
inline constexpr int64_t kProtocolVersion = 20161219;
inline constexpr int64_t kMsgIdCheckIn = 1;
inline constexpr int64_t kMsgIdCheckOut = 2;
inline constexpr int64_t kMsgIdStateUpdated = 4;

// "att", "pipe" and "general" name the three services; anything else is a
// service name of its own.
std::string serviceNamed(std::string_view shortName);

class ServiceClient {
public:
    using EventObserver = std::function<void(const hw::Ref<hw::Dictionary>& event)>;
    using ReplyHandler = std::function<void(const hw::Ref<hw::Object>& reply)>;

    // A connection to `serviceName` through the launcher, events on a queue
    // of its own. `observer` (may be empty) hears each event as it comes,
    // on that queue, before waiters see it.
    explicit ServiceClient(const std::string& serviceName, EventObserver observer = nullptr);
    // Over a connection not yet resumed (one end of a socket pair).
    explicit ServiceClient(hw::ConnectionPtr connection, EventObserver observer = nullptr);
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;
    ~ServiceClient();

    static hw::Ref<hw::Dictionary> message(int64_t id, const hw::Ref<hw::Dictionary>& args);

    bool send(int64_t id, const hw::Ref<hw::Dictionary>& args = nullptr);
    // The reply (or the error that stands for it) goes to `handler` on the
    // client's queue.
    void request(int64_t id, const hw::Ref<hw::Dictionary>& args, ReplyHandler handler);
    // Waits for the reply: a dictionary, or none on an error or after
    // `timeout`.
    hw::Ref<hw::Dictionary> requestSync(int64_t id, const hw::Ref<hw::Dictionary>& args = nullptr,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The attribute and pipe services' check-in (message 1).
    bool checkIn(const std::string& name, int64_t type = 0, int64_t version = kProtocolVersion,
                 const hw::Ref<hw::Dictionary>& options = nullptr);

    // What came so far, in order.
    std::vector<hw::Ref<hw::Dictionary>> events() const;
    std::vector<int64_t> ids() const;
    // The states of the state-updated events.
    std::vector<int64_t> states() const;
    // True once `condition` holds over the events; false after `timeout`,
    // or as soon as the connection reported an error (connectionErrors)
    // without it holding.
    bool waitForEvents(const std::function<bool(const std::vector<hw::Ref<hw::Dictionary>>&)>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // Errors the connection reported (interrupted, invalid), as text.
    std::vector<std::string> connectionErrors() const;

    const hw::ConnectionPtr& connection() const { return connection_; }

private:
    struct Events;
    void start(EventObserver observer);
    hw::ConnectionPtr connection_;
    std::shared_ptr<Events> events_;
};

} // namespace kelp::leclient
