// Servers of numbered routines in the style of generated interfaces:
// reply framing, a routine table with its demultiplexer, the checks every
// stub makes, and the server step that answers one request.
//
//   static void doPing(MessageHeader* in, MessageHeader* out) {
//       if (KernReturn kr = checkSize(in, 36); kr != kSuccess) return setReturnCode(out, kr);
//       ...
//   }
//   static const RoutineTable kTable(1000, 1009, {{1000, doPing}, {1003, doEcho}});
//   auto source = createServerSource(port, queue, 4096, kTable.demuxer());
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include "platform/base/audit_token.h"
#include "platform/mach/message.h"

namespace tessel::mach {

// Fills `reply` for `request`; false when the request is not one of its
// routines (the reply then carries kMigBadId).
using Demux = std::function<bool(MessageHeader* request, MessageHeader* reply)>;

// The id of the reply to a request of `id`: the request's plus 100, wrapping
// at the top of the range as the 32-bit word it travels in (a client may
// send any id, 0x7fffffff included).
constexpr MsgId replyIdFor(MsgId id) { return MsgId(uint32_t(id) + 100u); }

// The reply header a demultiplexer starts from: remote disposition taken
// from the request (its reply right), remote port = the request's reply
// port, no local port, id = replyIdFor(request id), size 36, the NDR record
// and return code kSuccess.
void initReply(const MessageHeader* request, MessageHeader* reply);
void setReturnCode(MessageHeader* reply, KernReturn code);
// The return code of a simple reply (or of a request view as MigReplyError).
KernReturn returnCode(const MessageHeader* reply);

// A routine's stub: checks and decodes the request, runs the routine and
// fills the reply (on failure only the return code, as a 36-byte reply).
using Stub = std::function<void(MessageHeader* request, MessageHeader* reply)>;
struct Routine {
    MsgId id;
    Stub stub;
};

class RoutineTable {
public:
    // Routines of ids `first`..`last`; ids in between without an entry are
    // answered kMigBadId like those outside.
    RoutineTable(MsgId first, MsgId last, std::vector<Routine> routines);

    bool demux(MessageHeader* request, MessageHeader* reply) const;
    Demux demuxer() const;
    bool contains(MsgId id) const;
    MsgId first() const { return first_; }
    MsgId last() const { return last_; }

private:
    MsgId first_, last_;
    std::vector<Stub> stubs_;
};

// ---- Stub checks: kSuccess or the code to answer ------------------------------
// A simple (not complex) request of exactly `size` bytes.
KernReturn checkSimple(const MessageHeader* request, MsgSize size);
// A simple request of `min`..`max` bytes.
KernReturn checkSimpleRange(const MessageHeader* request, MsgSize min, MsgSize max);
// A complex request of exactly `size` bytes with `descriptors` descriptors.
KernReturn checkComplex(const MessageHeader* request, uint32_t descriptors, MsgSize size);
KernReturn checkComplexRange(const MessageHeader* request, uint32_t descriptors, MsgSize min, MsgSize max);
// The descriptor at byte `offset` is a port descriptor carrying a right of
// `disposition` (a received form: kPortSend, kPortSendOnce, kPortReceive).
KernReturn checkPortDescriptor(const MessageHeader* request, MsgSize offset, Disposition disposition);
// The descriptor at byte `offset` is an out-of-line region, of `size`
// bytes when given.
KernReturn checkOOLDescriptor(const MessageHeader* request, MsgSize offset, std::optional<uint32_t> size = {});
// The request came with a format-0 trailer of at least `minSize` bytes.
KernReturn checkAuditTrailer(const MessageHeader* request, MsgSize minSize = sizeof(AuditTrailer));
// The sender's audit token from the trailer (zero when it has none).
AuditToken requestAuditToken(const MessageHeader* request);

// ---- Serving ---------------------------------------------------------------------
// After `demux` filled `reply`: a simple reply whose return code is
// kMigNoReply is not sent; one with another non-zero code first destroys
// the request (but not its reply right). A reply without remote port is
// destroyed; others are sent, without time-out to a send-once right and
// with a zero time-out otherwise; a reply that cannot be sent is destroyed.
void finishRequest(MessageHeader* request, MessageHeader* reply);
// Runs `demux` on a received request with a reply buffer of `maxReplySize`
// bytes, then finishRequest().
void serveRequest(MessageHeader* request, MsgSize maxReplySize, const Demux& demux);

inline constexpr MsgTimeout kWaitForever = 0xFFFFFFFF;
// Receives one request of at most `maxRequestSize` bytes (with the audit
// trailer) on `port` and serves it, replies being up to `maxRequestSize`
// bytes too. A larger request is destroyed (kRcvTooLarge). Returns the
// receive's result: kRcvTimedOut when nothing came within `timeoutMs`.
KernReturn serveOnce(PortName port, MsgSize maxRequestSize, const Demux& demux, MsgTimeout timeoutMs = kWaitForever);

} // namespace tessel::mach
