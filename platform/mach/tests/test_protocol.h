// The routines of mach_test_server, shared by it, its clients and the
// system tests.
#pragma once

#include "platform/mach/message.h"

namespace tessel::mach::testproto {

inline constexpr const char* kServiceName = "com.test.mach.server";
inline constexpr const char* kEntitlement = "com.corvex.test.allowed";

inline constexpr MsgId kFirst = 7000;
inline constexpr MsgId kEcho = 7000;       // value -> value + 1
inline constexpr MsgId kRegister = 7001;   // callback port, count -> `count` one-way callbacks
inline constexpr MsgId kWhoAmI = 7002;     // -> pid and pid version from the trailer
inline constexpr MsgId kEntitled = 7003;   // -> 0, or 13 without the entitlement
inline constexpr MsgId kStats = 7004;      // -> deaths, open descriptors, requests served
inline constexpr MsgId kHold = 7005;       // no reply: the server keeps the reply right
inline constexpr MsgId kLast = 7009;
inline constexpr MsgId kCallback = 7100;   // + index
inline constexpr KernReturn kNotEntitled = 13;

#pragma pack(push, 4)
struct EchoRequest {
    MessageHeader header;
    NDRRecord ndr;
    uint32_t value;
};
struct EchoReply {
    MessageHeader header;
    NDRRecord ndr;
    KernReturn retCode;
    uint32_t value;
};
struct RegisterRequest {
    MessageHeader header;
    MessageBody body;
    PortDescriptor callback;
    NDRRecord ndr;
    uint32_t count;
};
struct WhoAmIReply {
    MessageHeader header;
    NDRRecord ndr;
    KernReturn retCode;
    uint32_t pid;
    uint32_t pidVersion;
};
struct StatsReply {
    MessageHeader header;
    NDRRecord ndr;
    KernReturn retCode;
    uint32_t deaths;
    uint32_t openDescriptors;
    uint32_t served;
};
struct Callback {
    MessageHeader header;
    NDRRecord ndr;
    uint32_t index;
};
#pragma pack(pop)

} // namespace tessel::mach::testproto
