// Ports on dispatch queues: receive sources ("a server on a queue") and
// dead-name sources.
#pragma once

#include <functional>

#include "platform/dispatch/dispatch.h"
#include "platform/mach/mig.h"
#include "platform/mach/port.h"

namespace tessel::mach {

// A source that receives every message arriving on the receive right
// `port` and calls `handler` with it on `queue`, one at a time. Messages
// are received with the trailer `option` asks for (default: audit) into a
// buffer of `maxMessageSize` bytes plus the trailer; larger ones are
// destroyed. The handler owns the rights and regions of each message.
//
// Like every dispatch source it starts suspended: resume() it. Cancel it
// before destroying the receive right; if the right is destroyed first the
// source cancels itself. Null when `port` is no receive right.
dispatch::SourcePtr createReceiveSource(PortName port, dispatch::QueuePtr queue, MsgSize maxMessageSize,
                                        std::function<void(MessageHeader* message)> handler,
                                        MsgOption option = kRcvTrailerAudit);

// A receive source that serves each message through `demux` (serveRequest
// with replies of up to `maxRequestSize` bytes).
dispatch::SourcePtr createServerSource(PortName port, dispatch::QueuePtr queue, MsgSize maxRequestSize, Demux demux);

// A source that fires once, on `queue`, when the send or send-once right
// `name` becomes a dead name (at once when it already is one). The right
// stays the caller's: its cancel handler is the place to release it. Null
// when `name` holds no such right.
dispatch::SourcePtr createDeadNameSource(PortName name, dispatch::QueuePtr queue);

} // namespace tessel::mach
