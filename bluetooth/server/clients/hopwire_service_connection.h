// A client connection to one Hopwire service for request and reply: the
// request goes as {"kMsgId": id, "kMsgArgs": arguments} and the reply (or
// the error object that stands for a missing one) is handed to a block on
// the calling thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/hopwire/hopwire.h"

namespace kelp {

// What a connection's owner hears besides replies; both may be empty bodies.
class HopwireServiceEventTarget {
public:
    virtual ~HopwireServiceEventTarget() = default;
    // A message the service sent on its own.
    virtual void handleServiceEvent(const tessel::hopwire::Ref<tessel::hopwire::Dictionary>& event) = 0;
    // The connection was interrupted or became invalid.
    virtual void handleServiceError(const tessel::hopwire::Ref<tessel::hopwire::Error>& error) = 0;
};

class HopwireServiceConnection {
public:
    using ReplyBlock = std::function<void(const tessel::hopwire::Ref<tessel::hopwire::Object>& reply)>;

    // Events go to `target` (may be null) on `queue` (null: the default
    // global queue). Nothing is connected until resume().
    HopwireServiceConnection(tessel::dispatch::QueuePtr queue, HopwireServiceEventTarget* target,
                             std::string serviceName);
    HopwireServiceConnection(const HopwireServiceConnection&) = delete;
    HopwireServiceConnection& operator=(const HopwireServiceConnection&) = delete;
    ~HopwireServiceConnection();

    void resume();
    // Sends and waits at most `timeout` for the reply; `reply` runs on this
    // thread before the call returns, with an error object when the service
    // is missing, went away or did not answer in time.
    void sendMessageSync(const char* messageId, const tessel::hopwire::Ref<tessel::hopwire::Dictionary>& arguments,
                         const ReplyBlock& reply,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds::max());
    // Ends the connection; `finalizer` runs once the connection is gone.
    void cancel(std::function<void()> finalizer = nullptr);

    const std::string& serviceName() const { return serviceName_; }

private:
    std::string serviceName_;
    tessel::hopwire::ConnectionPtr connection_;
};

} // namespace kelp
