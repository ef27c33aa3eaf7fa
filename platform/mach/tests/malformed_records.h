// Malformed messages for a Mach service's socket, of the kinds anyone with
// a local account can write there: random bytes, truncated records, wrong
// and huge sizes, unknown and extreme routine ids, bad descriptor counts.
// Every packet comes from (seed, kind, index), so a failure reproduces.
//
//   malformed::Target target{7000, 7009, kEcho, echoBody};
//   std::string failure = malformed::send(kServiceName, malformed::Kind::HugeSizes, 17, 300, target);
//   EXPECT_EQ(failure, "");  // and every connection's last request was answered
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/fd.h"
#include "platform/mach/message.h"

namespace tessel::mach::malformed {

enum class Kind {
    RandomBytes,         // not a record at all, or its header and noise
    Truncated,           // a record cut short
    WrongSizes,          // sizes of the record and of the message that disagree
    HugeSizes,           // sizes near the top of their range, and oversized packets
    ExtremeIds,          // well-formed records of ids outside the server's table
    BadDescriptorCounts, // descriptors claimed, sent, referenced or counted wrongly
};
inline constexpr Kind kKinds[] = {Kind::RandomBytes, Kind::Truncated,  Kind::WrongSizes,
                                  Kind::HugeSizes,   Kind::ExtremeIds, Kind::BadDescriptorCounts};
const char* kindName(Kind kind);

// What the server serves: its routine ids, and one valid request (the
// message body after the header; no descriptors) that it answers, which
// ends each connection's packets so that all of them were taken first.
struct Target {
    MsgId first = 0;
    MsgId last = 0;
    MsgId pingId = 0;
    std::vector<uint8_t> pingBody;
};

// One write to the socket.
struct Packet {
    std::vector<uint8_t> bytes;
    std::vector<UniqueFd> fds;
    UniqueFd replyEnd; // where the answer comes when the packet carries a reply right
};

Packet make(Kind kind, uint32_t seed, uint32_t index, const Target& target);

// Sends `count` packets of `kind` to `service` over connections of its
// own (a new one every 50 packets, and whenever the server ended one),
// each ended by the ping, whose reply must come. "" when all went so,
// else what failed (with the seed and index to reproduce it).
std::string send(std::string_view service, Kind kind, uint32_t seed, uint32_t count, const Target& target);

} // namespace tessel::mach::malformed
