/*
 * Serves the radio control and test requests that clients send over the general Hopwire service.
 * receive maps a message id to a handler and runs it only for clients with a non-zero access
 * level. A handler either calls the radio interface, which answers at once, or sends an HCI
 * command whose completion answers later on the stack thread. Requests of the second kind wait in
 * one process-wide table keyed by message id, and have to be there before the command is sent. The
 * radio and the HCI command table are also shared by all sessions, behind a mutex. Most failures
 * are only logged, and the client gets no reply.
 */
#include "bluetooth/server/clients/general_hopwire_session.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <span>

#include "bluetooth/server/apps/apps.h"
#include "bluetooth/server/clients/hopwire_registry.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Hopwire");

// Indexed by message id, so the order must follow the ids: entry 5 is the antenna diversity
// message that handlerFor maps from 5.
constexpr const char* kNames[] = {
    "SHGeneralMsgIdInvalidMin",
    "SHGeneralMsgIdCheckIn",
    "SHGeneralMsgIdCheckOut",
    "SHGeneralMsgIdFinalized",
    "SHGeneralMsgIdStateUpdated",
    "SHGeneralMsgIdAntennaDiversity",
    "SHGeneralMsgIdReadRSSI",
    "SHGeneralMsgIdReadCurrentAntenna",
    "SHGeneralMsgIdDelayedWake",
    "SHGeneralMsgIdChangeConnectionPacketType",
    "SHGeneralMsgIdReadTxPowerLevel",
    "SHGeneralMsgIdSetTxPowerCap",
    "SHGeneralMsgIdCountryCode",
    "SHGeneralMsgIdCellularTransmitState",
    "SHGeneralMsgIdReadFactoryCalTable",
    "SHGeneralMsgIdDisableTpc",
    "SHGeneralMsgIdNightglassSet",
    "SHGeneralMsgIdRxTest",
    "SHGeneralMsgIdTxTest",
    "SHGeneralMsgIdLeTestEnd",
    "SHGeneralMsgIdRxEnhancedTest",
    "SHGeneralMsgIdTxEnhancedTest",
    "SHGeneralMsgIdReadCountrySettingsTest",
    "SHGeneralMsgIdReadePAGPIOState",
    "SHGeneralMsgIdSetSARState",
    "SHGeneralMsgIdWiFi5GState",
    "SHGeneralMsgIdReadPowerCapState",
    "SHGeneralMsgIdSetCellularTransmitAntenna",
    "SHGeneralMsgIdSetBTAntenna",
    "SHGeneralMsgIdSetDiversityAntenna",
    "SHGeneralMsgIdInvalidDebug",
    "SHGeneralMsgIdInvalidMax",
};
// The highest id is itself a valid index, hence the plus one: 32 names for ids 0 to 31. This
// catches a missing or extra name, but not two names swapped.
static_assert(std::size(kNames) == kSHGeneralMsgIdInvalidMax + 1);

// The last field of the answer is a 16-bit number at offset 24, so it ends at byte 25.
constexpr size_t kAntennaDiversityResponse = 26;
// Room for the radio's answer to the country code and power cap requests.
constexpr size_t kAnswerCapacity = 32;

// Stands in while no radio is set, so handlers need no null test; its methods all report failure.
// It is never deleted, so it stays usable while static objects are being destroyed at exit.
GeneralRadio& unsupportedRadio() {
    static GeneralRadio* radio = new GeneralRadio();
    return *radio;
}

// Wraps the generic command sender so that ending a test has the same shape as the other table
// entries: a callback in, a status out.
ZB_STATUS realLeTestEnd(ZB_HCI_U16Callback callback) {
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_TEST_END, ZB_HCI_CB(callback));
}

// The entries are matched by position, so their order must be that of the fields of
// GeneralHciCommands.
const GeneralHciCommands kStackCommands = {
    ZB_HCI_AclConnectionFromAddr,  ZB_HCI_ReadTransmitPowerLevel, ZB_HCI_LeReceiverTest,
    ZB_HCI_LeTransmitterTest,      realLeTestEnd,                 ZB_HCI_LeEnhancedReceiverTest,
    ZB_HCI_LeEnhancedTransmitterTest,
};

// The mutex guards the two pointers only, not the objects they point to.
struct Globals {
    std::mutex mu;
    // Null means that no radio was set, and radio() then falls back to the unsupported one.
    GeneralRadio* radio = nullptr;
    const GeneralHciCommands* commands = &kStackCommands;
};
Globals& globals() {
    static Globals* g = new Globals();
    return *g;
}

// The lock is released on return, before the caller uses the radio. A radio passed to setRadio
// must therefore stay alive for as long as a handler may still be using it.
GeneralRadio& radio() {
    std::lock_guard<std::mutex> lock(globals().mu);
    return globals().radio != nullptr ? *globals().radio : unsupportedRadio();
}

// The returned table is used without the lock, so a replacement table must also outlive the
// handlers that fetched it. A handler fetches it once and keeps that table for its whole command.
const GeneralHciCommands& hci() {
    std::lock_guard<std::mutex> lock(globals().mu);
    return *globals().commands;
}

// Requests answered by an HCI command's completion, at most one per id:
// inserted on the clients' queues, taken on the stack thread.
struct PendingRequests {
    std::mutex mu;
    std::map<int32_t, hw::Ref<hw::Dictionary>> requests;

    void put(int32_t id, const hw::Ref<hw::Dictionary>& request) {
        // Declared before the lock so that it is destroyed after the unlock: if this was the last
        // reference to the replaced request, its cleanup runs outside the mutex.
        hw::Ref<hw::Dictionary> older;
        std::lock_guard<std::mutex> lock(mu);
        auto& slot = requests[id];
        older = std::move(slot); // a newer request replaces it unanswered
        slot = request;
    }
    // Finding and removing happen under one lock, so a request is handed out once, and a second
    // completion for the same id gets null and sends nothing.
    hw::Ref<hw::Dictionary> take(int32_t id) {
        std::lock_guard<std::mutex> lock(mu);
        auto it = requests.find(id);
        if (it == requests.end()) return nullptr;
        auto request = std::move(it->second);
        requests.erase(it);
        return request;
    }
    // Only `request` itself: a newer request of the id stays pending.
    void drop(int32_t id, const hw::Ref<hw::Dictionary>& request) {
        std::lock_guard<std::mutex> lock(mu);
        auto it = requests.find(id);
        // Say request A waits, B replaces it, and then sending A's command fails: dropping A finds
        // B in the slot and leaves it, so B can still be answered.
        if (it != requests.end() && it->second == request) requests.erase(it);
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mu);
        return requests.size();
    }
};
// One table for all sessions: a request from one client replaces a waiting request with the same
// id from another client.
PendingRequests& pendingGeneralRequests() {
    static PendingRequests* p = new PendingRequests();
    return *p;
}

// An integer argument of either signedness; 0 when absent or not an integer.
int64_t integerArg(const hw::Ref<hw::Dictionary>& args, const char* key) {
    // A missing argument dictionary counts as a missing value, so handlers can pass on what
    // argumentsOf returned without testing it.
    if (!args) return 0;
    auto value = args->get(key);
    if (auto i = prim::cast<hw::Int64>(value)) return i->value();
    if (auto u = prim::cast<hw::UInt64>(value)) return int64_t(u->value());
    return 0;
}

// False when the dictionary is missing; the test on args keeps hopwireGetBool from being called
// with null.
bool boolArg(const hw::Ref<hw::Dictionary>& args, const char* key) { return args && hopwireGetBool(args, key); }

hw::Ref<hw::Dictionary> argumentsOf(const hw::Ref<hw::Dictionary>& request) {
    return request->getDictionary(kSHMsgArgs);
}

// Replies on the connection the request came on, when it is still there.
void replyWith(const hw::Ref<hw::Dictionary>& request, std::initializer_list<std::pair<const char*, int64_t>> keys) {
    auto reply = request->createReply();
    auto connection = request->remoteConnection();
    // Without a reply object or a live connection the answer is dropped silently.
    if (!reply || !connection) return;
    for (const auto& [key, value] : keys) reply->setInt64(key, value);
    connection->send(reply);
}

void answerPending(int32_t id, std::initializer_list<std::pair<const char*, int64_t>> keys) {
    // Taking the request first means it leaves the table even when the reply can't be delivered.
    auto request = pendingGeneralRequests().take(id);
    if (request) replyWith(request, keys);
}

// Completions, on the stack thread.
void transmitPowerLevelDone(ZB_STATUS status, ZB_HCI_CONNECTION* connection, int32_t level) {
    // The connection is null when handleReadTxPowerLevel calls this itself after a failed lookup;
    // the client then sees handle 0 next to the error status.
    const int64_t handle = connection != nullptr ? ZB_HCI_HandleFromConnection(connection) : 0;
    answerPending(kSHGeneralMsgIdReadTxPowerLevel, {{"kSHMsgArgStatus", int64_t(status)},
                                                    {"kSHMsgArgConnHandle", handle},
                                                    {"kSHMsgArgTransmitPowerLevel", level}});
}
// The callback receives only a status and nothing that names the request, so the id is built into
// the function: each test command gets its own instance, which looks up its own slot.
template <uint16_t Id>
void testStatusDone(ZB_STATUS status) {
    answerPending(Id, {{"kSHMsgArgStatus", int64_t(status)}});
}
// The end of a test is the one test completion that also brings a result, the packet count.
void testEndDone(ZB_STATUS status, uint16_t packets) {
    answerPending(kSHGeneralMsgIdLeTestEnd,
                  {{"kSHMsgArgStatus", int64_t(status)}, {"kSHMsgArgNumberOfPackets", int64_t(packets)}});
}

// Holds the stack lock for a scope, so that it is released on an early return too, as in
// handleReadTxPowerLevel.
struct StackLock {
    StackLock() { ZB_StackLock_Acquire(); }
    ~StackLock() { ZB_StackLock_Release(); }
};

// One LE direct test command: pending under its id from before the send
// (a completion may run as soon as the lock is released), dropped again
// when its arguments are bad or the send fails.
template <typename Send>
void runTestCommand(uint16_t id, const hw::Ref<hw::Dictionary>& request, std::initializer_list<HopwireArg> args,
                    const char* errorText, const char* successText, Send send) {
    pendingGeneralRequests().put(id, request);
    // Unpacking writes through the pointers in args into the calling handler's local variables. An
    // empty list skips it, so a command without arguments works even if the request carries no
    // argument dictionary.
    if (args.size() != 0 && unpackHopwireArgs(request->get(kSHMsgArgs), true, args) != 0) {
        pendingGeneralRequests().drop(id, request);
        return;
    }
    ZB_STATUS status;
    {
        // The lock covers the send alone; the logging and the table clean-up below run without it.
        StackLock lock;
        // send reads the handler's variables by reference, so it must run after the unpacking
        // above has filled them.
        status = send();
    }
    if (status != 0) {
        kLog.error(errorText, int(status));
        // A command that failed to start is not expected to complete, so its request would
        // otherwise stay in the table until a newer one replaced it. The client gets no reply in
        // this case.
        pendingGeneralRequests().drop(id, request);
        return;
    }
    // Success here means only that the command was accepted; the reply is sent by the completion
    // callback.
    kLog.notice("%{public}s", successText);
}
} // namespace

// ---------------------------------------------------------------- Radio defaults

int32_t GeneralRadio::antennaDiversity(const AntennaDiversityArgs&, uint16_t* length, uint8_t*, bool) {
    // The zero length matters as much as the result: handleAntennaDiversity logs a failing result
    // but carries on, and it is the length below 2 that stops it from replying.
    if (length != nullptr) *length = 0;
    return 2;
}
// The output is left untouched, so callers must look at the result before using it. The other
// defaults that return values through pointers clear at most the length.
int32_t GeneralRadio::readRawRssi(const uint8_t*, int8_t*) { return 2; }
int32_t GeneralRadio::selectCountryCode(uint8_t, uint8_t, uint8_t, uint16_t* length, uint8_t*) {
    if (length != nullptr) *length = 0;
    return 2;
}
int32_t GeneralRadio::setCellularTransmitState(bool, bool) { return 2; }
int32_t GeneralRadio::readEpaGpioStatus(uint8_t*, uint8_t*, uint8_t*, bool) { return 2; }
int32_t GeneralRadio::setSarLocation(uint8_t, uint8_t) { return 2; }
int32_t GeneralRadio::forceWlan5G(bool, uint8_t, bool) { return 2; }
int32_t GeneralRadio::readWifi5GAntennaStatus(uint16_t, uint8_t*, uint8_t* length, bool) {
    if (length != nullptr) *length = 0;
    return 2;
}
int32_t GeneralRadio::setCellularTransmitAntenna(uint8_t, uint8_t, bool) { return 2; }
int32_t GeneralRadio::setAntennaPreference(uint16_t, uint8_t, uint8_t, uint8_t, uint8_t) { return 2; }

// ---------------------------------------------------------------- Session

void GeneralHopwireSession::registerWithListenerSet() {
    // The listener set calls this factory for connections to the general service. The pointer to
    // the new session is not kept here, and nothing in this function deletes it.
    HopwireListenerSet::instance()->setSessionFactory(
        HopwireListenerSet::kGeneralService,
        [](uint64_t id, const hw::ConnectionPtr& connection, tessel::dispatch::QueuePtr queue) {
            new GeneralHopwireSession(id, connection, std::move(queue));
        });
}

// The radio is not owned. Null brings back the fallback whose methods all report failure.
void GeneralHopwireSession::setRadio(GeneralRadio* radio) {
    std::lock_guard<std::mutex> lock(globals().mu);
    globals().radio = radio;
}

// Null restores the real stack commands. The table is not copied, and it applies to all sessions
// at once.
void GeneralHopwireSession::setHciCommandsForTesting(const GeneralHciCommands* commands) {
    std::lock_guard<std::mutex> lock(globals().mu);
    globals().commands = commands != nullptr ? commands : &kStackCommands;
}

// Counts the waiting requests of all sessions together, not those of one.
size_t GeneralHopwireSession::pendingRequestCount() { return pendingGeneralRequests().size(); }

GeneralHopwireSession::GeneralHopwireSession(uint64_t sessionId, const hw::ConnectionPtr& connection,
                                             tessel::dispatch::QueuePtr queue)
    : HopwireSession(sessionId, connection, std::move(queue)), internalBuild_(ZB_IsInternalBuild()) {
    // Runs last, after internalBuild_ has been set, since handleAntennaDiversity depends on that
    // flag.
    activate();
}

GeneralHopwireSession::~GeneralHopwireSession() { kLog.debug("Destroying Hopwire General Connection\n"); }

const char* GeneralHopwireSession::messageName(uint16_t id) {
    // The comparison includes the highest id because the table has an entry for it: 31 gives a
    // name, 32 gives the unknown text.
    return id <= kSHGeneralMsgIdInvalidMax ? kNames[id] : "SHGeneralMsgIdUnknown";
}

// Null means that the id is not served here, which receive logs as an error. That covers 0 to 4
// and everything from 30 upwards.
GeneralHopwireSession::Handler GeneralHopwireSession::handlerFor(uint16_t id) const {
    switch (id) {
    case 5: return &GeneralHopwireSession::handleAntennaDiversity;
    case 6: return &GeneralHopwireSession::handleReadRSSI;
    case 7:
    case 8:
    case 9:
    case 11:
    case 14:
    case 15:
    // These ids are known but have no effect. Mapping them to an empty handler keeps receive from
    // logging them as unknown.
    case 16: return &GeneralHopwireSession::ignoreMessage;
    case 10: return &GeneralHopwireSession::handleReadTxPowerLevel;
    case 12: return &GeneralHopwireSession::handleCountryCode;
    case 13: return &GeneralHopwireSession::handleCellularTransmitState;
    case 17: return &GeneralHopwireSession::handleRxTest;
    case 18: return &GeneralHopwireSession::handleTxTest;
    case 19: return &GeneralHopwireSession::handleLeTestEnd;
    case 20: return &GeneralHopwireSession::handleRxEnhancedTest;
    case 21: return &GeneralHopwireSession::handleTxEnhancedTest;
    case 22: return &GeneralHopwireSession::handleReadCountrySettingsTest;
    case 23: return &GeneralHopwireSession::handleReadePAGPIOState;
    case 24: return &GeneralHopwireSession::handleSetSARState;
    case 25: return &GeneralHopwireSession::handleWiFi5GState;
    case 26: return &GeneralHopwireSession::handleReadPowerCapState;
    case 27: return &GeneralHopwireSession::handleSetCellularTransmitAntenna;
    case 28: return &GeneralHopwireSession::handleSetBTAntenna;
    case 29: return &GeneralHopwireSession::handleSetDiversityAntenna;
    default: return nullptr;
    }
}

void GeneralHopwireSession::receive(const hw::Ref<hw::Dictionary>& message) {
    const int64_t value = message->getInt64(kSHMsgId);
    // Only the low 16 bits select the handler, while the error messages below print the value
    // before it was cut down.
    const uint16_t id = uint16_t(value & 0xFFFF);
    // The lookup comes before the access check, so an unknown id is logged for any client, and a
    // client without access is turned away without a reply.
    Handler handler = handlerFor(id);
    if (handler == nullptr) {
        kLog.error("Unknown SH MsgID %d", int(value));
        kLog.error("Unhandled Hopwire message: %u", unsigned(value));
        return;
    }
    kLog.debug("Received General Hopwire message \"%{public}s\" from session \"%{public}s\"", messageName(id),
               name().c_str());
    // Radio settings are for system and internal clients only.
    if (accessLevel() == 0) return;
    (this->*handler)(message);
}

void GeneralHopwireSession::handleAntennaDiversity(const hw::Ref<hw::Dictionary>& request) {
    // Other builds ignore the request without a log line or a reply.
    if (!internalBuild_) return;
    auto args = argumentsOf(request);
    // Every field below is read with integerArg, so an argument that is missing or not an integer
    // reaches the radio as 0.
    GeneralRadio::AntennaDiversityArgs a;
    a.action = uint8_t(integerArg(args, "kSHMsgArgAction"));
    a.connectionHandle = uint16_t(integerArg(args, "kSHMsgArgConnHandle"));
    a.enable = uint8_t(integerArg(args, "kSHMsgArgAntennaDiversityEnable"));
    a.diversityRssiThreshold = int8_t(integerArg(args, "kSHMsgArgDiversityRSSIThreshold"));
    a.rssiSwitchThreshold = int8_t(integerArg(args, "kSHMsgArgRssiSwitchThreshold"));
    a.switchDecisionDuration = uint16_t(integerArg(args, "kSHMsgArgSwitchDecisionDuration"));
    a.deepFadingTimeout = uint16_t(integerArg(args, "kSHMsgArgDeepFadingTimeout"));
    a.packetOnFavorite = uint8_t(integerArg(args, "kSHMsgArgPacketOnFavorite"));
    // The four RSSI readings are kept as raw bytes: -70 is stored as 186, and the log lines below
    // cast it back to print -70.
    a.rssiFav = uint8_t(integerArg(args, "kSHMsgArgRssiFav"));
    a.rssiBak = uint8_t(integerArg(args, "kSHMsgArgRssiBak"));
    a.instantRssiFav = uint8_t(integerArg(args, "kSHMsgArgInstantRssiFav"));
    a.instantRssiBak = uint8_t(integerArg(args, "kSHMsgArgInstantRssiBak"));
    kLog.debug("Args received : \n");
    kLog.debug("action : %u\n", unsigned(a.action));
    kLog.debug("connHandle : %u\n", unsigned(a.connectionHandle & 0xFF));
    kLog.debug("antennaDiversityEnable : %u\n", unsigned(a.enable));
    kLog.debug("diversityRSSITHreshold : %d\n", int(a.diversityRssiThreshold));
    kLog.debug("rssiSwitchThreshold : %d\n", int(a.rssiSwitchThreshold));
    kLog.debug("switchDecisionDuration : %u\n", unsigned(a.switchDecisionDuration & 0xFF));
    kLog.debug("deepFadingTimeout : %u\n", unsigned(a.deepFadingTimeout & 0xFF));
    kLog.debug("packetOnFavorite : %u\n", unsigned(a.packetOnFavorite));
    kLog.debug("rssiFav : %d\n", int(int8_t(a.rssiFav)));
    kLog.debug("rssiBak : %d\n", int(int8_t(a.rssiBak)));
    kLog.debug("instantRSSIFav : %d\n", int(int8_t(a.instantRssiFav)));
    kLog.debug("instantRSSIBak : %d\n", int(int8_t(a.instantRssiBak)));

    // Zeroed so that a short answer is still safe to decode in full: if the radio fills 10 bytes,
    // the fields from offset 10 on are reported as 0.
    uint8_t response[kAntennaDiversityResponse] = {};
    // Carries the room available into the call and the number of bytes written out of it.
    uint16_t length = sizeof response;
    const int32_t result = radio().antennaDiversity(a, &length, response, internalBuild_);
    // A failing result does not end the request. If the radio still delivered a usable answer, the
    // client receives it, with the status taken from the answer and not from this result.
    if (result != 0)
        kLog.notice("Response : %d", int(result));
    else
        kLog.debug("Response to BCM4350:antennaDiversity registered successfully\n");
    // The radio never reports more than it was given room for; a longer
    // count is not believed.
    if (length < 2 || length > sizeof response) return;
    std::string bytes;
    // The longest piece is two hex digits, a tab and the terminating NUL, four bytes in all.
    char hex[8];
    for (uint16_t i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%x\t", unsigned(response[i]));
        bytes += hex;
    }
    kLog.debug("%{public}s\n", bytes.c_str());
    auto u8 = [&](size_t at) { return int64_t(response[at]); };
    // The 16-bit fields are stored low byte first: bytes 34 12 (hex) read as 0x1234, which is
    // 4660.
    auto u16 = [&](size_t at) { return int64_t(response[at] | (uint16_t(response[at + 1]) << 8)); };
    // The offsets are fixed by the radio's answer. Bytes 0 to 2 are not passed on, and the last
    // field uses bytes 24 and 25, the end of the buffer.
    replyWith(request, {
                           {"kSHMsgArgStatus", u8(3)},
                           {"kSHMsgArgConnHandle", u16(4)},
                           {"kSHMsgArgCurrProposedAntenna", u8(6)},
                           {"kSHMsgArgRssiFav", u8(7)},
                           {"kSHMsgArgRssiBak", u8(8)},
                           {"kSHMsgArgInstantRssiFav", u8(9)},
                           {"kSHMsgArgInstantRssiBak", u8(10)},
                           {"kSHMsgArgLinkQualityA", u8(11)},
                           {"kSHMsgArgLinkQualityB", u8(12)},
                           {"kSHMsgArgAutoModeEnable", u8(13)},
                           {"kSHMsgArgCurrPowerCap", u8(14)},
                           {"kSHMsgArgCurrPowerControlIndex", u8(15)},
                           {"kSHMsgArgRxCounterOnActive", u16(16)},
                           {"kSHMsgArgAntennaSwap0to1Counter", u16(18)},
                           {"kSHMsgArgAntennaSwap1to0Counter", u16(20)},
                           {"kSHMsgArgDeepFadingCount", u16(22)},
                           {"kSHMsgArgAntCmp", u16(24)},
                       });
}

void GeneralHopwireSession::handleReadRSSI(const hw::Ref<hw::Dictionary>& request) {
    DeviceAddress address{};
    // A missing or malformed address ends the request here, before the radio is called, and the
    // client gets no reply.
    if (unpackHopwireArgs(request->get(kSHMsgArgs), true, {{"kSHMsgArgBTAddr", hopwireToAddress, &address}}) != 0) {
        kLog.error("Error parsing Hopwire Args");
        return;
    }
    int8_t rssi = 0;
    if (int32_t result = radio().readRawRssi(address.data(), &rssi); result != 0) {
        kLog.error("Unable to read RSSI : %{bluetooth:ZB_STATUS}u", unsigned(result));
        return;
    }
    // The reading is signed and is widened with its sign, so -60 arrives as -60.
    replyWith(request, {{"kSHMsgArgRawRSSI", int64_t(rssi)}});
}

void GeneralHopwireSession::handleReadTxPowerLevel(const hw::Ref<hw::Dictionary>& request) {
    // The request is stored before anything else because the completion may run as soon as the
    // stack lock is released. Each way out below must therefore remove it again or leave it for
    // the completion to take.
    pendingGeneralRequests().put(kSHGeneralMsgIdReadTxPowerLevel, request);
    int64_t type = 0;
    DeviceAddress address{};
    if (unpackHopwireArgs(request->get(kSHMsgArgs), true,
                          {{"kSHMsgArgTransmitPowerLevelType", hopwireToInteger, &type},
                           {"kSHMsgArgBTAddr", hopwireToAddress, &address}}) != 0) {
        pendingGeneralRequests().drop(kSHGeneralMsgIdReadTxPowerLevel, request);
        return;
    }
    // Fetched before the stack lock is taken, so this function does not wait for the mutex of the
    // globals while holding the stack.
    const GeneralHciCommands& commands = hci();
    ZB_STATUS status;
    {
        StackLock lock;
        // The lookup and the send share one hold of the stack lock, so the connection can't change
        // between the two.
        ZB_HCI_CONNECTION* connection = commands.aclConnectionFromAddress(address.data());
        if (connection == nullptr) {
            kLog.error("Error retrieving connection handle\n");
            // Calling the completion directly answers the client with the invalid handle status,
            // handle 0 and level 0. It also takes the request out of the table, which is why no
            // drop is needed, unlike on the other failure paths.
            transmitPowerLevelDone(ZB_STATUS(kGeneralInvalidHandle), nullptr, 0);
            return;
        }
        status = commands.readTransmitPowerLevel(transmitPowerLevelDone, connection, uint8_t(type));
    }
    if (status != 0) {
        kLog.error("Error in HCI_ReadTransmitPowerLevel : %d", int(status));
        // The completion is not expected after a failed send, so the waiting request is removed
        // here, unless a newer one has taken its place.
        pendingGeneralRequests().drop(kSHGeneralMsgIdReadTxPowerLevel, request);
        return;
    }
    kLog.notice("Response to Hopwire ReadTransmitPowerLevel registered successfully");
}

void GeneralHopwireSession::handleCountryCode(const hw::Ref<hw::Dictionary>& request) {
    auto args = argumentsOf(request);
    const uint8_t action = uint8_t(integerArg(args, "kSHMsgArgAction"));
    uint8_t code = 0;
    uint8_t leFlag = 0;
    // Only a selection carries a code; a query sends zeros.
    if (action != 0) {
        code = uint8_t(integerArg(args, "kSHMsgArgCountryCode"));
        leFlag = uint8_t(integerArg(args, "kSHMsgArgLeFlag"));
    }
    uint8_t response[kAnswerCapacity] = {};
    uint16_t length = 0;
    if (int32_t result = radio().selectCountryCode(action, code, leFlag, &length, response); result != 0) {
        kLog.error("Error in Country Code Action : %d", int(result));
        return;
    }
    // Both bytes read below must have been delivered. A shorter answer ends the request without a
    // reply, although the radio reported success.
    if (length < 2) return;
    // The status can be a constant 0 because a failing result has already returned above.
    replyWith(request, {{"kSHMsgArgStatus", 0},
                        {"kSHMsgArgCountryCode", int64_t(response[0])},
                        {"kSHMsgArgLeFlag", int64_t(response[1])}});
}

void GeneralHopwireSession::handleCellularTransmitState(const hw::Ref<hw::Dictionary>& request) {
    // A missing argument counts as false, so such a request switches the state off. The client
    // gets no reply whether or not the call works.
    const bool state = boolArg(argumentsOf(request), "kSHMsgArgCellularTransmitState");
    if (int32_t result = radio().setCellularTransmitState(state, true); result != 0)
        kLog.error("Unable to set Cellular Transmit State : %{bluetooth:ZB_STATUS}u", unsigned(result));
}

void GeneralHopwireSession::handleRxTest(const hw::Ref<hw::Dictionary>& request) {
    // runTestCommand fills this while unpacking, and the lambda reads it afterwards through its
    // reference capture. Both happen before this function returns, so a local variable is enough.
    int64_t channel = 0;
    const GeneralHciCommands& commands = hci();
    runTestCommand(kSHGeneralMsgIdRxTest, request, {{"kSHMsgArgRxChannel", hopwireToInteger, &channel}},
                   "Error in HCI_StartRxTest : %d", "Response to Hopwire HCI_StartRxTest registered successfully",
                   [&] { return commands.leReceiverTest(testStatusDone<kSHGeneralMsgIdRxTest>, uint8_t(channel)); });
}

void GeneralHopwireSession::handleTxTest(const hw::Ref<hw::Dictionary>& request) {
    // The three values follow the same path as the channel in handleRxTest: unpacked first, then
    // read by the lambda and narrowed to bytes.
    int64_t channel = 0, size = 0, payload = 0;
    const GeneralHciCommands& commands = hci();
    runTestCommand(kSHGeneralMsgIdTxTest, request,
                   {{"kSHMsgArgTxChannel", hopwireToInteger, &channel},
                    {"kSHMsgArgTestDataSize", hopwireToInteger, &size},
                    {"kSHMsgArgPacketPayload", hopwireToInteger, &payload}},
                   "Error in HCI_StartTxTest : %d", "Response to Hopwire HCI_StartTxTest registered successfully", [&] {
                       return commands.leTransmitterTest(testStatusDone<kSHGeneralMsgIdTxTest>, uint8_t(channel),
                                                         uint8_t(size), uint8_t(payload));
                   });
}

void GeneralHopwireSession::handleLeTestEnd(const hw::Ref<hw::Dictionary>& request) {
    const GeneralHciCommands& commands = hci();
    // The empty argument list makes runTestCommand skip unpacking. The reply comes from
    // testEndDone and carries the number of packets.
    runTestCommand(kSHGeneralMsgIdLeTestEnd, request, {}, "Error in HCI_LeTestEnd : %d",
                   "Response to Hopwire HCI_LeTestEnd registered successfully",
                   [&] { return commands.leTestEnd(testEndDone); });
}

void GeneralHopwireSession::handleRxEnhancedTest(const hw::Ref<hw::Dictionary>& request) {
    int64_t channel = 0, phy = 0, index = 0;
    const GeneralHciCommands& commands = hci();
    // The enhanced test waits under its own id, so it does not replace a plain receiver test that
    // is still unanswered.
    runTestCommand(kSHGeneralMsgIdRxEnhancedTest, request,
                   {{"kSHMsgArgRxChannel", hopwireToInteger, &channel},
                    {"kSHMsgArgRxPhy", hopwireToInteger, &phy},
                    {"kSHMsgArgRxModIndex", hopwireToInteger, &index}},
                   "Error in HCI_StartRxEnhancedTest : %d",
                   "Response to Hopwire HCI_StartRxEnhancedTest registered successfully", [&] {
                       return commands.leEnhancedReceiverTest(testStatusDone<kSHGeneralMsgIdRxEnhancedTest>,
                                                              uint8_t(channel), uint8_t(phy), uint8_t(index));
                   });
}

void GeneralHopwireSession::handleTxEnhancedTest(const hw::Ref<hw::Dictionary>& request) {
    int64_t channel = 0, size = 0, payload = 0, phy = 0;
    const GeneralHciCommands& commands = hci();
    // All four arguments are unpacked in one call, and if that fails the transmitter is not
    // started and the waiting request is dropped.
    runTestCommand(kSHGeneralMsgIdTxEnhancedTest, request,
                   {{"kSHMsgArgTxChannel", hopwireToInteger, &channel},
                    {"kSHMsgArgTestDataSize", hopwireToInteger, &size},
                    {"kSHMsgArgPacketPayload", hopwireToInteger, &payload},
                    {"kSHMsgArgTxPhy", hopwireToInteger, &phy}},
                   "Error in HCI_StartTxEnhancedTest : %d",
                   "Response to Hopwire HCI_StartTxEnhancedTest registered successfully", [&] {
                       return commands.leEnhancedTransmitterTest(testStatusDone<kSHGeneralMsgIdTxEnhancedTest>,
                                                                 uint8_t(channel), uint8_t(size), uint8_t(payload),
                                                                 uint8_t(phy));
                   });
}

void GeneralHopwireSession::handleReadCountrySettingsTest(const hw::Ref<hw::Dictionary>& request) {
    auto args = argumentsOf(request);
    // A missing argument dictionary or a missing code both lead to an empty string being looked
    // up, so the request is still answered.
    auto code = args ? hopwireGetString(args, "kSHMsgArgCountryCode") : nullptr;
    // These starting values are what the client sees for any setting that the lookup leaves
    // unchanged; note that the HDR flag starts at 1, not 0.
    uint8_t country = 0, leFlag = 0, hdrFlag = 1;
    CountryCodeManager::instance()->getCountrySettings(code ? code->value() : std::string(), &country, &leFlag,
                                                       &hdrFlag);
    // Sent straight from the settings lookup, without a radio call or an HCI command, so the
    // status is a constant 0.
    replyWith(request, {{"kSHMsgArgStatus", 0},
                        {"kSHMsgArgCountryCode", int64_t(country)},
                        {"kSHMsgArgLeFlag", int64_t(leFlag)},
                        {"kSHMsgArgHDRFlag", int64_t(hdrFlag)}});
}

void GeneralHopwireSession::handleReadePAGPIOState(const hw::Ref<hw::Dictionary>& request) {
    // The starting value 255 shows through to the client for any output that the radio leaves
    // unwritten while reporting success.
    uint8_t enabled = 255, gpio = 255, state = 255;
    if (int32_t result = radio().readEpaGpioStatus(&enabled, &gpio, &state, true); result != 0) {
        kLog.error("Error in read GPIO status : %d", int(result));
        return;
    }
    replyWith(request, {{"kSHMsgArgEpaGpioEnabled", int64_t(enabled)},
                        {"kSHMsgArgEpaGpioNum", int64_t(gpio)},
                        {"kSHMsgArgEpaGpioState", int64_t(state)}});
}

void GeneralHopwireSession::handleSetSARState(const hw::Ref<hw::Dictionary>& request) {
    const bool state = boolArg(argumentsOf(request), "kSHMsgArgSARHeadState");
    // Only the second argument follows the client's request, as 1 or 0; the first is fixed.
    // Failure is logged and not reported back.
    if (int32_t result = radio().setSarLocation(1, state ? 1 : 0); result != 0)
        kLog.error("Unable to set SAR state : %{bluetooth:ZB_STATUS}u", unsigned(result));
}

void GeneralHopwireSession::handleWiFi5GState(const hw::Ref<hw::Dictionary>& request) {
    const bool state = boolArg(argumentsOf(request), "kSHMsgArgWiFi5GState");
    // The client controls the on or off state alone; the other two arguments are constants of this
    // handler.
    if (int32_t result = radio().forceWlan5G(state, 15, true); result != 0)
        kLog.error("Unable to set WiFi 5G state : %{bluetooth:ZB_STATUS}u", unsigned(result));
}

void GeneralHopwireSession::handleReadPowerCapState(const hw::Ref<hw::Dictionary>& request) {
    const uint16_t handle = uint16_t(integerArg(argumentsOf(request), "kSHMsgArgConnHandle"));
    uint8_t response[kAnswerCapacity] = {};
    uint8_t length = 0;
    // Failure ends the request without a log line or a reply, which is also what happens while no
    // radio is set.
    if (radio().readWifi5GAntennaStatus(handle, response, &length, true) != 0) return;
    // The reply is built by hand because replyWith carries integers only and this answer is a
    // block of bytes.
    auto reply = request->createReply();
    auto connection = request->remoteConnection();
    if (!reply || !connection) return;
    // The reported length is capped at the buffer size: if the radio reports 40, the 32 bytes that
    // exist are sent.
    reply->setData("kSHMsgArgData", std::span<const uint8_t>(response, std::min<size_t>(length, sizeof response)));
    connection->send(reply);
}

void GeneralHopwireSession::handleSetCellularTransmitAntenna(const hw::Ref<hw::Dictionary>& request) {
    const uint8_t antenna = uint8_t(integerArg(argumentsOf(request), "kSHMsgArgCellularTransmitAntenna"));
    // There is no reply to this request; a missing antenna argument is sent to the radio as 0.
    if (radio().setCellularTransmitAntenna(1, antenna, true) != 0) kLog.error("Unable to write cellular antenna");
}

void GeneralHopwireSession::handleSetBTAntenna(const hw::Ref<hw::Dictionary>& request) {
    auto args = argumentsOf(request);
    const uint16_t handle = uint16_t(integerArg(args, "kSHMsgArgConnHandle"));
    const uint8_t antenna = uint8_t(integerArg(args, "kSHMsgArgCurrProposedAntenna"));
    // This and handleSetDiversityAntenna use the same radio call and differ in the fixed
    // arguments. Antenna 2 is sent here as 1, 2, 0, 0 after the handle.
    if (radio().setAntennaPreference(handle, 1, antenna, 0, 0) != 0)
        kLog.error("Failed to set diversity mode %d on handle %d", int(antenna), int(handle));
}

void GeneralHopwireSession::handleSetDiversityAntenna(const hw::Ref<hw::Dictionary>& request) {
    auto args = argumentsOf(request);
    const uint16_t handle = uint16_t(integerArg(args, "kSHMsgArgConnHandle"));
    const uint8_t antenna = uint8_t(integerArg(args, "kSHMsgArgCurrDiversityAntenna"));
    // The client's antenna goes into the fourth argument instead of the third: antenna 2 is sent
    // as 8, 1, 2, 0 after the handle.
    if (radio().setAntennaPreference(handle, 8, 1, antenna, 0) != 0)
        kLog.error("Failed to set BT diversity antenna to Ant%d on handle %d", int(antenna), int(handle));
}

// The message ends here without a reply, so a client must not wait for an answer to one of these
// ids.
void GeneralHopwireSession::ignoreMessage(const hw::Ref<hw::Dictionary>&) {}

} // namespace kelp
