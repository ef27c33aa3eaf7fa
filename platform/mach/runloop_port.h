// A port whose messages are delivered on run loops, like a Mach port
// object of a run-loop framework.
//
//   auto port = mach::RunLoopPort::create([](mach::RunLoopPort&, mach::MessageHeader* m) { ... });
//   auto source = port->createRunLoopSource(0);
//   runloop::RunLoop::current().addFdSource(source);
//   ... later: removeFdSource(source); port->invalidate();
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/mach/port.h"
#include "platform/runloop/runloop.h"

namespace tessel::mach {

namespace detail {
struct Receiver;
}

class RunLoopPort : public std::enable_shared_from_this<RunLoopPort> {
public:
    // Called on the run loop's thread with each message (received with the
    // audit trailer). The callback owns the message's rights and regions.
    using Callback = std::function<void(RunLoopPort& port, MessageHeader* message)>;

    // A new receive right with a send right under the same name (so that,
    // for instance, a signal handler can send header-only messages to it
    // with kCopySend). The object owns both and destroys them on invalidate().
    static std::shared_ptr<RunLoopPort> create(Callback callback);
    // Wraps the existing receive right `port`, which stays the caller's.
    // Null when `port` is no receive right.
    static std::shared_ptr<RunLoopPort> createWithPort(PortName port, Callback callback);

    PortName port() const { return port_; }
    bool isValid() const;

    // Stops delivery: every run-loop source made from this object is
    // invalidated, the invalidation callback runs once, and a right the
    // object owns is destroyed. Also happens by itself when the port dies.
    void invalidate();
    void setInvalidationCallback(std::function<void(RunLoopPort&)> callback);

    // A source delivering this port's messages on the run loops it is added
    // to (RunLoop::addFdSource). `order` is kept for callers that compare
    // sources; the run loop serves descriptor sources as they become ready.
    runloop::FdSourcePtr createRunLoopSource(int order = 0);
    int order() const { return order_; }

    ~RunLoopPort();

private:
    RunLoopPort(PortName port, bool owned, std::shared_ptr<detail::Receiver> receiver, Callback callback);
    void deliver();

    const PortName port_;
    const bool owned_;
    std::shared_ptr<detail::Receiver> receiver_;
    Callback callback_;
    mutable std::mutex mu_;
    bool valid_ = true;
    int order_ = 0;
    std::function<void(RunLoopPort&)> onInvalidate_;
    std::vector<runloop::FdSourcePtr> sources_;
    std::vector<uint64_t> buffer_;
};

using RunLoopPortPtr = std::shared_ptr<RunLoopPort>;

} // namespace tessel::mach
