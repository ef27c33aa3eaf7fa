// The daemon's client connection to a Hopwire service of another process.
// Messages go both ways as {"kMsgId": name, "kMsgArgs": arguments}; what
// the service sends on its own, and the connection's fate, go to a delegate
// on the connection's queue.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/hopwire/hopwire.h"

namespace kelp {

class HopwireServiceConnectionDelegate {
public:
    virtual ~HopwireServiceConnectionDelegate() = default;
    // `name` is null when "kMsgId" is absent or not a string, `arguments`
    // null without "kMsgArgs"; both valid during the call.
    virtual void messageReceived(const char* name, const tessel::hopwire::Ref<tessel::hopwire::Object>& arguments) {
        (void)name;
        (void)arguments;
    }
    // The service went away; the next send connects again.
    virtual void connectionInterrupted() {}
    // The connection can no longer be used (not told after cancel()).
    virtual void connectionInvalidated() {}
};
// The name the controller platform knows it by.
using HopwireServiceEventTarget = HopwireServiceConnectionDelegate;

class HopwireServiceConnection {
public:
    using ReplyBlock = std::function<void(const tessel::hopwire::Ref<tessel::hopwire::Object>& reply)>;

    // Events go to `delegate` (may be null) on `queue` (null: the default
    // global queue). Nothing is connected until resume().
    HopwireServiceConnection(tessel::dispatch::QueuePtr queue, HopwireServiceConnectionDelegate* delegate,
                             std::string serviceName);
    HopwireServiceConnection(const HopwireServiceConnection&) = delete;
    HopwireServiceConnection& operator=(const HopwireServiceConnection&) = delete;
    // The delegate hears nothing more: a call to it under way on another
    // thread has ended when this returns. The connection is not cancelled: one
    // its owner never cancelled goes on (the platform keeps a resumed
    // connection until it ends), its events reaching no one.
    ~HopwireServiceConnection();

    void resume();
    // Before resume(): the service's process must pass `requirement` when
    // the connection connects, else nothing is sent to it and the
    // delegate hears the connection invalidated.
    void setPeerRequirement(std::function<bool(const tessel::AuditToken& peer)> requirement);
    // One-way without a reply handler; with one, the reply (or the error
    // object that stands for it) goes to the handler on the queue.
    void sendMessage(const char* name, const tessel::hopwire::Ref<tessel::hopwire::Object>& arguments,
                     ReplyBlock replyHandler = nullptr);
    // Sends and waits at most `timeout`; `reply` runs on this thread before
    // the call returns, with an error object when the service is missing,
    // went away or did not answer in time. Never on the connection's queue.
    void sendMessageSync(const char* name, const tessel::hopwire::Ref<tessel::hopwire::Object>& arguments,
                         const ReplyBlock& reply, std::chrono::milliseconds timeout = std::chrono::milliseconds::max());
    // Ends the connection; `completion` runs once it has been finalized. As
    // on destruction, the delegate hears nothing more once this returns.
    void cancel(std::function<void()> completion = nullptr);

    const std::string& serviceName() const { return serviceName_; }

    // The message dictionary of a name and its arguments (none: one entry).
    static tessel::hopwire::Ref<tessel::hopwire::Dictionary>
    makeMessage(const char* name, const tessel::hopwire::Ref<tessel::hopwire::Object>& arguments);

private:
    struct State;
    std::string serviceName_;
    tessel::dispatch::QueuePtr queue_;
    std::shared_ptr<State> state_;
    tessel::hopwire::ConnectionPtr connection_;
};

} // namespace kelp
