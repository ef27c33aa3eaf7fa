/*
 * Answers the AVRCP requests of connected devices by passing them to an agent for the media
 * service and sending its results back through the stack. A stack callback copies its arguments,
 * posts work to the media queue and mostly returns before the answer exists; the agent's
 * completion then sends it under the request's transaction label. Each connected device has an
 * adapter, made once the connection is confirmed and deleted after it ends. Queued work finds the
 * adapter by address and is dropped when there is none. Sends made from the media queue take the
 * stack lock themselves.
 */
#include "bluetooth/server/services/avrcp_profile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <utility>
#include <vector>

#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/services/agents/avrcp_agent.h"
#include "bluetooth/stack/profiles/avrcp/avrcp.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.AVRCP");

// Passed to MapStackStatus with a failed connection's stack status.
constexpr int32_t kConnectionStatusBase = 20000;
// The AVRCP status codes the profile answers with itself.
constexpr uint8_t kStatusSuccess = kAVRCPStatusSuccess;
// Target features: category 1 (player and recorder), player application
// settings, browsing and multiple players, which the handlers serve; the
// platforms without media browsing would announce 0x0011, but this system
// is always the phone.
constexpr uint16_t kTargetFeatures = 0x00D1;
// Controller features: category 2 (the volume of a headset or speaker).
constexpr uint16_t kControllerFeatures = 0x0002;
// The notification events the media service can answer.
constexpr uint8_t kEventPlaybackStatus = 0x01;
constexpr uint8_t kEventTrackChanged = 0x02;
constexpr uint8_t kEventSettingsChanged = 0x08;
constexpr uint8_t kEventNowPlayingChanged = 0x09;
constexpr uint8_t kEventAvailablePlayersChanged = 0x0A;
constexpr uint8_t kEventAddressedPlayerChanged = 0x0B;
constexpr uint8_t kEventUidsChanged = 0x0C;
// Used twice: announced by tGetCapabilities and checked by tRegisterNotification. A new event also
// needs its own case in the switch there, because the default case registers for UID changes.
constexpr uint8_t kSupportedEvents[] = {kEventPlaybackStatus,          kEventTrackChanged,
                                        kEventSettingsChanged,         kEventNowPlayingChanged,
                                        kEventAvailablePlayersChanged, kEventAddressedPlayerChanged,
                                        kEventUidsChanged};
// Player application settings: repeat (2) and shuffle (3), values 1 to 3.
constexpr uint8_t kSettingRepeat = 2;
constexpr uint8_t kSettingShuffle = 3;
constexpr uint8_t kSettingIds[] = {kSettingRepeat, kSettingShuffle};
// Both settings share this list, so tListValues sends it for either of them.
constexpr uint8_t kSettingValues[] = {1, 2, 3};
// The largest browsing response written when the channel's MTU is unknown.
constexpr uint16_t kDefaultBrowseMtu = 512;
// Octets of each browsing packet that the AVCTP header takes; browseCapacity() subtracts them from
// the MTU.
constexpr uint16_t kAvctpHeader = 3;

std::string gMediaService = kAVRCPServiceName;

std::string addressText(const BdAddr& a) {
    // Six pairs of digits, five colons and the terminating null make 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
}

// Copies the six octets, so that queued work does not depend on the stack's pointer after the
// callback has returned.
BdAddr toAddress(const uint8_t* bytes) {
    BdAddr a{};
    std::memcpy(a.data(), bytes, a.size());
    return a;
}

// Uids travel least significant octet first, as the browsing items write
// them.
uint64_t readUid(const uint8_t* p) {
    uint64_t uid = 0;
    // Starts at the last octet, which is the most significant: 08 07 06 05 04 03 02 01 gives
    // 0x0102030405060708. The caller must supply eight octets, so the handlers refuse a null
    // pointer first.
    for (int i = 7; i >= 0; --i) uid = uid << 8 | p[i];
    return uid;
}

// Most significant octet first, unlike the uids; put32 builds on it, so 0x00012345 is appended as
// 00 01 23 45.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, uint16_t(v >> 16));
    put16(out, uint16_t(v));
}

// A browsing response: PDU, parameter length, then the parameters.
ZB_STATUS sendBrowsing(const BdAddr& address, uint8_t label, uint8_t pdu, const std::vector<uint8_t>& parameters) {
    std::vector<uint8_t> bytes;
    // These three octets of head are the "+ 3" in the capacity checks of the browsing handlers; a
    // longer head needs those checks changed too. A successful path change has five parameter
    // octets and is sent as 72 00 05, then the five.
    bytes.push_back(pdu);
    put16(bytes, uint16_t(parameters.size()));
    bytes.insert(bytes.end(), parameters.begin(), parameters.end());
    StackLockGuard lock;
    const ZB_STATUS status = ZB_AVRCP_SendBrowsingResponse(address.data(), label, bytes.data(), uint16_t(bytes.size()));
    if (status != ZB_OK)
        kLog.error("Failed to send AVRCP browsing response 0x%02x (status=%{bluetooth:ZB_STATUS}u)", pdu, status);
    return status;
}

// A control command's answer that carries only the AVRCP status: accepted
// on success, rejected with the status otherwise.
void sendStatusResponse(const BdAddr& address, uint8_t label, uint8_t pdu, uint8_t status) {
    // The status is the only parameter, hence the length of one before it. The frame points at
    // this array, which lives until the function returns.
    const uint8_t operands[8] = {0x00, 0x19, 0x58, pdu, 0x00, 0x00, 0x01, status};
    const ZB_AVRCP_FRAME frame{status == kStatusSuccess ? ZB_AVRCP_RSP_ACCEPTED : ZB_AVRCP_RSP_REJECTED,
                               ZB_AVRCP_SUBUNIT_PANEL, 0, ZB_AVRCP_OP_VENDOR_DEPENDENT, operands, 8};
    StackLockGuard lock;
    const ZB_STATUS s = ZB_AVRCP_SendMetaResponse(address.data(), label, &frame);
    if (s != ZB_OK) kLog.error("Failed to send AVRCP response 0x%02x (status=%{bluetooth:ZB_STATUS}u)", pdu, s);
}

// For agent calls that report only success or failure and so give no AVRCP status to pass on.
void sendInternalError(const BdAddr& address, uint8_t label, uint8_t pdu) {
    StackLockGuard lock;
    ZB_AVRCP_SendSimpleMetaResponse(address.data(), label, pdu, ZB_STATUS_INTERNAL_ERROR);
}

// The agent carries the label as an opaque pointer. Adding one keeps label 0 from becoming a null
// pointer, and contextLabel takes it off again: 0 travels as 1 and returns as 0.
void* labelContext(uint8_t label) { return reinterpret_cast<void*>(uintptr_t(label) + 1); }
uint8_t contextLabel(void* context) { return uint8_t(reinterpret_cast<uintptr_t>(context) - 1); }

// One connected device: its agent, the registrations waiting for a change
// and the texts of the last element attributes (a continuation reads them
// until the next answer). Lives on the media queue.
class DeviceAdapter final : public AVRCPAgentListener {
public:
    // The agent gets this adapter as its listener, so shutdown() has to come before the adapter is
    // deleted.
    DeviceAdapter(const BdAddr& address, Device* device)
        : address_(address), device_(device), agent_(AVRCPAgent::create(this, gMediaService)) {}
    ~DeviceAdapter() = default;
    // The agent ends itself once its connection is finalized.
    void shutdown() { agent_->shutdown(); }

    const BdAddr& address() const { return address_; }
    Device* device() const { return device_; }
    AVRCPAgent* agent() const { return agent_; }
    uint16_t browseCapacity() const {
        // Until a browsing channel is confirmed the MTU is 0 and the default applies, which gives
        // 512 - 3 = 509 octets. An MTU of 3 or less also takes the default, so the subtraction
        // below cannot wrap or give zero.
        const uint16_t mtu = browseMtu_ > kAvctpHeader ? browseMtu_ : kDefaultBrowseMtu;
        return uint16_t(mtu - kAvctpHeader);
    }
    void setBrowseMtu(uint16_t mtu) { browseMtu_ = mtu; }

    void command(int32_t id, bool callInProgress) {
        // Only Play is held back during a call; other commands go straight to the agent. Several
        // Play presses leave one flag set, so a single Play follows when the call ends.
        if (id == kAVRCPCommandPlay && callInProgress) {
            kLog.notice("Holding AVRCP Play command from %{private}s while a call is in progress",
                        addressText(address_).c_str());
            playPending_ = true;
            return;
        }
        agent_->sendCommand(address_.data(), id);
    }
    void callEnded() {
        if (!playPending_) return;
        // Cleared before sending, so that a second callEnded() does not send Play again.
        playPending_ = false;
        kLog.notice("An AVRCP Play command was pending for %s, sending to NowPlayingLink",
                    addressText(address_).c_str());
        agent_->sendCommand(address_.data(), kAVRCPCommandPlay);
    }

    // The element attributes kept for the answer (and its continuation).
    void answerElements(uint8_t label, const AVRCPElementAttributes& a, const std::vector<uint32_t>& wanted) {
        texts_.clear();
        entries_.clear();
        // The answer follows ascending ids, whatever order the peer asked in. An empty list means
        // all attributes; ids outside the range are passed over, and a repeated id is answered
        // once.
        for (uint32_t id = kAVRCPAttributeTitle; id <= kAVRCPAttributePlayingTime; ++id) {
            if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), id) == wanted.end()) continue;
            switch (id) {
            case kAVRCPAttributeTitle: texts_.push_back(a.title); break;
            case kAVRCPAttributeArtist: texts_.push_back(a.artist); break;
            case kAVRCPAttributeAlbum: texts_.push_back(a.album); break;
            // The queue index counts from zero and the track number from one, so index 2 is sent
            // as "3". Widening first keeps the addition from overflowing.
            case kAVRCPAttributeTrackNumber: texts_.push_back(std::to_string(int64_t(a.queueIndex) + 1)); break;
            case kAVRCPAttributeTrackCount: texts_.push_back(std::to_string(a.queueCount)); break;
            case kAVRCPAttributeGenre: texts_.push_back(a.genre); break;
            default: texts_.push_back(std::to_string(a.duration)); break;
            }
            entries_.push_back({id, kAVRCPCharsetUTF8, nullptr, 0});
        }
        // The pointers are taken in a second pass, when texts_ has stopped growing. An earlier
        // push_back could have moved the strings and left the entries pointing at freed memory.
        for (size_t i = 0; i < entries_.size(); ++i) {
            entries_[i].value = reinterpret_cast<const uint8_t*>(texts_[i].data());
            entries_[i].length = uint16_t(std::min<size_t>(texts_[i].size(), 0xFFFF));
        }
        StackLockGuard lock;
        const ZB_STATUS s = ZB_AVRCP_SendElementAttributesResponse(address_.data(), label, uint8_t(entries_.size()),
                                                                   entries_.data());
        // An overflow is not a failure here: the answer did not fit one packet, and the peer
        // fetches the rest through tRequestContinuing. texts_ and entries_ must therefore outlive
        // this call.
        if (s != ZB_OK && s != ZB_AVRCP_RESPONSE_PACKET_OVERFLOW)
            kLog.error("Failed to send AVRCP element attributes (status=%{bluetooth:ZB_STATUS}u)", s);
    }

    // ---- AVRCPAgentListener ----
    void playbackStatusChanged(int64_t state, bool changed, void* device, void* context) override {
        ZB_AVRCP_EVENT e{};
        e.id = kEventPlaybackStatus;
        e.value.byte = uint8_t(state);
        answer(e, changed, device, context);
    }
    void trackChanged(uint64_t uid, bool changed, void* device, void* context) override {
        ZB_AVRCP_EVENT e{};
        e.id = kEventTrackChanged;
        // Least significant octet first, the order readUid expects when the peer sends the uid
        // back: 42 becomes 2A followed by seven zeros.
        for (int i = 0; i < 8; ++i) e.value.track[i] = uint8_t(uid >> (8 * i));
        answer(e, changed, device, context);
    }
    void playerSettingsChanged(uint32_t repeat, uint32_t shuffle, bool changed, void* device, void* context) override {
        // The event only points at the pairs, so they are kept in a member. The count below is of
        // pairs, two, and not of octets, four.
        settingsPairs_[0] = kSettingRepeat;
        settingsPairs_[1] = uint8_t(repeat);
        settingsPairs_[2] = kSettingShuffle;
        settingsPairs_[3] = uint8_t(shuffle);
        ZB_AVRCP_EVENT e{};
        e.id = kEventSettingsChanged;
        e.value.settings.pairs = settingsPairs_;
        e.value.settings.count = 2;
        answer(e, changed, device, context);
    }
    // This event has no value to carry: the id alone tells the peer to fetch the list again.
    void nowPlayingContentChanged(bool changed, void* device, void* context) override {
        ZB_AVRCP_EVENT e{};
        e.id = kEventNowPlayingChanged;
        answer(e, changed, device, context);
    }
    void availablePlayersChanged(bool changed, void* device, void* context) override {
        ZB_AVRCP_EVENT e{};
        e.id = kEventAvailablePlayersChanged;
        answer(e, changed, device, context);
    }
    void addressedPlayerChanged(uint16_t playerId, uint16_t uidCounter, bool changed, void* device,
                                void* context) override {
        ZB_AVRCP_EVENT e{};
        e.id = kEventAddressedPlayerChanged;
        e.value.player.playerId = playerId;
        e.value.player.uidCounter = uidCounter;
        answer(e, changed, device, context);
    }
    void uidsChanged(uint16_t uidCounter, bool changed, void* device, void* context) override {
        ZB_AVRCP_EVENT e{};
        e.id = kEventUidsChanged;
        e.value.uidCounter = uidCounter;
        answer(e, changed, device, context);
    }

private:
    // `device` tells whose registration it is, and `context` holds the transaction label made by
    // labelContext.
    struct Registration {
        void* device;
        void* context;
    };

    // An interim answer records its registration (replacing the device's
    // earlier one) and answers it alone; a change answers every recorded
    // registration of the event and forgets them.
    void answer(const ZB_AVRCP_EVENT& event, bool changed, void* device, void* context) {
        std::vector<Registration>& list = registrations_[event.id];
        std::vector<uint8_t> labels;
        if (!changed) {
            // One registration per device and event: if label 3 is followed by label 5 for the
            // same event, a later change is answered under 5 alone.
            std::erase_if(list, [&](const Registration& r) { return r.device == device; });
            list.push_back({device, context});
            labels.push_back(contextLabel(context));
        } else {
            for (const Registration& r : list) labels.push_back(contextLabel(r.context));
            // A registration is good for one change; the peer has to register again to hear of the
            // next.
            list.clear();
        }
        // A change that nobody waits for ends here, without taking the stack lock.
        if (labels.empty()) return;
        StackLockGuard lock;
        for (uint8_t label : labels) {
            // The last argument separates the final answer to a change, 1, from the interim one,
            // 0.
            const ZB_STATUS s = ZB_AVRCP_SendNotificationResponse(address_.data(), label, &event, changed ? 1 : 0);
            if (s != ZB_OK)
                kLog.error("Failed to answer AVRCP notification %u (status=%{bluetooth:ZB_STATUS}u)", event.id, s);
        }
    }

    BdAddr address_;
    // Also handed to the agent as an opaque pointer, and compared in answer() to find a device's
    // earlier registration.
    Device* device_;
    AVRCPAgent* agent_;
    // Zero until stackBrowsingConnected reports a value.
    uint16_t browseMtu_ = 0;
    bool playPending_ = false;
    // Keyed by event id; a list is created empty the first time its event is answered.
    std::map<uint8_t, std::vector<Registration>> registrations_;
    uint8_t settingsPairs_[4] = {};
    // entries_ points into these strings, so the two are cleared and filled together in
    // answerElements().
    std::vector<std::string> texts_;
    std::vector<ZB_AVRCP_ELEMENT_ATTRIBUTE> entries_;
};

// The adapters by address; touched on the media queue only.
std::map<BdAddr, DeviceAdapter*> gAdapters;

DeviceAdapter* adapterFor(const BdAddr& address) {
    // Uses find() because operator[] would insert a null adapter for an unknown address, and the
    // loop in setCallInProgress would then call through it.
    auto it = gAdapters.find(address);
    return it != gAdapters.end() ? it->second : nullptr;
}

// Runs `work` on the media queue with the device's adapter, when it has one.
void withAdapter(const uint8_t* address, std::function<void(DeviceAdapter*)> work) {
    const BdAddr a = toAddress(address);
    GetMediaQueue()->async([a, work = std::move(work)] {
        // Looked up when the work runs and not when it is posted. If the device has disconnected
        // in between, the work is dropped and no answer is sent.
        if (DeviceAdapter* adapter = adapterFor(a)) work(adapter);
    });
}

std::vector<uint32_t> attributeIds(uint8_t count, const uint8_t* bytes) {
    std::vector<uint32_t> ids;
    // Each id takes four octets, most significant first, so 00 00 00 07 is 7. A null pointer gives
    // an empty list whatever the count says.
    for (uint8_t i = 0; bytes != nullptr && i < count; ++i)
        ids.push_back(uint32_t(bytes[4 * i]) << 24 | uint32_t(bytes[4 * i + 1]) << 16 | uint32_t(bytes[4 * i + 2]) << 8 |
                      bytes[4 * i + 3]);
    return ids;
}

// ---- Stack callbacks (stack thread, stack lock held) ----

void onConnectInd(const uint8_t* address) { AVRCPProfile::instance()->stackConnectIndication(address); }
void onDisconnectInd(const uint8_t* address, ZB_STATUS reason) {
    AVRCPProfile::instance()->stackDisconnected(address, int32_t(reason));
}
void onConnectCfm(const uint8_t* address, ZB_STATUS status) {
    AVRCPProfile::instance()->stackConnectConfirmed(address, int32_t(status));
}
void onBrowseConnectCfm(const uint8_t* address, ZB_STATUS status, uint16_t mtu) {
    AVRCPProfile::instance()->stackBrowsingConnected(address, int32_t(status), mtu);
}
// The order of the entries has to match the fields of the struct.
const ZB_AVRCP_CALLBACKS kCallbacks = {onConnectInd, onDisconnectInd, onConnectCfm, onBrowseConnectCfm};

// Lists the same ids as AVRCPMediaCommandForPassThrough. Keep the two in step: an id present only
// here would be accepted and then do nothing.
bool isKnownPassThrough(uint8_t id) {
    switch (id) {
    case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x46: case 0x48: case 0x49: case 0x4B: case 0x4C:
        return true;
    default:
        return false;
    }
}

ZB_STATUS tPassThrough(ZB_ADDR address, uint8_t label, uint8_t operation) {
    // The top bit marks the release of a key and is masked off, so a press and its release get the
    // same answer. 0x44 and 0xC4 are both accepted, but only the press yields a command.
    const bool known = isKnownPassThrough(operation & 0x7F);
    const ZB_STATUS s = ZB_AVRCP_SendPassThroughResponse(
        address, label, operation, known ? ZB_AVRCP_RSP_ACCEPTED : ZB_AVRCP_RSP_NOT_IMPLEMENTED);
    const int32_t command = AVRCPMediaCommandForPassThrough(operation);
    if (command != 0) {
        withAdapter(address, [command](DeviceAdapter* adapter) {
            // The call state is read on the media queue, where setCallInProgress also writes it.
            adapter->command(command, AVRCPProfile::instance()->callInProgress());
        });
    }
    return s;
}

// Answered at once from constants, with no need of an adapter or the media service.
ZB_STATUS tGetCapabilities(ZB_ADDR address, uint8_t label, uint8_t capability) {
    static const uint32_t kCompanies[] = {ZB_AVRCP_COMPANY_ID};
    if (capability == 2) return ZB_AVRCP_SendCompanyIDsResponse(address, label, 1, kCompanies);
    if (capability == 3)
        return ZB_AVRCP_SendEventsSupportedResponse(address, label, sizeof kSupportedEvents, kSupportedEvents);
    return ZB_AVRCP_RESPONSE_INVALID_PARAMETER;
}

ZB_STATUS tListAttributes(ZB_ADDR address, uint8_t label) {
    return ZB_AVRCP_SendListAttributesResponse(address, label, sizeof kSettingIds, kSettingIds);
}

ZB_STATUS tListValues(ZB_ADDR address, uint8_t label, uint8_t attribute) {
    if (attribute != kSettingRepeat && attribute != kSettingShuffle) return ZB_AVRCP_RESPONSE_INVALID_PARAMETER;
    return ZB_AVRCP_SendListValuesResponse(address, label, sizeof kSettingValues, kSettingValues);
}

ZB_STATUS tGetCurrentValues(ZB_ADDR address, uint8_t label, uint8_t count, const uint8_t* attributes) {
    std::vector<uint8_t> wanted;
    for (uint8_t i = 0; attributes != nullptr && i < count; ++i) {
        // One unsupported attribute refuses the whole request, so the completion below only has to
        // choose between repeat and shuffle.
        if (attributes[i] != kSettingRepeat && attributes[i] != kSettingShuffle)
            return ZB_AVRCP_RESPONSE_INVALID_PARAMETER;
        wanted.push_back(attributes[i]);
    }
    if (wanted.empty()) return ZB_AVRCP_RESPONSE_INVALID_PARAMETER;
    withAdapter(address, [label, wanted](DeviceAdapter* adapter) {
        // The completion captures the address and not the adapter, which may have been deleted by
        // the time the service answers. The handlers below do the same.
        const BdAddr a = adapter->address();
        adapter->agent()->getSettings([a, label, wanted](bool success, uint32_t repeat, uint32_t shuffle) {
            if (!success) return sendInternalError(a, label, 0x13);
            std::vector<uint8_t> pairs;
            // Pairs follow the order of the request: asked for 3 and then 2, with repeat 1 and
            // shuffle 2, the answer is 3, 2, 2, 1.
            for (uint8_t id : wanted) {
                pairs.push_back(id);
                pairs.push_back(uint8_t(id == kSettingRepeat ? repeat : shuffle));
            }
            StackLockGuard lock;
            ZB_AVRCP_SendCurrentValuesResponse(a.data(), label, uint8_t(wanted.size()), pairs.data());
        });
    });
    // Returned before anything has been sent: the answer goes out later, from the agent's
    // completion.
    return ZB_OK;
}

ZB_STATUS tSetValues(ZB_ADDR address, uint8_t label, uint8_t count, const uint8_t* pairs) {
    // A setting the peer did not name is passed to the agent as 0, which lies outside the
    // announced values 1 to 3.
    uint32_t repeat = 0, shuffle = 0;
    for (uint8_t i = 0; pairs != nullptr && i < count; ++i) {
        const uint8_t id = pairs[2 * i], value = pairs[2 * i + 1];
        if (id == kSettingRepeat) {
            repeat = value;
        } else if (id == kSettingShuffle) {
            shuffle = value;
        } else {
            // Returned before any work is queued, so a list with one unknown id changes neither
            // setting.
            return ZB_AVRCP_RESPONSE_INVALID_PARAMETER;
        }
    }
    withAdapter(address, [repeat, shuffle](DeviceAdapter* adapter) { adapter->agent()->setSettings(repeat, shuffle); });
    // The answer does not wait for the media service; it confirms that the request was taken, not
    // that the settings have changed.
    return ZB_AVRCP_SendSimpleMetaResponse(address, label, 0x14, ZB_OK);
}

ZB_STATUS tGetElementAttributes(ZB_ADDR address, uint8_t label, const uint8_t*, uint8_t count,
                                const uint32_t* attributes) {
    std::vector<uint32_t> wanted;
    for (uint8_t i = 0; attributes != nullptr && i < count; ++i) wanted.push_back(attributes[i]);
    withAdapter(address, [label, wanted](DeviceAdapter* adapter) {
        const BdAddr a = adapter->address();
        // Unlike the other completions, this one needs a live adapter, because the texts must stay
        // available for a continuation.
        adapter->agent()->getElementAttributes([a, label, wanted](bool success, const AVRCPElementAttributes& values) {
            if (!success) return sendInternalError(a, label, 0x20);
            // The adapter may have gone while the service answered.
            if (DeviceAdapter* current = adapterFor(a)) current->answerElements(label, values, wanted);
        });
    });
    return ZB_OK;
}

ZB_STATUS tGetPlayStatus(ZB_ADDR address, uint8_t label) {
    withAdapter(address, [label](DeviceAdapter* adapter) {
        const BdAddr a = adapter->address();
        adapter->agent()->getPlayStatus([a, label](bool success, uint32_t duration, uint32_t position, int64_t state) {
            if (!success) return sendInternalError(a, label, 0x30);
            StackLockGuard lock;
            ZB_AVRCP_SendPlayStatusResponse(a.data(), label, duration, position, uint8_t(state));
        });
    });
    return ZB_OK;
}

ZB_STATUS tRegisterNotification(ZB_ADDR address, uint8_t label, uint8_t event, uint32_t) {
    if (std::find(std::begin(kSupportedEvents), std::end(kSupportedEvents), event) == std::end(kSupportedEvents))
        return ZB_AVRCP_RESPONSE_INVALID_PARAMETER;
    // No answer is sent from here. It goes out when the agent calls the listener with `changed`
    // false, and that same call records the registration.
    withAdapter(address, [label, event](DeviceAdapter* adapter) {
        AVRCPAgent* agent = adapter->agent();
        void* device = adapter->device();
        void* context = labelContext(label);
        // The check above lets only supported events through, so the default case stands for
        // kEventUidsChanged.
        switch (event) {
        case kEventPlaybackStatus: agent->registerForPlaybackStateChanges(device, context); break;
        case kEventTrackChanged: agent->registerForTrackChanges(device, context); break;
        case kEventSettingsChanged: agent->registerForSettingsChanges(device, context); break;
        case kEventNowPlayingChanged: agent->registerForNowPlayingContentChanges(device, context); break;
        case kEventAvailablePlayersChanged: agent->registerForAvailablePlayersChanges(device, context); break;
        case kEventAddressedPlayerChanged: agent->registerForAddressedPlayerChanges(device, context); break;
        default: agent->registerForUIDsChanges(device, context); break;
        }
    });
    return ZB_OK;
}

ZB_STATUS tSetAddressedPlayer(ZB_ADDR address, uint8_t label, uint16_t player) {
    withAdapter(address, [label, player](DeviceAdapter* adapter) {
        const BdAddr a = adapter->address();
        // The agent supplies an AVRCP status here, so success and refusal share one answer on the
        // control channel.
        adapter->agent()->setAddressedPlayer(player, [a, label](uint8_t status) { sendStatusResponse(a, label, 0x60, status); });
    });
    return ZB_OK;
}

ZB_STATUS tPlayItem(ZB_ADDR address, uint8_t label, uint8_t scope, const uint8_t* uidBytes, uint16_t uidCounter) {
    if (uidBytes == nullptr) return ZB_AVRCP_RESPONSE_INVALID_PARAMETER;
    // Decoded before posting, because the octets belong to the stack and the work may run after
    // this callback returns.
    const uint64_t uid = readUid(uidBytes);
    withAdapter(address, [label, scope, uid, uidCounter](DeviceAdapter* adapter) {
        const BdAddr a = adapter->address();
        adapter->agent()->playItem(scope, uid, uidCounter,
                                   [a, label](uint8_t status) { sendStatusResponse(a, label, 0x74, status); });
    });
    return ZB_OK;
}

// ---- Browsing (answered from the media queue) ----

ZB_STATUS tSetBrowsedPlayer(ZB_ADDR address, uint8_t label, uint16_t player) {
    withAdapter(address, [label, player](DeviceAdapter* adapter) {
        const BdAddr a = adapter->address();
        // Fixed when the request is taken up, so the completion can build its answer without
        // looking for the adapter.
        const uint16_t capacity = adapter->browseCapacity();
        adapter->agent()->setBrowsedPlayer(player, [a, label, capacity](uint8_t status, uint16_t uidCounter,
                                                                        uint32_t numItems,
                                                                        const std::vector<std::string>& folders) {
            // A failed request is answered with this single status octet; the other fields follow
            // only on success.
            std::vector<uint8_t> p{status};
            if (status == kStatusSuccess) {
                put16(p, uidCounter);
                put32(p, numItems);
                put16(p, kAVRCPCharsetUTF8);
                // An index and not a pointer, since the vector may move as it grows. The octet
                // written next counts the names and is raised as each one goes in.
                const size_t depthAt = p.size();
                p.push_back(0);
                // Folder names while the whole of each fits.
                for (const std::string& name : folders) {
                    const size_t length = std::min<size_t>(name.size(), 0xFFFF);
                    // Three octets are for the head that sendBrowsing adds and two for the name's
                    // length. Ten are in place before the first name, so "Music" needs 10 + 3 + 2
                    // + 5 = 20. The count is one octet, so the list also ends at 255 names.
                    if (p.size() + 3 + 2 + length > capacity || p[depthAt] == 0xFF) break;
                    put16(p, uint16_t(length));
                    p.insert(p.end(), name.begin(), name.begin() + long(length));
                    ++p[depthAt];
                }
            }
            sendBrowsing(a, label, 0x70, p);
        });
    });
    return ZB_OK;
}

ZB_STATUS tGetFolderItems(ZB_ADDR address, uint8_t label, uint8_t scope, uint32_t start, uint32_t end, uint8_t count,
                          const uint8_t* attributes) {
    // 0xFF is not taken as a number of ids; otherwise attributeIds would read 1020 octets. Like a
    // count of 0, it gives the agent an empty list.
    const std::vector<uint32_t> ids = attributeIds(count == 0xFF ? 0 : count, attributes);
    withAdapter(address, [label, scope, start, end, ids](DeviceAdapter* adapter) {
        const BdAddr a = adapter->address();
        const uint16_t capacity = adapter->browseCapacity();
        adapter->agent()->getFolderItems(scope, start, end, ids, [a, label, capacity](uint8_t status, uint16_t counter,
                                                                                      const AVRCPMediaItems& items) {
            std::vector<uint8_t> p{status};
            if (status == kStatusSuccess) {
                put16(p, counter);
                // Two octets are held for the count, which is known only after the loop.
                const size_t countAt = p.size();
                put16(p, 0);
                uint16_t written = 0;
                // Items while the whole of each fits the channel.
                for (const auto& item : items) {
                    const size_t used = p.size() + 3;
                    const uint16_t size = item->encodedSize();
                    // Stops at the first item that does not fit, even if a later one would, so the
                    // peer gets an unbroken run from the start. With five octets written and three
                    // for the head, a 31-octet item needs a capacity of 39.
                    if (used + size > capacity) break;
                    const size_t at = p.size();
                    // The item is encoded directly into the vector: it grows by the expected size
                    // and is then cut to what encode() wrote. An item that writes nothing ends the
                    // list uncounted.
                    p.resize(at + size);
                    const uint16_t n = item->encode(p.data() + at, size);
                    p.resize(at + n);
                    if (n == 0) break;
                    ++written;
                }
                p[countAt] = uint8_t(written >> 8);
                p[countAt + 1] = uint8_t(written);
            }
            sendBrowsing(a, label, 0x71, p);
        });
    });
    return ZB_OK;
}

ZB_STATUS tChangePath(ZB_ADDR address, uint8_t label, uint16_t uidCounter, uint8_t direction, const uint8_t* folder) {
    // The folder's octets are required in both directions, since the uid is read either way.
    if (folder == nullptr || direction > 1) return ZB_AVRCP_RESPONSE_INVALID_PARAMETER;
    const uint64_t uid = readUid(folder);
    withAdapter(address, [label, uidCounter, direction, uid](DeviceAdapter* adapter) {
        const BdAddr a = adapter->address();
        // The agent takes the direction as a flag, true for 0, which is the move up in AVRCP.
        adapter->agent()->changePath(uidCounter, direction == 0, uid, [a, label](uint8_t status, uint32_t numItems) {
            std::vector<uint8_t> p{status};
            if (status == kStatusSuccess) put32(p, numItems);
            sendBrowsing(a, label, 0x72, p);
        });
    });
    return ZB_OK;
}

ZB_STATUS tGetItemAttributes(ZB_ADDR address, uint8_t label, uint8_t scope, const uint8_t* uidBytes,
                             uint16_t uidCounter, uint8_t count, const uint8_t* attributes) {
    if (uidBytes == nullptr) return ZB_AVRCP_RESPONSE_INVALID_PARAMETER;
    const uint64_t uid = readUid(uidBytes);
    const std::vector<uint32_t> ids = attributeIds(count, attributes);
    withAdapter(address, [label, scope, uid, uidCounter, ids](DeviceAdapter* adapter) {
        const BdAddr a = adapter->address();
        const uint16_t capacity = adapter->browseCapacity();
        adapter->agent()->getItemAttributes(
            scope, uid, uidCounter, ids,
            [a, label, capacity](uint8_t status, const std::vector<AVRCPAttributeValue>& values) {
                std::vector<uint8_t> p{status};
                if (status == kStatusSuccess) {
                    const size_t countAt = p.size();
                    p.push_back(0);
                    for (const AVRCPAttributeValue& v : values) {
                        const size_t used = p.size() + 3;
                        // Whole values only, and at most 255, since the count is one octet. With
                        // status and count written, a 14-octet value needs 2 + 3 + 14 = 19.
                        if (used + v.encodedSize() > capacity || p[countAt] == 0xFF) break;
                        const size_t at = p.size();
                        p.resize(at + v.encodedSize());
                        p.resize(at + v.encode(p.data() + at, uint16_t(v.encodedSize())));
                        ++p[countAt];
                    }
                }
                sendBrowsing(a, label, 0x73, p);
            });
    });
    return ZB_OK;
}

ZB_STATUS tSearch(ZB_ADDR address, uint8_t label, uint16_t, uint16_t length, const uint8_t* text) {
    if (text == nullptr && length > 0) return ZB_AVRCP_RESPONSE_INVALID_PARAMETER;
    // Copied by length, as the text need not end in a null, and because the work may run after the
    // stack's buffer is gone.
    std::string query(reinterpret_cast<const char*>(text), length);
    withAdapter(address, [label, query](DeviceAdapter* adapter) {
        const BdAddr a = adapter->address();
        adapter->agent()->search(query, [a, label](uint8_t status, uint16_t counter, uint32_t numItems) {
            std::vector<uint8_t> p{status};
            if (status == kStatusSuccess) {
                put16(p, counter);
                put32(p, numItems);
            }
            sendBrowsing(a, label, 0x80, p);
        });
    });
    return ZB_OK;
}

ZB_STATUS tRequestContinuing(ZB_ADDR address, uint8_t label, uint8_t pdu, uint16_t, uint16_t) {
    const ZB_STATUS s = ZB_AVRCP_SendContinuingResponse(address, label, pdu, nullptr);
    // Overflow means that yet another part remains for the peer to request, so it is reported as
    // success.
    return s == ZB_AVRCP_RESPONSE_PACKET_OVERFLOW ? ZB_OK : s;
}

ZB_STATUS tAbortContinuing(ZB_ADDR address, uint8_t label, uint8_t) {
    ZB_AVRCP_META_RESPONSE r{};
    r.pdu = 0x41;
    return ZB_AVRCP_BuildMetaResponse(address, label, ZB_AVRCP_RSP_ACCEPTED, &r);
}

// Filled in by name from a zeroed struct, so a handler that is not assigned stays null and the
// order of the fields does not matter.
const ZB_AVRCP_TARGET_HANDLERS kHandlers = [] {
    ZB_AVRCP_TARGET_HANDLERS h{};
    h.getCapabilities = tGetCapabilities;
    h.listAttributes = tListAttributes;
    h.listValues = tListValues;
    h.getCurrentValues = tGetCurrentValues;
    h.setValues = tSetValues;
    h.getElementAttributes = tGetElementAttributes;
    h.getPlayStatus = tGetPlayStatus;
    h.registerNotification = tRegisterNotification;
    h.requestContinuing = tRequestContinuing;
    h.abortContinuing = tAbortContinuing;
    h.setAddressedPlayer = tSetAddressedPlayer;
    h.setBrowsedPlayer = tSetBrowsedPlayer;
    h.getFolderItems = tGetFolderItems;
    h.changePath = tChangePath;
    h.getItemAttributes = tGetItemAttributes;
    h.search = tSearch;
    h.playItem = tPlayItem;
    return h;
}();
const ZB_AVRCP_TARGET_CALLBACKS kTarget = {tPassThrough, nullptr, &kHandlers, nullptr};

// ---- Controller role (stack thread, stack lock held) ----

// The profile sends no command of its own yet: what ends here is a
// transaction that a peer's answer or a time-out closed.
void cResponse(ZB_ADDR address, uint8_t label, const ZB_AVRCP_FRAME* frame, ZB_STATUS status) {
    // No frame means that no answer came, and only that case is logged.
    if (frame == nullptr)
        kLog.info("AVRCP command %u to %{private}s ended without a response (status=%{bluetooth:ZB_STATUS}u)", label,
                  addressText(toAddress(address)).c_str(), status);
}
const ZB_AVRCP_CONTROLLER_CALLBACKS kController = {cResponse, nullptr, nullptr};

// Both records name the device and the profile's role for the peer's menus.
const ZB_SDPDB_ATTRIBUTE kRecordTexts[] = {{0x0100, ZB_DataElement_Text(ZB_DATAELEM_TEXT, "AVRCP Device")},
                                           {0x0101, ZB_DataElement_Text(ZB_DATAELEM_TEXT, "Remote Control Device")}};
// The 2 is the length of kRecordTexts and has to follow it when a text is added. The target and
// the controller record share this list.
const ZB_AVRCP_ATTRIBUTES kRecordAttributes = {kRecordTexts, 2};

} // namespace

// Most keys act on the press, and their release gives 0, which tPassThrough takes as nothing to
// do. Rewind and fast-forward last while the key is held, so both edges count: 0x48 is the press
// and 0xC8 the release.
int32_t AVRCPMediaCommandForPassThrough(uint8_t operation) {
    const bool released = (operation & 0x80) != 0;
    switch (operation & 0x7F) {
    case 0x41: return released ? 0 : kAVRCPCommandVolumeUp;
    case 0x42: return released ? 0 : kAVRCPCommandVolumeDown;
    case 0x43: return released ? 0 : kAVRCPCommandMute;
    case 0x44: return released ? 0 : kAVRCPCommandPlay;
    case 0x45: return released ? 0 : kAVRCPCommandStop;
    case 0x46: return released ? 0 : kAVRCPCommandPause;
    case 0x48: return released ? kAVRCPCommandRewindReleased : kAVRCPCommandRewindPressed;
    case 0x49: return released ? kAVRCPCommandFastForwardReleased : kAVRCPCommandFastForwardPressed;
    case 0x4B: return released ? 0 : kAVRCPCommandNext;
    case 0x4C: return released ? 0 : kAVRCPCommandPrevious;
    default: return 0;
    }
}

AVRCPProfile::AVRCPProfile() : Profile(kProfileKindAvrcpTarget) {}

AVRCPProfile* AVRCPProfile::instance() {
    // Never deleted, so stack callbacks and queued work can use it up to the end of the process.
    static AVRCPProfile* profile = new AVRCPProfile();
    return profile;
}

void AVRCPProfile::setCallInProgress(bool on) {
    // The flag and the adapters are used on the media queue, so the change is made there too. Only
    // the end of a call has more to do: it releases the Play commands held back.
    GetMediaQueue()->async([this, on] {
        callInProgress_ = on;
        if (on) return;
        for (auto& [address, adapter] : gAdapters) adapter->callEnded();
    });
}

bool AVRCPProfile::getAbsoluteVolume(Device*, float*) { return false; }

int32_t AVRCPProfile::sendAbsoluteVolume(Device*, float) {
    // The value is not sent, and the caller learns it from kNotReady.
    kLog.notice("AVRCP volume control is not available: absolute volume not sent");
    return kNotReady;
}

int32_t AVRCPProfile::registerWithStack() {
    // A stack restart frees AVRCP's context: it is made again each time.
    const ZB_STATUS init = ZB_AVRCP_Init(&kCallbacks);
    // A context that already exists counts as success, so registering a second time does not fail.
    if (init != ZB_OK && init != ZB_STATUS_ALREADY_REGISTERED) {
        kLog.error("Failed to initialise AVRCP (status=%{bluetooth:ZB_STATUS}u)", init);
        return 1;
    }
    const ZB_STATUS s = ZB_AVRCP_RegisterTarget(&kTarget, kTargetFeatures, nullptr, &kRecordAttributes);
    if (s != ZB_OK && s != ZB_STATUS_ALREADY_REGISTERED) {
        kLog.error("Failed to register the AVRCP target (status=%{bluetooth:ZB_STATUS}u)", s);
        return 1;
    }
    const ZB_STATUS c = ZB_AVRCP_RegisterController(&kController, kControllerFeatures, &kRecordAttributes);
    if (c != ZB_OK && c != ZB_STATUS_ALREADY_REGISTERED) {
        kLog.error("Failed to register the AVRCP controller (status=%{bluetooth:ZB_STATUS}u)", c);
        // Undoes the target, so that a failed registration does not leave one role without the
        // other.
        ZB_AVRCP_DeregisterTarget();
        return 1;
    }
    return 0;
}

int32_t AVRCPProfile::deregisterFromStack() {
    // The target first: AVCTP is released with the last of the two roles.
    const ZB_STATUS s = ZB_AVRCP_DeregisterTarget();
    // A role that is not registered, or a stack in the wrong state for it, leaves nothing to undo,
    // so deregistering twice succeeds.
    if (s != ZB_OK && s != ZB_STATUS_INVALID_STATE && s != ZB_STATUS_NOT_REGISTERED) {
        kLog.error("Failed to deregister the AVRCP target (status=%{bluetooth:ZB_STATUS}u)", s);
        return 1;
    }
    const ZB_STATUS c = ZB_AVRCP_DeregisterController();
    if (c != ZB_OK && c != ZB_STATUS_INVALID_STATE && c != ZB_STATUS_NOT_REGISTERED) {
        kLog.error("Failed to deregister the AVRCP controller (status=%{bluetooth:ZB_STATUS}u)", c);
        return 1;
    }
    return 0;
}

namespace {
std::mutex gWorkaroundLock;
std::function<void(bool)>& workaroundRegistration() {
    // Built on first use, so a caller that runs during static initialisation still finds a valid
    // function object.
    static std::function<void(bool)> registration;
    return registration;
}
void registerForWorkarounds(bool add) {
    std::function<void(bool)> registration;
    {
        std::lock_guard<std::mutex> guard(gWorkaroundLock);
        // Copied under the lock and called after it is released. The function may then call
        // setWorkaroundRegistration itself without blocking on a mutex its own thread holds.
        registration = workaroundRegistration();
    }
    if (registration) registration(add);
}
} // namespace

// Only stores the function; it runs at the next initialize() or cleanup(). It therefore has to be
// set before initialize() to be told of the start.
void AVRCPProfile::setWorkaroundRegistration(std::function<void(bool)> registration) {
    std::lock_guard<std::mutex> guard(gWorkaroundLock);
    workaroundRegistration() = std::move(registration);
}

int32_t AVRCPProfile::initialize() {
    registerForWorkarounds(true);
    return 0;
}

void AVRCPProfile::workaroundDeviceConnected(Device* device) {
    if (device == nullptr) return;
    kLog.notice("Device %{private}s needs the AVDTP start workaround", addressText(device->getAddress()).c_str());
}

void AVRCPProfile::workaroundDeviceDisconnected(Device* device) {
    if (device == nullptr) return;
    kLog.notice("Device %{private}s with the AVDTP start workaround is gone", addressText(device->getAddress()).c_str());
}

void AVRCPProfile::workaroundStartReceived(Device* device) {
    if (device == nullptr) return;
    // The address is copied now, so the queued work does not touch the device object.
    const BdAddr a = device->getAddress();
    GetMediaQueue()->async([this, a] {
        DeviceAdapter* adapter = adapterFor(a);
        if (adapter == nullptr) {
            kLog.notice("No AVRCP link to %{private}s: its AVDTP start is not forwarded as Play", addressText(a).c_str());
            return;
        }
        // Goes through command() like a key press, so during a call this Play is held until the
        // call ends.
        adapter->command(kAVRCPCommandPlay, callInProgress_);
    });
}

int32_t AVRCPProfile::cleanup() {
    // Counterpart of the call in initialize(): the same function is called with false.
    registerForWorkarounds(false);
    // Still connected links keep the context; the stack's end frees it.
    ZB_AVRCP_Terminate();
    return 0;
}

int32_t AVRCPProfile::disconnectDevice(Device* device) {
    if (device == nullptr) return 1;
    // Only asks the stack to disconnect. The adapter stays until stackDisconnected reports the end
    // of the link.
    const ZB_STATUS s = ZB_AVRCP_Disconnect(device->getAddress().data());
    if (s != ZB_OK) {
        kLog.error("Failed to disconnect AVRCP (status=%{bluetooth:ZB_STATUS}u)", s);
        return 1;
    }
    return 0;
}

void AVRCPProfile::stackConnectIndication(const uint8_t* address) {
    Device* device = DeviceManager::instance()->getDevice(toAddress(address), true);
    kLog.notice("AVRCP incoming connection attempt from device %{private}s", addressText(toAddress(address)).c_str());
    if (device == nullptr || !canAcceptIncoming(device)) {
        kLog.notice("Denying AVRCP connection attempt");
        // A refusal also has to be given to the stack, through the same call with zeros.
        ZB_AVRCP_Accept(address, 0, 0);
        return;
    }
    const ZB_STATUS s = ZB_AVRCP_Accept(address, 1, 1);
    if (s != ZB_OK) {
        kLog.error("Failed to accept AVRCP connection attempt (status=%{bluetooth:ZB_STATUS}u)", s);
        return;
    }
    // Reported only after the stack took the acceptance, so a failed accept leaves no connection
    // marked as started.
    connectionStarted(device, true);
}

void AVRCPProfile::stackConnectConfirmed(const uint8_t* address, int32_t status) {
    const BdAddr a = toAddress(address);
    Device* device = DeviceManager::instance()->getDevice(a, true);
    if (device == nullptr) return;
    // A failed attempt completes with the mapped error and makes no adapter.
    if (status != ZB_OK) {
        connectionCompleted(device, MapStackStatus(ZB_STATUS(status), kConnectionStatusBase));
        return;
    }
    connectionCompleted(device, 0);
    GetMediaQueue()->async([a, device] {
        // A repeated confirmation keeps the adapter that exists; replacing it would leak it and
        // lose its registrations and any held Play.
        if (adapterFor(a) != nullptr) return;
        gAdapters[a] = new DeviceAdapter(a, device);
    });
}

void AVRCPProfile::stackDisconnected(const uint8_t* address, int32_t reason) {
    const BdAddr a = toAddress(address);
    if (Device* device = DeviceManager::instance()->getDevice(a, false))
        disconnectionCompleted(device, false, reason);
    // Queued even when the device manager no longer knows the device, so the adapter goes in any
    // case.
    GetMediaQueue()->async([a] {
        DeviceAdapter* adapter = adapterFor(a);
        if (adapter == nullptr) return;
        // Taken out of the map first, so queued work that comes later finds no adapter. The agent
        // is shut down before the delete because it holds the adapter as its listener.
        gAdapters.erase(a);
        adapter->shutdown();
        delete adapter;
    });
}

void AVRCPProfile::stackBrowsingConnected(const uint8_t* address, int32_t status, uint16_t mtu) {
    // A failed browsing channel leaves the stored MTU as it was, and an adapter that never had one
    // keeps using the default.
    if (status != ZB_OK) return;
    withAdapter(address, [mtu](DeviceAdapter* adapter) { adapter->setBrowseMtu(mtu); });
}

} // namespace kelp
