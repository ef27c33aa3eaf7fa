// Helpers shared by the mach test suites.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/mach/internal.h"
#include "platform/mach/port.h"

namespace tessel::mach::testing {

// A simple message: header, NDR and one word, with room for any trailer.
struct WordMessage {
    MessageHeader header;
    NDRRecord ndr;
    uint32_t value;
    uint8_t trailer[kMaxTrailerSize];
};
inline constexpr MsgSize kWordSize = offsetof(WordMessage, trailer);

inline WordMessage wordMessage(PortName dest, Disposition d, MsgId id, uint32_t value, PortName reply = kPortNull,
                               Disposition rd = 0) {
    WordMessage m{};
    m.header.bits = msgBits(d, reply ? rd : 0);
    m.header.size = kWordSize;
    m.header.remotePort = dest;
    m.header.localPort = reply;
    m.header.id = id;
    m.ndr = kNDRRecord;
    m.value = value;
    return m;
}

inline KernReturn sendWord(PortName dest, MsgId id, uint32_t value, Disposition d = kMakeSend) {
    WordMessage m = wordMessage(dest, d, id, value);
    return msg(&m.header, kSendMsg | kSendTimeout, kWordSize, 0, kPortNull, 0);
}

// A message carrying one right, to `dest` (made from its receive right).
struct PortMessage {
    MessageHeader header;
    MessageBody body;
    PortDescriptor port;
};

inline PortMessage portMessage(PortName dest, PortName carried, Disposition d) {
    PortMessage m{};
    m.header.bits = msgBits(kMakeSend, 0) | kMsgBitsComplex;
    m.header.remotePort = dest;
    m.header.id = 500;
    m.body.descriptorCount = 1;
    m.port = {carried, 0, 0, uint8_t(d), kPortDescriptor};
    return m;
}

// Receives into a buffer big enough for any test message.
struct Received {
    std::vector<uint64_t> storage = std::vector<uint64_t>(32 * 1024);
    MessageHeader* header() { return reinterpret_cast<MessageHeader*>(storage.data()); }
    template <class T>
    T* as() { return reinterpret_cast<T*>(storage.data()); }
    AuditTrailer trailer() {
        AuditTrailer t{};
        std::memcpy(&t, reinterpret_cast<uint8_t*>(storage.data()) + header()->size, sizeof t);
        return t;
    }
};

inline KernReturn receive(PortName port, Received& r, MsgTimeout timeoutMs = 5000,
                          MsgOption extra = kRcvTrailerAudit) {
    return msg(r.header(), kRcvMsg | kRcvTimeout | extra, 0, MsgSize(r.storage.size() * 8), port, timeoutMs);
}

// A raw connection into a receive right of this process, for writing
// records by hand.
inline UniqueFd rawConnection(PortName port) {
    auto r = detail::receiverOf(port);
    if (!r) return {};
    UniqueFd receiving, sending;
    if (!detail::makeRightPair(&receiving, &sending)) return {};
    std::lock_guard<std::mutex> lock(r->mu);
    r->addConnectionLocked(std::move(receiving), 0);
    return sending;
}

// Whatever a test makes in the port space must be gone by its end: names
// and descriptors are counted around it. Receive rights from receiveRight()
// are destroyed first.
class SpaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        names_ = portNameCount();
        fds_ = detail::openDescriptorCount();
    }
    void TearDown() override {
        for (PortName n : owned_) portDestroy(n);
        EXPECT_EQ(portNameCount(), names_) << "names left behind";
        EXPECT_EQ(detail::openDescriptorCount(), fds_) << "descriptors left behind";
    }
    PortName receiveRight() {
        PortName n;
        EXPECT_EQ(portAllocate(kRightReceive, &n), kSuccess);
        owned_.push_back(n);
        return n;
    }
    std::vector<PortName> owned_;
    size_t names_ = 0, fds_ = 0;
};

inline PortType typeOf(PortName name) {
    PortType t = kPortTypeNone;
    portGetType(name, &t);
    return t;
}

} // namespace tessel::mach::testing
