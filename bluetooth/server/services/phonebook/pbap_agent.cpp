/*
 * Opens a connection to the phone-book service for one call list, sends the list's kind and window
 * in an "Open" message, and then turns each size or entry request into a synchronous round trip
 * whose reply recent_call.h's functions decode. open() refuses an unknown kind before any
 * connection is made. The destructor is private, so an agent ends through shutdown() and not
 * through a caller's delete.
 */
#include "bluetooth/server/services/phonebook/pbap_agent.h"

#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");

namespace hw = tessel::hopwire;

} // namespace

const char* RecentCallsKindText(int32_t kind) {
    switch (kind) {
    case kRecentCallsIncoming:
        return "TelephonyIncoming";
    case kRecentCallsOutgoing:
        return "TelephonyOutgoing";
    case kRecentCallsMissed:
        return "TelephonyMissed";
    case kRecentCallsMissedUnread:
        return "TelephonyMissedUnread";
    case kRecentCallsAll:
        return "Telephony";
    case kRecentCallsLastOutgoing:
        return "Outgoing";
    default:
        return nullptr;
    }
}

PBAPAgent* PBAPAgent::open(int32_t kind, uint64_t offset, uint64_t count) {
    const char* text = RecentCallsKindText(kind);
    if (text == nullptr) {
        kLog.error("PBAP agent: no call list of kind %d", kind);
        return nullptr;
    }
    return new PBAPAgent(text, offset, count);
}

PBAPAgent::PBAPAgent(const char* kindText, uint64_t offset, uint64_t count)
    : connection_(tessel::dispatch::Queue::global(tessel::dispatch::QoS::Default), this, kPBAPServiceName) {
    connection_.resume();
    auto args = hw::Dictionary::make();
    args->setString("kArgType", kindText);
    args->setUInt64("kArgOffset", offset);
    args->setUInt64("kArgCount", count);
    connection_.sendMessage("Open", args);
}

int32_t PBAPAgent::getSize() {
    int32_t size = 0;
    // The handler writes to a local by reference, which holds only because the send does not
    // return before the reply is dealt with. If the handler does not run, the size stays 0.
    connection_.sendMessageSync("GetSize", nullptr, [&](const hw::Ref<hw::Object>& reply) { size = SizeFromReply(reply); });
    return size;
}

RecentCall PBAPAgent::getRecentCall(uint64_t index) {
    auto args = hw::Dictionary::make();
    args->setUInt64("kArgIndex", index);
    RecentCall call;
    connection_.sendMessageSync("GetRecentCall", args,
                                [&](const hw::Ref<hw::Object>& reply) { call = RecentCallFromReply(reply); });
    return call;
}

void PBAPAgent::shutdown() {
    // The connection holds this object as its delegate, so the delete waits for the cancel handler
    // instead of following the call.
    connection_.cancel([this] { delete this; });
}

void PBAPAgent::messageReceived(const char* name, const hw::Ref<hw::Object>&) {
    kLog.debug("PBAP agent: ignoring '%{public}s' from the service", name != nullptr ? name : "(none)");
}

} // namespace kelp
