/*
 * Simulates a Wi-Fi driver: typed get and set requests come in through interfaceControl, read or
 * change the state of an interface, and are answered as byte records at fixed offsets. Work that
 * takes time is put on a timer list by after() and done by advance(), which interfaceControl,
 * control and setRoamParams call first, so state is current before they look at it. Finished work
 * reaches the host as messages that emit() queues and takeEvents() hands over. Timers hold an
 * interface's name and often a generation number, which lets overtaken work recognise itself and
 * do nothing.
 */
#include "platform/wifidriver/driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>
#include <cerrno>
#include <climits>

#include "platform/deviceports/serialized_text.h"
#include "platform/primlib/values.h"
#include "platform/wifidriver/air.h"
#include "platform/wifidriver/protocol.h"

namespace tessel::wifidriver {

using proto::getU16;
using proto::getU32;
using proto::putBytes;
using proto::putU16;
using proto::putU32;

namespace {

constexpr uint32_t kScanRecordSize = 152;
// The size follows from the layout startScan reads: the SSID list begins at 1620 and holds up to
// 16 entries of 56 bytes, and 1620 + 16 * 56 = 2516. The count checks there and this size together
// keep its reads inside the buffer.
constexpr uint32_t kScanRequestSize = 2516;
constexpr uint32_t kAssocRecordSize = 468;
constexpr uint32_t kHostedRecordSize = 488;

// Link reports: the payload of event 39, its roam cache from offset 112 on
// (16 bytes an entry, as many as fit).
constexpr size_t kLinkReportSize = 160;
constexpr size_t kRoamCacheOffset = 112;
// (160 - 112) / 16 = 3 entries. roamScan cuts its candidates to this number, which is what lets
// linkReport write the cache without a bounds check of its own.
constexpr size_t kRoamCacheEntries = (kLinkReportSize - kRoamCacheOffset) / 16;
// Traffic of an associated interface, frames a second each way, and the
// retries a frame gets before it counts as failed.
constexpr uint32_t kFramesPerSecond = 50;
// Turns failed frames into retries: 5 failed frames are reported as 5 * 7 = 35 retries.
constexpr uint32_t kRetryLimit = 7;
// Roaming: the firmware scans for the network's other access points while
// the signal is at or below the trigger, at most this often (seconds), and
// takes a candidate this many dB better than the current access point.
constexpr int kRoamTrigger = -70;
constexpr double kRoamScanInterval = 5;
// Used by the roam that setRoamParams starts. From an access point at -72 a candidate at -67 is
// taken, one at -68 is not.
constexpr int kRoamDelta = 5;

// Types answered through the value word of the request instead of the buffer. get() asks this
// before its switch, so a type listed here never reaches a case of that switch.
bool isIntegerGet(uint32_t t) {
    static const uint32_t list[] = {5,  8,  13, 15, 18, 21, 26, 28, 31, 33,  34,  35,  36,  41,  45,  50,  52,  55,
                                    57, 58, 59, 60, 63, 64, 70, 102, 104, 256, 258, 259, 261, 67, 68, 71, 72, 82,
                                    91, 265};
    return std::find(std::begin(list), std::end(list), t) != std::end(list);
}
// Differs from the list for gets: a type may be settable as an integer and be read back another
// way, or not at all. set() asks this first, so a listed type is stored without reaching its
// switch.
bool isIntegerSet(uint32_t t) {
    static const uint32_t list[] = {5,  8,  14, 18, 26, 28, 31, 33, 34, 35,  36,  41,  52,  55,  56,  57,  58, 59,
                                    60, 63, 64, 67, 68, 70, 71, 72, 82, 91, 102, 104, 256, 258, 261, 264, 265};
    return std::find(std::begin(list), std::end(list), t) != std::end(list);
}
// Structured sets the simulation takes without acting on them.
bool isAcceptedSet(uint32_t t) {
    // Looked up after the switch in set(), so a type that has its own case there, such as 2 or
    // 117, is decided by that case. For a few of the listed types set() still keeps a counter or a
    // value.
    static const uint32_t list[] = {1,   3,   6,   7,   9,   29,  32,  37,  39,  47,  51,  61,  62,  65,
                                    66,  69,  80,  81,  84,  85,  86,  107, 117, 120, 162, 164, 205,
                                    217, 219, 220, 223, 239, 241, 245, 253, 255, 260};
    return std::find(std::begin(list), std::end(list), t) != std::end(list);
}
// Gets answered with the caller's record unchanged (nothing to report).
bool isQuietGet(uint32_t t) {
    // Looked up last in get(). For a type that also has a case in the switch, such as 117, the
    // case wins and this entry has no say.
    static const uint32_t list[] = {40,  65,  69,  73,  83,  85,  117, 120, 134, 155, 162, 164,
                                    203, 205, 217, 223, 249, 255, 257, 260, 267, 53,  61,  62,  80,  81, 84};
    return std::find(std::begin(list), std::end(list), t) != std::end(list);
}

std::string nameOf(const Request& r) {
    // The name field may be filled to its last byte with no NUL, so the length is bounded by the
    // field size.
    return std::string(r.interfaceName, strnlen(r.interfaceName, sizeof r.interfaceName));
}

} // namespace

Driver::Driver(Environment env) : env_(std::move(env)) {
    for (const auto& c : env_.interfaces) {
        Interface i;
        i.config = c;
        // One power word per chain, all starting alike. An interface configured with zero chains
        // gets an empty vector, and powered() is then false for it whatever is set later.
        i.power.assign(c.chains, c.powered ? 1 : 0);
        interfaces_.push_back(std::move(i));
    }
}

// Searches the interfaces that belong to one radio: those made by set 94 and the hosted network's.
// The pointer leads into the interface's own storage, so it is void once a virtual interface is
// added or removed or hosting stops.
const Driver::VirtualInterface* Driver::findVirtual(const Interface& i, std::string_view name) {
    for (const auto& v : i.virtuals)
        if (v.name == name) return &v;
    if (i.hostedInterface && i.hostedInterface->name == name) return &*i.hostedInterface;
    return nullptr;
}

// Resolves a name to the radio that owns it. For a virtual name the parent is returned and
// *isVirtual is set, so requests on a virtual interface act on the parent's state unless the
// handler looks at the flag. An unknown name gives null with the flag false.
Driver::Interface* Driver::find(std::string_view name, bool* isVirtual) {
    if (isVirtual) *isVirtual = false;
    for (auto& i : interfaces_) {
        if (i.config.name == name) return &i;
        if (findVirtual(i, name)) {
            if (isVirtual) *isVirtual = true;
            return &i;
        }
    }
    return nullptr;
}

// The hosted network's access point interface comes up with it, as a
// driver makes one for a soft AP: "ap1", or the next free "apN" when
// another radio hosts too.
void Driver::startHostedInterface(Interface& i) {
    // Hosting may be started again while it runs; the interface then keeps its name and address.
    if (i.hostedInterface) return;
    VirtualInterface v;
    // The search covers the names of every radio, not just this one. If another radio already
    // holds ap1, the loop goes on to ap2. The new interface is stored after the loop, so it can't
    // collide with itself.
    for (int n = 1;; ++n) {
        v.name = "ap" + std::to_string(n);
        if (!find(v.name)) break;
    }
    v.mac = i.config.mac;
    // Sets the locally administered bit of the address. The next line changes byte 4, while set 94
    // changes byte 5, so the two kinds of derived address differ from each other as well as from
    // the radio's own.
    v.mac[0] |= 0x02;
    v.mac[4] ^= 0x80;
    i.hostedInterface = v;
}

void Driver::stopHosting(Interface& i) {
    i.hostedRunning = false;
    i.hostedInterface.reset();
}

// The radio counts as on when at least one chain has the power word 1. Words of 0 on the other
// chains don't matter, and a word other than 1 doesn't count as on.
bool Driver::powered(const Interface& i) const {
    return std::find(i.power.begin(), i.power.end(), 1u) != i.power.end();
}

std::vector<std::string> Driver::associatedInterfaces() const {
    std::vector<std::string> out;
    for (const auto& i : interfaces_)
        if (i.associated) out.push_back(i.config.name);
    return out;
}

std::vector<InterfaceAddress> Driver::interfaceAddresses() const {
    std::vector<InterfaceAddress> out;
    auto add = [&](const std::string& name, const MacAddress& mac) {
        // Each name is listed twice, once per family value, both times with the same link address.
        for (int family : {18, 2}) {
            InterfaceAddress a;
            a.name = name;
            a.family = family;
            std::memcpy(a.linkAddress, mac.data(), 6);
            out.push_back(a);
        }
    };
    for (const auto& i : interfaces_) {
        add(i.config.name, i.config.mac);
        for (const auto& v : i.virtuals) add(v.name, v.mac);
        if (i.hostedInterface) add(i.hostedInterface->name, i.hostedInterface->mac);
    }
    return out;
}

// A virtual interface reports the media of its parent, since it has no type of its own. When no
// interface has the name, *media is left as it was and the error is returned.
int Driver::mediaStatus(std::string_view name, uint32_t* media) const {
    for (const auto& i : interfaces_) {
        if (i.config.name != name && !findVirtual(i, name)) continue;
        switch (i.config.type) {
        case InterfaceType::IEEE80211: *media = kMediaIEEE80211; break;
        case InterfaceType::Ethernet: *media = kMediaEthernet; break;
        case InterfaceType::Loopback: *media = 0; break;
        }
        return 0;
    }
    return kErrNoDevice;
}

// Unlike the media status, the address of a virtual interface is its own and not the parent's.
int Driver::linkAddress(std::string_view name, MacAddress* mac) const {
    for (const auto& i : interfaces_) {
        if (i.config.name == name) {
            *mac = i.config.mac;
            return 0;
        }
        if (const auto* v = findVirtual(i, name)) {
            *mac = v->mac;
            return 0;
        }
    }
    return kErrNoDevice;
}

int32_t Driver::interfaceControl(uint32_t command, Request& r, std::vector<Bytes>& seg, double now) {
    // Runs what has fallen due first, so that a request sees, for example, the finished scan or
    // the completed join of a moment that has already passed.
    advance(now);
    // get() and set() take seg[0] without asking, so there has to be one. The empty buffer added
    // here then fails the size checks of the handlers that need room.
    if (seg.empty()) seg.emplace_back();
    for (auto& f : failures_) {
        // Failures ordered by the fail command are used up before the interface is looked up, so
        // they hit requests for unknown names too. One without a request type matches any type. A
        // spent entry stays in the list with count 0 and is skipped, and the first match wins.
        if (f.count == 0 || (f.request && *f.request != r.type)) continue;
        --f.count;
        return f.code;
    }
    bool isVirtual = false;
    Interface* i = find(nameOf(r), &isVirtual);
    if (!i) return kErrNoDevice;
    // Only 802.11 interfaces answer 802.11 requests.
    if (i->config.type != InterfaceType::IEEE80211) return kErrNotSupported;
    if (command == kGetCommand) return get(*i, isVirtual, r, seg, now);
    if (command == kSetCommand) return set(*i, isVirtual, r, seg, now);
    return kErrInvalid;
}

// One get being answered: what every group of answers reads.
struct Driver::GetCall {
    Interface& i;
    bool isVirtual;
    Request& r;
    std::vector<Bytes>& seg;
    // Refers to seg[0]. A handler may resize a segment, but adding to or removing from seg itself
    // would leave this reference dangling.
    Bytes& b;
    // Null while the interface is not associated; handlers use that to choose between the
    // network's values and the interface's own.
    const AccessPoint* ap;
    double now;
    // Has to hold for the highest byte a handler touches before it writes at its fixed offsets, as
    // those writes rely on this check.
    bool need(size_t n) const { return b.size() >= n; }
};

// Sends a request to the group of handlers for its type. Integer types come first, then the
// switch, then the peer-link data of 120, then the quiet types. What none of them knows is
// answered as not supported.
int32_t Driver::get(Interface& i, bool isVirtual, Request& r, std::vector<Bytes>& seg, double now) {
    const AccessPoint* ap = i.associated ? &env_.accessPoints[*i.associated] : nullptr;
    GetCall c{i, isVirtual, r, seg, seg[0], ap, now};
    if (isIntegerGet(r.type)) return getInteger(c);
    switch (r.type) {
    case 96:
    case 97: return getVirtualInterface(c);
    case 117:
    case 148:
    case 262: return getInterfaceWord(c);
    case 1:
    case 9:
    case 29: return getLinkIdentity(c);
    case 2:
    case 4:
    case 6:
    case 7:
    case 12:
    case 14:
    case 19:
    case 37:
    case 38:
    case 39:
    case 51:
    case 54:
    case 66: return getRadioSettings(c);
    case 16:
    case 17:
    case 49:
    case 106:
    case 115: return getSignal(c);
    case 27:
    case 254:
    case 32:
    case 42:
    case 43:
    case 44:
    case 48: return getTables(c);
    case 103:
    case 11:
    case 200: return getScanAnswer(c);
    case 242: return getRangingResults(c);
    case 209:
    case 248: return getStatusText(c);
    default: break;
    }
    if (r.type == 120) { // the data of a raised peer-link service event, chunk by chunk
        peerServices_.read(nameOf(r), c.b, seg.size() > 1 ? &seg[1] : nullptr);
        return 0;
    }
    if (isQuietGet(r.type)) {
        if (r.type == 40 || r.type == 73 || r.type == 85) r.length = r.type == 40 ? 0 : r.length;
        return 0;
    }
    return kErrNotSupported;
}

// Some values are worked out from the link or the hosted network, the others come from what set()
// stored. A set of 8 or 57 is accepted and kept, but the get still answers from the link state.
int32_t Driver::getInteger(GetCall& c) {
    Interface& i = c.i;
    const AccessPoint* ap = c.ap;
    switch (c.r.type) {
    case 8: c.r.value = ap ? 54 : 0; break;
    case 13: c.r.value = ap || i.hostedRunning ? 4 : 0; break; // 4: running
    // 1 unless the interface hosts; while it does, hosted mode 1 is answered as 2 and any other
    // mode as 8.
    case 15: c.r.value = i.hostedRunning ? (i.hostedMode == 1 ? 2 : 8) : 1; break;
    case 21: c.r.value = i.assocResult; break;
    case 57: c.r.value = ap ? 7 : 0; break;
    // The count() check keeps a read from adding an entry: operator[] on a missing key would
    // insert one. A type that was never set reads as 0.
    default: c.r.value = i.integers.count(c.r.type) ? i.integers[c.r.type] : 0; break;
    }
    return 0;
}

int32_t Driver::getVirtualInterface(GetCall& c) {
    if (c.r.type == 96) { // a virtual interface's role, in the value word
        const VirtualInterface* v = c.isVirtual ? findVirtual(c.i, nameOf(c.r)) : nullptr;
        if (!v) return kErrNotSupported;
        c.r.value = v->role;
        return 0;
    }
    // 97: a virtual interface's parent, NUL-terminated
    if (!c.isVirtual) return kErrNotSupported;
    if (!c.need(16)) return kErrInvalid;
    // Clearing 16 bytes and copying at most 15 keeps the last one NUL, also for a name that is
    // longer than the field.
    std::fill(c.b.begin(), c.b.begin() + 16, 0);
    putBytes(c.b, 0, c.i.config.name.data(), std::min<size_t>(c.i.config.name.size(), 15));
    return 0;
}

int32_t Driver::getInterfaceWord(GetCall& c) {
    switch (c.r.type) {
    case 117: // Pairlane sync state: a word at offset 8
        if (!c.need(12)) return kErrInvalid;
        putU32(c.b, 8, c.isVirtual ? c.i.pairlaneSyncState : 0);
        return 0;
    case 148: // Pairlane strategy: the fixture's, on a peer-link interface, as the word at 8
        if (!c.need(24)) return kErrInvalid;
        putU32(c.b, 8, c.isVirtual ? c.i.config.pairlaneStrategy : 0);
        return 0;
    default: // 262: Bluetooth coexistence mode: the fixture's, as the word at 4
        if (!c.need(8)) return kErrInvalid;
        putU32(c.b, 4, c.i.config.coexMode);
        return 0;
    }
}

// Answers who the interface is or was linked to. Without a link the SSID has length 0 and the
// BSSID is six zero bytes, both with success, so a caller tells "not associated" from the content
// and not from an error. The deauthentication record outlives the link it describes.
int32_t Driver::getLinkIdentity(GetCall& c) {
    Bytes& b = c.b;
    const AccessPoint* ap = c.ap;
    switch (c.r.type) {
    case 29: { // the last deauthentication: reason, then the sender's address
        if (!c.need(14)) return kErrInvalid;
        putU32(b, 4, c.i.deauthReason);
        putBytes(b, 8, c.i.deauthBSSID.data(), 6);
        return 0;
    }
    case 1: { // SSID
        size_t n = ap ? std::min(ap->ssid.size(), b.size()) : 0;
        putBytes(b, 0, ap ? ap->ssid.data() : nullptr, n);
        c.r.length = uint32_t(n);
        return 0;
    }
    default: { // 9: BSSID
        if (!c.need(6)) return kErrInvalid;
        MacAddress zero{};
        putBytes(b, 0, ap ? ap->bssid.data() : zero.data(), 6);
        c.r.length = 6;
        return 0;
    }
    }
}

int32_t Driver::getRadioSettings(GetCall& c) {
    Interface& i = c.i;
    Bytes& b = c.b;
    const AccessPoint* ap = c.ap;
    switch (c.r.type) {
    case 2:
        if (!c.need(12)) return kErrInvalid;
        putU32(b, 4, i.authLower);
        putU32(b, 8, i.authUpper);
        return 0;
    case 4:
        if (!c.need(16)) return kErrInvalid;
        putU32(b, 4, 0);
        // While associated, the network's channel hides the one set by request 4. The tuned
        // channel is kept and shows again once the link is gone.
        putU32(b, 8, ap ? ap->channel : i.channel);
        putU32(b, 12, ap ? ap->channelFlags : i.channelFlags);
        return 0;
    case 6:
        if (!c.need(12)) return kErrInvalid;
        putU32(b, 4, 0);
        putU32(b, 8, 2346);
        return 0;
    case 7:
        if (!c.need(12)) return kErrInvalid;
        putU32(b, 4, 0);
        putU32(b, 8, 100);
        return 0;
    case 12: {
        if (!c.need(10)) return kErrInvalid;
        std::fill(b.begin(), b.begin() + 10, 0);
        // One bit per capability, lowest bit first: capability 13 lands in byte 1 as mask 0x20.
        // The bytes are cleared above because the bits are only ever added.
        for (uint32_t bit : i.config.capabilities) b[bit / 8] |= uint8_t(1u << (bit % 8));
        return 0;
    }
    case 14:
        if (!c.need(12)) return kErrInvalid;
        putU32(b, 4, 2 | 4 | 8 | 16 | 128);
        putU32(b, 8, ap ? 16 : 0);
        return 0;
    case 19:
        if (!c.need(24)) return kErrInvalid;
        putU32(b, 0, 1);
        putU32(b, 4, uint32_t(i.power.size()));
        // The record has room for four power words, 8 + 4 * 4 = 24 bytes, hence the second limit
        // next to the number of chains.
        for (size_t k = 0; k < i.power.size() && k < 4; ++k) putU32(b, 8 + 4 * k, i.power[k]);
        return 0;
    case 51:
        if (!c.need(3)) return kErrInvalid;
        putBytes(b, 0, i.config.countryCode.c_str(), 3);
        return 0;
    case 54:
        if (!c.need(8)) return kErrInvalid;
        putU32(b, 4, 1);
        return 0;
    case 66:
        if (!c.need(16)) return kErrInvalid;
        // Eight bits per chain, starting at byte 4: two chains set 16 bits and fill bytes 4 and 5
        // with 0xff. The limit of four chains ends the mask at byte 7. Bits already set in the
        // caller's buffer stay set.
        for (uint32_t k = 0; k < 8 * std::min<uint32_t>(i.config.chains, 4); ++k) b[4 + k / 8] |= uint8_t(1u << (k % 8));
        return 0;
    default: // 37 to 39
        if (!c.need(24)) return kErrInvalid;
        putU32(b, 0, 1);
        putU32(b, 4, i.config.chains);
        return 0;
    }
}

int32_t Driver::getSignal(GetCall& c) {
    Bytes& b = c.b;
    const AccessPoint* ap = c.ap;
    const double now = c.now;
    switch (c.r.type) {
    case 49:
        if (!c.need(20)) return kErrInvalid;
        // These counters come straight from the clock, 10 and 12 for each second, so they grow
        // between two reads without any traffic being tracked. Without a link they read 0.
        putU32(b, 4, ap ? uint32_t(now * 10) : 0);
        putU32(b, 12, ap ? uint32_t(now * 12) : 0);
        return 0;
    case 106:
        if (!c.need(16)) return kErrInvalid;
        putU32(b, 4, uint32_t(-100));
        putU32(b, 8, 0);
        putU32(b, 12, uint32_t(-80));
        return 0;
    case 115:
        if (!c.need(792)) return kErrInvalid;
        putU32(b, 0, uint32_t(now));
        putU32(b, 396, uint32_t(now));
        return 0;
    default: { // 16, 17: RSSI or noise per chain
        if (!c.need(52)) return kErrInvalid;
        if (!ap) return kErrNotSupported;
        const uint32_t chains = c.i.config.chains;
        // The signal and the noise share one layout. Each chain reads 1 dB below the one before:
        // at -50 with two chains the four words are -50, -51, 0, 0, while the totals at 28 and 48
        // keep the -50. Negative values are stored as two's complement words.
        int v = c.r.type == 16 ? ap->rssiAt(now) : ap->noiseAt(now);
        putU32(b, 0, 1);
        putU32(b, 4, chains);
        putU32(b, 8, 0);
        for (uint32_t k = 0; k < 4; ++k) {
            putU32(b, 12 + 4 * k, k < chains ? uint32_t(v - int(k)) : 0);
            putU32(b, 32 + 4 * k, k < chains ? uint32_t(v - int(k)) : 0);
        }
        putU32(b, 28, uint32_t(v));
        putU32(b, 48, uint32_t(v));
        return 0;
    }
    }
}

int32_t Driver::getTables(GetCall& c) {
    Bytes& b = c.b;
    const AccessPoint* ap = c.ap;
    switch (c.r.type) {
    case 27:
    case 254: {
        // 8 bytes of header and room for 128 entries of 12 bytes make 1544. The entries past the
        // 20 written here keep what the caller had in them, so the count at 4 is what limits a
        // reader.
        if (!c.need(1544)) return kErrInvalid;
        static const uint32_t channels[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 36, 40, 44, 48, 149, 153, 157, 161, 165};
        putU32(b, 4, std::size(channels));
        for (size_t k = 0; k < std::size(channels); ++k) {
            putU32(b, 8 + 12 * k, 1);
            putU32(b, 8 + 12 * k + 4, channels[k]);
            putU32(b, 8 + 12 * k + 8, channels[k] < 15 ? 10 : 18);
        }
        return 0;
    }
    case 32: {
        if (!c.need(188)) return kErrInvalid;
        const std::vector<uint32_t> none;
        const auto& rates = ap ? ap->rates : none;
        // Fifteen entries of 12 bytes after an 8 byte header end exactly at the 188 bytes asked
        // for, so the count and the loop below must keep the same limit.
        putU16(b, 4, uint16_t(std::min<size_t>(rates.size(), 15)));
        for (size_t k = 0; k < rates.size() && k < 15; ++k) putU32(b, 8 + 12 * k + 4, rates[k]);
        return 0;
    }
    case 42:
        if (!c.need(2056)) return kErrInvalid;
        putU32(b, 0, 1);
        putU32(b, 4, 0);
        return 0;
    case 43:
    case 44: {
        std::string text = c.r.type == 43 ? "wifidriver" : "simulated 802.11";
        if (!c.need(text.size() + 1)) return kErrInvalid;
        putBytes(b, 0, text.c_str(), text.size() + 1);
        return 0;
    }
    default: { // 48: the joined network's elements
        if (!ap) {
            c.r.length = 0;
            return 0;
        }
        Bytes e = beaconElements(*ap, true);
        // Elements that don't fit are cut instead of refused, and the length tells how many bytes
        // were copied.
        size_t n = std::min(e.size(), b.size());
        putBytes(b, 0, e.data(), n);
        c.r.length = uint32_t(n);
        return 0;
    }
    }
}

// Hands out networks and GAS answers. The reads of 11 and 200 walk a cursor: every successful call
// returns the next entry, and kErrIO marks the end of the list. The cursors go back to 0 when new
// results arrive, and for 11 also when a cached scan is asked for during a running one.
int32_t Driver::getScanAnswer(GetCall& c) {
    Interface& i = c.i;
    Bytes& b = c.b;
    std::vector<Bytes>& seg = c.seg;
    switch (c.r.type) {
    case 103: {
        if (!c.ap) return kErrNoDevice;
        if (!c.need(kScanRecordSize) || seg.size() < 2) return kErrInvalid;
        Bytes rec, elements;
        fillScanRecord(*c.ap, c.now, false, &rec, &elements, true);
        size_t n = std::min(elements.size(), seg[1].size());
        putBytes(seg[1], 0, elements.data(), n);
        // The element length in the record is that of the copied part, so it has to be put in
        // before the record is copied out on the next line.
        putU16(rec, 138, uint16_t(n));
        putBytes(b, 0, rec.data(), 140); // the element address stays the caller's
        return 0;
    }
    case 11: {
        if (!c.need(kScanRecordSize) || seg.size() < 2) return kErrInvalid;
        // While a scan runs the old records are withheld, unless a scan request of type 3 asked
        // for the cached ones in the meantime.
        if (i.scanRunning && !i.cachedRead) return kErrBusy;
        if (i.scanCursor >= i.scanRecords.size()) return kErrIO;
        const Bytes& rec = i.scanRecords[i.scanCursor];
        const Bytes& el = i.scanElements[i.scanCursor];
        ++i.scanCursor;
        putBytes(b, 0, rec.data(), 140); // the element address stays the caller's
        size_t n = std::min(el.size(), seg[1].size());
        putBytes(seg[1], 0, el.data(), n);
        putU16(b, 138, uint16_t(n));
        return 0;
    }
    default: { // 200: GAS answer of the next network
        if (!c.need(24) || seg.size() < 2) return kErrInvalid;
        if (i.gasCursor >= i.gasAnswers.size()) return kErrIO;
        const GasAnswer& a = i.gasAnswers[i.gasCursor++];
        putU16(b, 0, a.channel);
        putU16(b, 4, a.status);
        size_t n = std::min<size_t>(a.data.size(), kMaxGasAnswer);
        putU16(b, 6, uint16_t(n));
        putBytes(b, 8, a.bssid.data(), 6);
        // The segment takes on the length of the answer, at most kMaxGasAnswer. The scan reads
        // above work the other way round: they fill the caller's segment and cut to its size.
        seg[1].assign(a.data.begin(), a.data.begin() + n);
        return 0;
    }
    }
}

int32_t Driver::getRangingResults(GetCall& c) {
    Interface& i = c.i;
    Bytes& b = c.b;
    // Eight entries of 288 bytes after the 8 byte header: 8 + 8 * 288 = 2312. startRanging accepts
    // no more than 8 peers, in line with this.
    if (!c.need(2312)) return kErrInvalid;
    uint32_t count = std::min<uint32_t>(uint32_t(i.rangingPeers.size()), 8);
    putU32(b, 4, count);
    for (uint32_t k = 0; k < count; ++k) {
        size_t e = 8 + 288 * k;
        putBytes(b, e + 4, i.rangingPeers[k].data(), 6);
        // One sample: RTT in picoseconds, RSSI, the channel.
        putU32(b, e + 16 + 24, 20000);
        putU16(b, e + 16 + 6, uint16_t(int16_t(-50)));
        putU16(b, e + 16 + 28, uint16_t(i.channel));
        putU16(b, e + 272, 0x40); // measurement valid
        putU16(b, e + 274, 0);
        // Peers get different made-up distances in the order they were asked for: the first 3000
        // mm, the second 3500, the third 4000.
        float distance = 3000.0f + 500.0f * float(k); // millimetres
        uint32_t bits;
        // The field holds the float's bit pattern, not a number rounded to an integer. memcpy
        // moves the bits without breaking the aliasing rules.
        std::memcpy(&bits, &distance, 4);
        putU32(b, e + 276, bits);
        putU16(b, e + 280, 100);
        b[e + 282] = 1;
        b[e + 283] = 1;
    }
    return 0;
}

int32_t Driver::getStatusText(GetCall& c) {
    Bytes& b = c.b;
    if (c.r.type == 209) {
        if (!c.need(216)) return kErrInvalid;
        char text[64];
        // The status code is read from the caller's own buffer at 4 and the text goes behind it at
        // 12. With at most 64 bytes it ends well before the 216 that were checked.
        std::snprintf(text, sizeof text, "Simulated driver status 0x%08x", getU32(b, 4));
        putBytes(b, 12, text, std::strlen(text) + 1);
        return 0;
    }
    // 248: the association history
    std::string text = associationHistory(c.i.config.name);
    if (!c.need(text.size() + 1)) return kErrInvalid;
    putBytes(b, 0, text.c_str(), text.size() + 1);
    return 0;
}

// Applies a request to the interface, which is the parent when the name is a virtual one. Changes
// that need time (scan, join, GAS, ranging, hosting) return 0 as soon as the request is accepted,
// and their outcome follows as an event.
int32_t Driver::set(Interface& i, bool isVirtual, Request& r, std::vector<Bytes>& seg, double now) {
    Bytes& b = seg[0];
    if (isIntegerSet(r.type)) {
        i.integers[r.type] = r.value;
        return 0;
    }
    switch (r.type) {
    case 2:
        if (b.size() < 12) return kErrInvalid;
        i.authLower = getU32(b, 4);
        i.authUpper = getU32(b, 8);
        return 0;
    case 4:
        if (b.size() < 16) return kErrInvalid;
        i.channel = getU32(b, 8);
        i.channelFlags = getU32(b, 12);
        return 0;
    case 10:
        return startScan(i, b, now);
    case 19: {
        if (b.size() < 24) return kErrInvalid;
        uint32_t count = getU32(b, 4);
        // A count of 0 has to be refused here, as count - 1 in the loop below would wrap around.
        if (count == 0 || count > 4) return kErrInvalid;
        bool was = powered(i);
        // Chains beyond the given words repeat the last one: with count 1 a single word switches
        // every chain, with count 2 the third chain follows the second.
        for (size_t c = 0; c < i.power.size(); ++c) i.power[c] = getU32(b, 8 + 4 * std::min<size_t>(c, count - 1));
        bool is = powered(i);
        if (was && !is) {
            // The link is taken down before the power event is queued, so the host hears of the
            // lost link first and of the power change after it.
            if (i.associated) linkDown(i, false, 0);
            i.scanRunning = false;
            stopHosting(i);
        }
        if (was != is) emit(i.config.name, kEventPowerChanged, {});
        return 0;
    }
    case 20:
        return associate(i, b, now);
    case 22: {
        // The host may send its own reason; a buffer too short to hold one stands for reason 8.
        // The reason goes into the join history, while the event carries 0 because the host asked
        // for this.
        if (i.associated) linkDown(i, false, b.size() >= 8 ? getU32(b, 4) : 8);
        ++i.assocGeneration; // a pending association ends here
        return 0;
    }
    case 24:
    case 25: {
        // The mode change (and, for 25, the group start) is announced once
        // the request has been answered, as the driver would.
        const std::string name = i.config.name;
        if (r.value == 2) {
            bool was = i.hostedRunning;
            stopHosting(i);
            // A timer due at this very moment doesn't run inside this request. The next advance()
            // that reaches this time runs it, so the event comes after the answer. It is queued
            // just when hosting really stopped.
            if (was) after(now, [this, name](double) { emit(name, kEventModeChanged, {}); });
            return 0;
        }
        if (!powered(i)) return kErrNotPowered;
        if (b.size() < kHostedRecordSize) return kErrInvalid;
        uint32_t len = getU32(b, 24);
        if (len == 0 || len > 32) return kErrInvalid;
        i.hostedSSID.assign(b.begin() + 28, b.begin() + 28 + len);
        i.hostedMode = getU16(b, 4);
        i.hostedRunning = true;
        startHostedInterface(i);
        const bool group = r.type == 25;
        after(now + env_.associationDelay, [this, name, group](double) {
            emit(name, kEventModeChanged, {});
            if (group) emit(name, kEventGroupStarted, {});
        });
        return 0;
    }
    case 47: { // background scan: kept for the status line
        if (b.size() < 3716) return kErrInvalid;
        const uint32_t ssids = getU32(b, 4), bssids = getU32(b, 904);
        // The limits match the layout: 16 entries of 56 bytes from offset 8 end at 904, where the
        // BSSID count is read.
        if (ssids > 16 || bssids > 180) return kErrInvalid;
        std::vector<std::string> names;
        for (uint32_t k = 0; k < ssids; ++k) {
            const size_t entry = 8 + 56 * size_t(k);
            const uint32_t len = getU32(b, entry + 4);
            if (len > 32) return kErrInvalid;
            names.emplace_back(reinterpret_cast<const char*>(b.data() + entry + 8), len);
        }
        // The names are gathered in a local list first, so a bad length in a later entry refuses
        // the request without touching the settings of the previous one.
        i.bgScanSSIDs = std::move(names);
        i.bgScanBSSIDs = bssids;
        i.bgScanCache = getU32(b, 3708);
        ++i.bgScanRequests;
        return 0;
    }
    case 197:
        return startGas(i, b, now);
    case 242:
        return startRanging(i, b, now);
    case 117:
        if (b.size() < 12) return kErrInvalid;
        if (!isVirtual) return kErrNotSupported;
        i.pairlaneSyncState = getU32(b, 8);
        return 0;
    case 94: {
        if (isVirtual) return kErrNotSupported;
        if (b.size() < 32) return kErrInvalid;
        if (i.virtuals.size() >= 8) return kErrBusy;
        VirtualInterface v;
        v.role = getU32(b, 12);
        // The counter belongs to the driver and isn't turned back when an interface is removed, so
        // a p2p name is not given out twice, not even on different radios.
        v.name = "p2p" + std::to_string(virtualCounter_++);
        v.mac = i.config.mac;
        v.mac[0] |= 0x02;
        // The counter has already moved on in the line that made the name, so p2p0 adds 0x11, p2p1
        // adds 0x12 and so on. The sum wraps within the byte.
        v.mac[5] = uint8_t(v.mac[5] + 0x10 + virtualCounter_);
        std::memset(b.data() + 16, 0, 16);
        // The name travels back to the caller in the request's own buffer, in a field cleared just
        // before so that it ends in NUL bytes.
        putBytes(b, 16, v.name.data(), v.name.size());
        i.virtuals.push_back(v);
        return 0;
    }
    case 95: {
        if (b.size() < 20) return kErrInvalid;
        // The name field is 16 bytes and need not end in a NUL, hence the bounded length.
        std::string name(reinterpret_cast<const char*>(b.data() + 4), strnlen(reinterpret_cast<const char*>(b.data() + 4), 16));
        auto it = std::find_if(i.virtuals.begin(), i.virtuals.end(), [&](const auto& v) { return v.name == name; });
        if (it == i.virtuals.end()) return kErrNoDevice;
        i.virtuals.erase(it);
        return 0;
    }
    default:
        break;
    }
    if (r.type == 120) // a peer-link service request, kept for the peer-services command
        return peerServices_.request(nameOf(r), b, seg.size() > 1 ? &seg[1] : nullptr) ? 0 : kErrInvalid;
    if (isAcceptedSet(r.type)) {
        if (r.type == 239) ++i.chipResets;
        if (r.type == 107) ++i.roamRequests;
        if (r.type == 1) i.desiredSSID.assign(b.begin(), b.end());
        // Two letters from offset 4 replace the configured country code, and later reads of 51
        // return the new one. A shorter buffer is accepted but changes nothing.
        if (r.type == 51 && b.size() >= 6) i.config.countryCode.assign(reinterpret_cast<const char*>(b.data() + 4), 2);
        return 0;
    }
    return kErrNotSupported;
}

// Builds one scan record and its elements from an access point as it is heard at the given time.
// It serves the scan results as well as the read of the current network, which passes joined.
void Driver::fillScanRecord(const AccessPoint& ap, double now, bool probe, Bytes* record, Bytes* elements,
                            bool joined) const {
    Bytes& rec = *record;
    rec.assign(kScanRecordSize, 0);
    int rssi = ap.rssiAt(now);
    putU32(rec, 0, 1);
    putU32(rec, 4, 1);
    putU32(rec, 8, ap.channel);
    putU32(rec, 12, ap.channelFlags);
    putU16(rec, 16, 1);
    const int noise = ap.noiseAt(now);
    putU16(rec, 18, uint16_t(int16_t(noise)));
    // The signal-to-noise ratio in dB: a signal of -60 over noise of -95 gives 35.
    putU16(rec, 20, uint16_t(int16_t(rssi - noise)));
    putU16(rec, 22, uint16_t(int16_t(rssi)));
    putU16(rec, 24, ap.beaconInterval);
    putU16(rec, 26, ap.capabilityInfo());
    putBytes(rec, 28, ap.bssid.data(), 6);
    // Fifteen rates of 4 bytes from offset 36 end at 96, where the SSID length sits; one more
    // would overwrite it.
    size_t nrates = std::min<size_t>(ap.rates.size(), 15);
    rec[34] = uint8_t(nrates);
    for (size_t k = 0; k < nrates; ++k) putU32(rec, 36 + 4 * k, ap.rates[k]);
    // A hidden network shows its name to a scan that asked for it by name and to the interface
    // that is joined to it. In other scans the length stays 0, and beaconElements is told the
    // same.
    bool showSSID = probe || joined || !ap.hidden;
    if (showSSID) {
        rec[96] = uint8_t(ap.ssid.size());
        putBytes(rec, 97, ap.ssid.data(), ap.ssid.size());
    }
    putU32(rec, 132, 0);
    rec[136] = probe ? 1 : 0;
    *elements = beaconElements(ap, showSSID);
    putU16(rec, 138, uint16_t(std::min<size_t>(elements->size(), 1024)));
}

// Checks the request, copies everything the filter needs and collects the results later. Scan type
// 3 asks for what is there already: it is answered at once, with no delay and no scan-done event
// of its own.
int32_t Driver::startScan(Interface& i, const Bytes& b, double now) {
    if (!powered(i)) return kErrNotPowered;
    if (b.size() < kScanRequestSize) return kErrInvalid;
    MacAddress bssid;
    std::memcpy(bssid.data(), b.data() + 8, 6);
    uint32_t ssidLen = getU32(b, 16);
    uint32_t scanType = getU32(b, 52);
    uint32_t nchannels = getU32(b, 68);
    uint32_t nssids = getU32(b, 1616);
    // These limits keep the reads below inside the checked size: 128 channels end at 72 + 12 * 128
    // = 1608, and 16 SSIDs at 1620 + 56 * 16 = 2516.
    if (ssidLen > 32 || nchannels > 128 || nssids > 16) return kErrInvalid;
    std::vector<uint8_t> directed(b.begin() + 20, b.begin() + 20 + ssidLen);
    std::vector<uint32_t> channels;
    for (uint32_t k = 0; k < nchannels; ++k) channels.push_back(getU32(b, 72 + 12 * k + 4));
    std::vector<std::vector<uint8_t>> probed;
    if (!directed.empty()) probed.push_back(directed);
    for (uint32_t k = 0; k < nssids; ++k) {
        size_t off = 1620 + 56 * k;
        uint32_t len = std::min<uint32_t>(getU32(b, off + 4), 32);
        probed.emplace_back(b.begin() + off + 8, b.begin() + off + 8 + len);
    }

    // The generation is left alone on this path. Raising it would make the running scan look
    // overtaken, and its scan-done event would never come.
    if (scanType == 3 && i.scanRunning) {
        // A real driver hands out what it has and never cancels the scan
        // for it: the running scan still ends with its scan-done event.
        i.cachedRead = true;
        i.scanCursor = 0;
        return 0;
    }
    uint64_t generation = ++i.scanGeneration;
    std::string name = i.config.name;
    // Captures copies, because the request buffer need not exist any more when the timer runs. The
    // interface is found again by name, and nothing happens if a newer scan has raised the
    // generation. Old results are replaced at the end of the scan and not at its start, so a
    // cached read during the scan still has them.
    auto finish = [this, name, generation, bssid, directed, channels, probed](double at) {
        Interface* in = find(name);
        if (!in || in->scanGeneration != generation) return;
        in->scanRunning = false;
        in->cachedRead = false;
        in->scanRecords.clear();
        in->scanElements.clear();
        in->scanCursor = 0;
        for (const auto& ap : env_.accessPoints) {
            if (ap.rssiAt(at) < kOutOfRange) continue;
            // An empty channel list means every channel, and likewise an all-zero BSSID on the
            // next line means any access point.
            if (!channels.empty() && std::find(channels.begin(), channels.end(), ap.channel) == channels.end()) continue;
            if (bssid != MacAddress{} && bssid != ap.bssid) continue;
            bool isProbed = std::find(probed.begin(), probed.end(), ap.ssid) != probed.end();
            // The SSID list alone doesn't narrow the results, it marks the networks it matches as
            // probed. Only a directed SSID makes the scan drop networks, and then a match with any
            // name in the list is enough.
            if (!directed.empty() && !isProbed) continue;
            Bytes rec, el;
            fillScanRecord(ap, at, isProbed, &rec, &el);
            in->scanRecords.push_back(std::move(rec));
            in->scanElements.push_back(std::move(el));
        }
    };
    if (scanType == 3) {
        finish(now);
        return 0;
    }
    i.scanRunning = true;
    i.cachedRead = false;
    after(now + env_.scanDelay, [this, finish, name, generation](double at) {
        Interface* in = find(name);
        // finish makes the same check, but here it also keeps an overtaken scan from being counted
        // in the statistics and from sending its event.
        if (!in || in->scanGeneration != generation) return;
        finish(at);
        stats_.scanned(uint32_t(in->scanRecords.size()));
        Bytes status(4, 0);
        emit(name, kEventScanDone, status);
    });
    return 0;
}

// Decides the outcome of a join at once, from the signal and the keys as they are now, and
// delivers it after associationDelay. The return value only says whether the request was well
// formed and the radio on; whether the join worked shows in the association result and the events.
int32_t Driver::associate(Interface& i, const Bytes& b, double now) {
    if (!powered(i)) return kErrNotPowered;
    if (b.size() < kAssocRecordSize) return kErrInvalid;
    uint32_t ssidLen = getU32(b, 12);
    if (ssidLen == 0 || ssidLen > 32) return kErrInvalid;
    std::vector<uint8_t> ssid(b.begin() + 16, b.begin() + 16 + ssidLen);
    MacAddress bssid;
    std::memcpy(bssid.data(), b.data() + 48, 6);
    uint16_t keyMgmt = getU16(b, 8);
    uint32_t keyLen = getU32(b, 60);
    uint32_t keyType = getU32(b, 64);
    uint16_t flags = getU16(b, 463);
    bool forceBSSID = flags & (1u << 5);
    if (keyLen > 64) return kErrInvalid;
    // At most 64 key bytes from offset 72 end at 136, inside the 468 that were checked.
    std::vector<uint8_t> key(b.begin() + 72, b.begin() + 72 + keyLen);

    std::optional<size_t> best;
    for (size_t k = 0; k < env_.accessPoints.size(); ++k) {
        const auto& ap = env_.accessPoints[k];
        if (ap.ssid != ssid || ap.rssiAt(now) < kOutOfRange) continue;
        if (forceBSSID && ap.bssid != bssid) continue;
        // Among the access points with this name the strongest wins, and on a tie the earlier one
        // in the list stays. The index is kept, not a pointer, so the order of env_.accessPoints
        // must not change while a join is pending or a link is up.
        if (!best || ap.rssiAt(now) > env_.accessPoints[*best].rssiAt(now)) best = k;
    }
    uint32_t result = kAssocSuccess;
    if (!best) {
        result = kAssocTimeout;
    } else {
        const AccessPoint& ap = env_.accessPoints[*best];
        auto allowed = [&](std::initializer_list<uint16_t> kms) {
            return std::find(kms.begin(), kms.end(), keyMgmt) != kms.end();
        };
        // This key management value is judged before the security of the network and without
        // looking at the key: what counts is whether the access point offers WPS.
        if (keyMgmt == 256) {
            result = ap.wps ? kAssocSuccess : kAssocInvalidAKMP;
        } else {
            switch (ap.security) {
            case Security::Open:
                result = keyMgmt == 0 && keyLen == 0 ? kAssocSuccess : kAssocUnspecified;
                break;
            case Security::WEP:
                result = keyMgmt == 0 && (keyType == 1 || keyType == 2) && key == ap.wepKey ? kAssocSuccess
                                                                                            : kAssocChallengeFailure;
                break;
            case Security::WPAPersonal:
            case Security::WPA2Personal:
            case Security::WPA3Personal: {
                bool ok = ap.security == Security::WPAPersonal    ? allowed({2})
                          : ap.security == Security::WPA2Personal ? allowed({8, 16})
                                                                  : allowed({1024});
                if (!ok) {
                    result = kAssocInvalidAKMP;
                    break;
                }
                // The host sends the derived key, not the passphrase, so the same derivation is
                // done here from the passphrase and the SSID. The length is tested before the
                // comparison, since std::equal reads as many bytes of the key as pmk has.
                auto pmk = passphraseKey(ap.passphrase, ap.ssid);
                result = keyType == 6 && keyLen == 32 && std::equal(pmk.begin(), pmk.end(), key.begin())
                             ? kAssocSuccess
                             : kAssocInvalidPMK;
                break;
            }
            case Security::WPAEnterprise:
                result = allowed({1}) ? kAssocSuccess : kAssocInvalidAKMP;
                break;
            case Security::WPA2Enterprise:
                result = allowed({4, 64, 128}) ? kAssocSuccess : kAssocInvalidAKMP;
                break;
            case Security::WPA3Enterprise:
                result = allowed({2048, 4}) ? kAssocSuccess : kAssocInvalidAKMP;
                break;
            }
        }
    }
    // The old link ends as soon as the request is accepted, even when the new join is already
    // bound to fail. It has to come before the pending result and the new generation, as linkDown
    // raises the generation too.
    if (i.associated) linkDown(i, false, 3);
    i.assocResult = kAssocPending;
    uint64_t generation = ++i.assocGeneration;
    std::string name = i.config.name;
    std::optional<size_t> target = best;
    after(now + env_.associationDelay, [this, name, generation, result, target](double at) {
        Interface* in = find(name);
        // A later join, a disassociation or a lost link has raised the generation, and then this
        // join ends without any event.
        if (!in || in->assocGeneration != generation) return;
        in->assocResult = result;
        // The AUTH step fails only if no access point was found. A wrong key is recorded as AUTH 0
        // followed by ASSOC with the error.
        recordJoinEvent(*in, "AUTH", result == kAssocTimeout ? result : 0, 0, at);
        recordJoinEvent(*in, "ASSOC", result, 0, at);
        emit(name, kEventAssocDone, {});
        // A failed join ends here, after its association-done event. The interface stays
        // unassociated and no link events follow.
        if (result != kAssocSuccess) return;
        recordJoinEvent(*in, "ASSOC_DONE", 0, 0, at);
        stats_.joined();
        in->associated = target;
        const AccessPoint& ap = env_.accessPoints[*target];
        // The set-SSID result: status and reason, both 0 for a join that took.
        emit(name, kEventSSIDChanged, Bytes(8, 0));
        emit(name, kEventBSSIDChanged, Bytes(ap.bssid.begin(), ap.bssid.end()));
        Bytes up(28, 0);
        int rssi = ap.rssiAt(at), noise = ap.noiseAt(at);
        putU32(up, 4, uint32_t(rssi));
        putU16(up, 8, uint16_t(int16_t(rssi - noise)));
        putU16(up, 10, uint16_t(int16_t(noise)));
        emit(name, kEventLinkChanged, up);
        // The first report comes one interval after the join. The generation this picks up is the
        // one of this join, so the reports end with the link.
        scheduleLinkQuality(*in, at + env_.linkQualityInterval);
    });
    return 0;
}

int32_t Driver::startGas(Interface& i, const Bytes& b, double now) {
    if (!powered(i)) return kErrNotPowered;
    if (b.size() < 1300) return kErrInvalid;
    uint32_t count = getU16(b, 528);
    // 63 entries of 12 bytes from offset 536 end at 1292, within the 1300 checked above.
    if (count == 0 || count > 63) return kErrInvalid;
    std::vector<GasAnswer> answers;
    for (uint32_t k = 0; k < count; ++k) {
        GasAnswer a;
        a.channel = getU16(b, 536 + 12 * k);
        std::memcpy(a.bssid.data(), b.data() + 538 + 12 * k, 6);
        // Each requested BSSID gets an answer, in the order of the request. One that is unknown,
        // out of range or without ANQP data keeps status 1 and an empty body, so the count in the
        // event equals the count asked for. Range is judged at the request, not at delivery.
        a.status = 1; // no answer from that BSSID
        for (const auto& ap : env_.accessPoints)
            if (ap.bssid == a.bssid && ap.rssiAt(now) >= kOutOfRange && !ap.anqp.empty()) {
                a.status = 0;
                a.data = ap.anqp;
            }
        answers.push_back(std::move(a));
    }
    std::string name = i.config.name;
    uint64_t generation = ++i.gasGeneration;
    after(now + env_.scanDelay, [this, name, generation, answers](double) {
        Interface* in = find(name);
        // Only the latest query delivers. The answers of an earlier finished one stay readable
        // until this point.
        if (!in || in->gasGeneration != generation) return;
        in->gasAnswers = answers;
        in->gasCursor = 0;
        Bytes p(12, 0);
        putU32(p, 0, kMaxGasAnswer);
        putU32(p, 4, uint32_t(answers.size()));
        emit(name, kEventGasDone, p);
    });
    return 0;
}

int32_t Driver::startRanging(Interface& i, const Bytes& b, double now) {
    if (!powered(i)) return kErrNotPowered;
    if (b.size() < 2312) return kErrInvalid;
    uint32_t count = getU32(b, 4);
    if (count == 0 || count > 8) return kErrInvalid;
    // The new peers replace the old ones right away, and the event follows after the delay. It
    // carries the count of its own request.
    i.rangingPeers.clear();
    for (uint32_t k = 0; k < count; ++k) {
        MacAddress peer;
        std::memcpy(peer.data(), b.data() + 8 + 288 * k + 4, 6);
        i.rangingPeers.push_back(peer);
    }
    std::string name = i.config.name;
    after(now + env_.scanDelay, [this, name, count](double) {
        Bytes p(12, 0);
        putU32(p, 4, count);
        emit(name, kEventRangingDone, p);
    });
    return 0;
}

// Ends a link in one place for all causes: power off, a request of the host, a new join, lost
// beacons and the drop command. Without a link it does nothing, so no second event can follow. The
// signal and the BSSID are taken before the association is reset, as both are found through it.
void Driver::linkDown(Interface& i, bool involuntary, uint32_t reason) {
    if (!i.associated) return;
    // The signal of the moment the link went, not a later step of the schedule.
    const int rssi = env_.accessPoints[*i.associated].rssiAt(now_);
    if (involuntary) {
        i.deauthReason = reason;
        i.deauthBSSID = env_.accessPoints[*i.associated].bssid;
    }
    i.associated.reset();
    // Stops the link-quality timer and any pending roam of this link, which compare their stored
    // generation with this one.
    ++i.assocGeneration;
    stats_.left(involuntary);
    recordJoinEvent(i, "LINK CHANGED", 0, reason, now_);
    i.roamScans = 0;
    i.roamCache.clear();
    i.lastRoamStatus = 0;
    Bytes down(28, 0);
    down[0] = 1;
    putU32(down, 4, uint32_t(rssi));
    down[16] = involuntary ? 1 : 0;
    // A link the host asked to leave carries no reason of the driver's: the
    // host knows its own (the join history keeps the one it sent).
    putU32(down, 20, involuntary ? reason : 0);
    emit(i.config.name, kEventLinkChanged, down);
}

// Keeps a link alive one interval at a time: each run reports, counts the traffic and arms the
// next. The time passed in is the due time and not the caller's clock, so an advance over ten
// intervals gives ten reports at evenly spaced times. The interval must be above zero, or the
// timer would be due again without end inside one advance.
void Driver::scheduleLinkQuality(Interface& i, double at) {
    std::string name = i.config.name;
    uint64_t generation = i.assocGeneration;
    after(at, [this, name, generation](double now) {
        Interface* in = find(name);
        if (!in || in->assocGeneration != generation || !in->associated) return;
        if (env_.accessPoints[*in->associated].rssiAt(now) < kOutOfRange) {
            linkDown(*in, true, 4); // beacons lost
            return;
        }
        // Must come after the range check, since linkDown clears the association that linkReport
        // reads. Building the report can also start a roam scan, so it changes state and should be
        // built once per interval.
        emit(name, kEventRSSIChanged, linkReport(*in, now));
        {
            const AccessPoint& ap = env_.accessPoints[*in->associated];
            const double interval = env_.linkQualityInterval;
            // The same frame counts as in linkReport, so that the controller's counters and the
            // reported ones describe the same traffic. At least one frame is counted, however
            // short the interval.
            const uint32_t tx = std::max<uint32_t>(1, uint32_t(std::lround(kFramesPerSecond * interval)));
            const uint32_t rx =
                std::max<uint32_t>(1, uint32_t(std::lround((kFramesPerSecond + kFramesPerSecond / 5) * interval)));
            const uint32_t beacons = std::max<uint32_t>(1, uint32_t(std::lround(interval * 1024.0 / ap.beaconInterval)));
            stats_.linkTick(tx, rx, ap.txFailAt(now), beacons, interval);
        }
        scheduleLinkQuality(*in, now + env_.linkQualityInterval);
    });
}

// The link-changed report of one interval: signal and noise now, the
// interval's frame counters (the air loses the access point's share of
// frames both ways; a lost frame has used up its retries) and the roam
// state of the last roam scan.
Bytes Driver::linkReport(Interface& i, double now) {
    const AccessPoint& ap = env_.accessPoints[*i.associated];
    const int rssi = ap.rssiAt(now), noise = ap.noiseAt(now);
    const double lossShare = ap.txFailAt(now);
    const double interval = env_.linkQualityInterval;
    const auto share = [](uint32_t total, double part) { return uint32_t(std::lround(double(total) * part)); };
    const uint32_t txFrames = std::max<uint32_t>(1, share(kFramesPerSecond, interval));
    // With an interval of one second and a loss of 0.1, 50 frames are sent, 5 fail and 35 retries
    // are counted. Of the 60 frames due the other way 6 are lost, which leaves 54 received and 42
    // retries.
    const uint32_t txFail = share(txFrames, lossShare);
    const uint32_t txRetrans = txFail * kRetryLimit;
    const uint32_t rxFrames = std::max<uint32_t>(1, share(kFramesPerSecond + kFramesPerSecond / 5, interval));
    const uint32_t beaconsDue = std::max<uint32_t>(1, uint32_t(std::lround(interval * 1024.0 / ap.beaconInterval)));
    Bytes p(kLinkReportSize, 0);
    p[0] = 1;
    putU32(p, 4, uint32_t(rssi));
    p[8] = 1;
    p[9] = uint8_t(int8_t(rssi));
    p[10] = uint8_t(int8_t(rssi - 1));
    p[11] = 1;
    putU16(p, 12, uint16_t(int16_t(rssi - noise)));
    p[14] = 1;
    putU16(p, 16, uint16_t(int16_t(noise)));
    p[18] = 1;
    p[19] = 20; // CCA, percent
    putU32(p, 20, txFail);
    putU32(p, 24, txRetrans);
    putU32(p, 28, txFrames);
    putU32(p, 32, share(rxFrames, lossShare) * kRetryLimit);
    putU32(p, 36, rxFrames - share(rxFrames, lossShare));
    putU32(p, 40, beaconsDue - share(beaconsDue, lossShare));
    putU32(p, 44, beaconsDue);
    p[48] = 1;
    // The firmware's counters: every host frame, and its management frames.
    p[49] = 1;
    putU32(p, 52, txFail);
    putU32(p, 56, txRetrans);
    putU32(p, 60, txFrames);
    putU32(p, 64, 54);
    putU32(p, 68, 48);
    putU32(p, 72, 54);
    // Runs before the roam fields are filled, so that a scan made in this interval is already in
    // this report, with an age of 0 ms. In later reports the age grows until the next scan.
    roamScan(i, rssi, now);
    // Without a roam scan on this access point the bytes from 96 on stay zero.
    if (i.roamScans) {
        p[96] = uint8_t(int8_t(i.roamScanRssi));
        p[97] = uint8_t(i.roamCache.size());
        p[98] = 1;
        p[99] = uint8_t(std::min<uint32_t>(i.roamScans, 255));
        putU32(p, 100, 1); // low signal
        putU32(p, 104, i.lastRoamStatus);
        putU32(p, 108, uint32_t(std::lround((now - i.roamScanTime) * 1000)));
        for (size_t k = 0; k < i.roamCache.size(); ++k) {
            const RoamCandidate& c = i.roamCache[k];
            const AccessPoint& cand = env_.accessPoints[c.accessPoint];
            const size_t at = kRoamCacheOffset + 16 * k;
            putBytes(p, at, cand.bssid.data(), 6);
            p[at + 6] = uint8_t(cand.channel);
            p[at + 7] = uint8_t(int8_t(c.rssi));
            putU32(p, at + 8, uint32_t(std::lround((now - i.roamScanTime) * 1000)));
            putU32(p, at + 12, 20);
        }
    }
    return p;
}

// Below the roam trigger the firmware looks for the network's other access
// points every few seconds; the strongest few make the roam cache.
void Driver::roamScan(Interface& i, int rssi, double now) {
    if (rssi > kRoamTrigger) return;
    // The test of roamScans lets the first scan through at once, as roamScanTime means nothing
    // before it. From then on 5 seconds must pass.
    if (i.roamScans && now - i.roamScanTime < kRoamScanInterval) return;
    const AccessPoint& current = env_.accessPoints[*i.associated];
    i.roamCache.clear();
    for (size_t k = 0; k < env_.accessPoints.size(); ++k) {
        const AccessPoint& ap = env_.accessPoints[k];
        if (k == *i.associated || ap.ssid != current.ssid || ap.rssiAt(now) < kOutOfRange) continue;
        i.roamCache.push_back({k, ap.rssiAt(now)});
    }
    std::stable_sort(i.roamCache.begin(), i.roamCache.end(),
                     [](const RoamCandidate& a, const RoamCandidate& b) { return a.rssi > b.rssi; });
    // Cutting after the sort keeps the strongest candidates. The sort is stable, so equal signals
    // stay in the order of the access point list.
    if (i.roamCache.size() > kRoamCacheEntries) i.roamCache.resize(kRoamCacheEntries);
    i.roamScanRssi = rssi;
    i.roamScanTime = now;
    ++i.roamScans;
}

bool Driver::setRoamParams(std::string_view ifname, const RoamParams& params, double now) {
    advance(now);
    Interface* i = find(ifname);
    if (!i) return false;
    // Only the change of offset from off to on asks for a roam; sending the same parameters again
    // doesn't. The comparison has to be made before the new ones are stored.
    const bool asked = params.offset && !i->roamParams.offset;
    i->roamParams = params;
    i->roamParamsRead = true;
    if (!asked || !i->associated) return true;
    // The eager profile makes the firmware roam at once when the network
    // has a clearly better access point, and report that it could not
    // otherwise.
    std::string name = i->config.name;
    uint64_t generation = i->assocGeneration;
    after(now + env_.associationDelay, [this, name, generation](double at) {
        Interface* in = find(name);
        if (!in || in->assocGeneration != generation || !in->associated) return;
        const AccessPoint& from = env_.accessPoints[*in->associated];
        std::optional<size_t> best;
        for (size_t k = 0; k < env_.accessPoints.size(); ++k) {
            const AccessPoint& ap = env_.accessPoints[k];
            if (k == *in->associated || ap.ssid != from.ssid || ap.rssiAt(at) < from.rssiAt(at) + kRoamDelta) continue;
            if (!best || ap.rssiAt(at) > env_.accessPoints[*best].rssiAt(at)) best = k;
        }
        if (best) {
            // The candidates are measured when the timer runs, not when the parameters came in. If
            // none is strong enough, the current access point is passed as the target with a
            // non-zero status, so the report names it on both sides.
            roamTo(*in, *best, at, 0);
        } else {
            roamTo(*in, *in->associated, at, kRoamStatusNoCandidate);
        }
    });
    return true;
}

// Moves the link to access point `k` (status 0), or reports a roam that
// found nowhere to go (status non-zero, the link stays).
void Driver::roamTo(Interface& i, size_t k, double now, uint32_t status) {
    const AccessPoint& from = env_.accessPoints[*i.associated];
    const AccessPoint& ap = env_.accessPoints[k];
    // Three bytes of each address follow one another at 48 and 51, the current access point first.
    // The report is filled before the association moves, so it shows both ends as they were at the
    // roam.
    Bytes report(56, 0);
    putU32(report, 0, status);
    putU32(report, 4, 1); // low signal
    putU32(report, 28, i.roamParams.profile);
    putU32(report, 32, uint32_t(from.rssiAt(now)));
    putU32(report, 36, uint32_t(ap.rssiAt(now)));
    putU32(report, 40, from.channel);
    putU32(report, 44, ap.channel);
    putBytes(report, 48, from.bssid.data(), 3);
    putBytes(report, 51, ap.bssid.data(), 3);
    i.lastRoamStatus = status;
    emit(i.config.name, kEventRoamStatus, report);
    if (status != 0) return;
    // The generation isn't raised here: the link goes on, and so does its link-quality timer,
    // which reads the new access point from the next interval on. The roam cache is dropped
    // because it was gathered for the old one.
    i.associated = k;
    i.roamScans = 0;
    i.roamCache.clear();
    emit(i.config.name, kEventRoamed, {});
    emit(i.config.name, kEventBSSIDChanged, Bytes(ap.bssid.begin(), ap.bssid.end()));
}

void Driver::emit(const std::string& ifname, uint32_t event, const Bytes& payload) {
    // The lose command works here: a matching event is swallowed before it gets a message id, so
    // the ids the host sees have no gap. The return right after the erase matters, as the iterator
    // is no longer valid.
    for (auto it = losses_.begin(); it != losses_.end(); ++it)
        if (it->interfaceName == ifname && it->event == event) {
            if (--it->count == 0) losses_.erase(it);
            return;
        }
    // A payload too long for a message is cut, and the total length at offset 0 is that of the
    // message as sent.
    size_t n = std::min(payload.size(), kMaxEventMessage - sizeof(EventHeader));
    Bytes msg(sizeof(EventHeader) + n, 0);
    putU32(msg, 0, uint32_t(msg.size()));
    putU32(msg, 4, kEventVendor);
    putU32(msg, 8, kEventClass);
    putU32(msg, 12, kEventSubclass);
    putU32(msg, 16, ++messageId_);
    putU32(msg, 20, event);
    // At most 15 bytes of the 16 byte name field are written, so the name always ends in a NUL
    // before the payload at 40.
    putBytes(msg, 24, ifname.data(), std::min<size_t>(ifname.size(), 15));
    putBytes(msg, 40, payload.data(), n);
    events_.push_back(std::move(msg));
}

void Driver::after(double due, std::function<void(double)> run) {
    // The order number settles ties: of two timers due at the same time the one added first runs
    // first.
    timers_.push_back({due, timerOrder_++, std::move(run)});
}

void Driver::advance(double now) {
    // The driver's clock never goes back, even if a caller passes an earlier time.
    now_ = std::max(now_, now);
    for (;;) {
        auto it = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        // The earliest timer is looked up anew in each round, because a run may add timers. One
        // that is added and due by now runs in the same call, in its proper place.
        if (it == timers_.end() || it->due > now) return;
        Timer t = std::move(*it);
        // The timer is moved out and erased before it runs: its function may call after(), which
        // can reallocate the list and make the iterator invalid.
        timers_.erase(it);
        // The function gets its own due time. After a long pause a scan that was due at 2.0 s
        // measures the signal of 2.0 s, even if now is 9.
        t.run(t.due);
    }
}

// Tells a caller how long it can wait before advance() has work again; empty when nothing is
// scheduled.
std::optional<double> Driver::nextDeadline() const {
    std::optional<double> d;
    for (const auto& t : timers_)
        if (!d || t.due < *d) d = t.due;
    return d;
}

// The caller takes over the queued messages and the queue is left empty, so each message is handed
// out once.
std::vector<Bytes> Driver::takeEvents() { return std::exchange(events_, {}); }

// Takes one text command and gives one answer; an answer that starts with "error:" means the
// command was refused. The words are read from the stream in order, so each check also uses up its
// argument.
std::string Driver::control(std::string_view line, double now) {
    advance(now);
    std::istringstream in{std::string(line)};
    std::string cmd;
    in >> cmd;
    // False when no word is left, when a word has trailing characters or when the value overflows.
    // With no word left *out keeps its value, which lets a caller preset a default. Base 0 takes
    // 0x10 as 16 and 010 as 8.
    auto number = [&](long long* out) {
        std::string t;
        if (!(in >> t)) return false;
        char* end = nullptr;
        errno = 0;
        *out = std::strtoll(t.c_str(), &end, 0);
        return errno == 0 && end && *end == 0;
    };
    if (cmd == "ping") return "ok";
    if (cmd == "stats") {
        std::string rest;
        std::getline(in, rest);
        return stats_.control(rest);
    }
    if (cmd == "fail") {
        // A code of 0 is refused, since it would look like success to the requester. "fail 2 16
        // 10" makes the next two requests of type 10 return 16.
        long long count, code, request;
        if (!number(&count) || !number(&code) || count < 1 || count > 1000 || code == 0 || code < INT32_MIN ||
            code > INT32_MAX)
            return "error: fail COUNT CODE [REQUEST]";
        Failure f;
        f.count = uint32_t(count);
        f.code = int32_t(code);
        if (number(&request)) f.request = uint32_t(request);
        failures_.push_back(f);
        return "ok";
    }
    std::string ifname;
    in >> ifname;
    if (cmd == "rssi") {
        // rssi BSSID VALUE [NOISE [TXFAIL%]]: the access point's signal
        // from now on; noise and transmit failures as they were unless given.
        auto mac = parseMac(ifname);
        long long v, noise, failPercent;
        if (!mac || !number(&v)) return "error: rssi BSSID VALUE [NOISE [TXFAIL%]]";
        // The failure share is read only after a noise value was found, because the arguments are
        // told apart by position alone.
        const bool hasNoise = number(&noise), hasFail = hasNoise && number(&failPercent);
        if ((hasNoise && (noise < -128 || noise > 0)) || (hasFail && (failPercent < 0 || failPercent > 100)))
            return "error: rssi BSSID VALUE [NOISE (-128 to 0) [TXFAIL% (0 to 100)]]";
        for (auto& ap : env_.accessPoints)
            if (ap.bssid == *mac) {
                // Noise and failures are sampled before the later points are erased, so the values
                // that hold now are carried into the new point.
                RssiPoint point{now, int(v), ap.noiseAt(now), ap.txFailAt(now)};
                if (hasNoise) point.noise = int(noise);
                if (hasFail) point.txFail = double(failPercent) / 100.0;
                // Removing the planned points after now makes the new value last, and it leaves
                // the appended point as the latest in the list.
                std::erase_if(ap.rssi, [&](const RssiPoint& p) { return p.time > now; });
                ap.rssi.push_back(point);
                return "ok";
            }
        return "error: no such access point";
    }
    Interface* i = find(ifname);
    if (cmd == "peer-services") return i ? peerServices_.requestsText(ifname) : "error: no such interface";
    if (cmd == "peer-event") {
        // peer-event IFNAME KEYHEX VALUEHEX [removed]: a service event 52
        // whose data the next reads of request 120 hand out.
        std::string keyHex, valueHex, removed;
        in >> keyHex >> valueHex >> removed;
        Bytes key, value;
        if (!i || !parseHex(keyHex, &key) || key.empty() || !parseHex(valueHex, &value) ||
            (!removed.empty() && removed != "removed"))
            return "error: peer-event IFNAME KEYHEX VALUEHEX [removed]";
        peerServices_.queueEvent(ifname, key, value, removed == "removed");
        emit(ifname, kEventPeerService, {});
        return "ok";
    }
    if (cmd == "drop" || cmd == "roam" || cmd == "event" || cmd == "status" || cmd == "air" || cmd == "lose") {
        if (!i) return "error: no such interface";
    }
    if (cmd == "air") {
        // What a monitor-mode capture hears: the channel the interface is
        // on (its network's while associated, else the one it was tuned
        // to); nothing while its radio is off.
        const uint32_t channel = i->associated ? env_.accessPoints[*i->associated].channel : i->channel;
        if (!powered(*i)) return "ok " + airText(Air{channel, {}});
        return "ok " + airText(airOfChannel(env_, channel, i->config.mac, now));
    }
    if (cmd == "status") {
        std::ostringstream out;
        out << ifname << (powered(*i) ? " on" : " off");
        if (i->associated) {
            const auto& ap = env_.accessPoints[*i->associated];
            out << " associated " << macText(ap.bssid) << " rssi " << ap.rssiAt(now);
        } else {
            out << " idle";
        }
        out << " virtual " << i->virtuals.size();
        // The hosting, background scan, reset, roam and scanning parts appear only when there is
        // something to tell, so a reader should look for the words and not for positions.
        if (i->hostedRunning) out << " hosting " << (i->hostedInterface ? i->hostedInterface->name : "-");
        if (i->bgScanRequests) {
            out << " bgscan " << i->bgScanRequests << " [";
            for (size_t k = 0; k < i->bgScanSSIDs.size(); ++k) out << (k ? "," : "") << i->bgScanSSIDs[k];
            out << "] bssids " << i->bgScanBSSIDs << " cache " << i->bgScanCache;
        }
        if (i->chipResets) out << " chipresets " << i->chipResets;
        if (i->roamRequests) out << " roamrequests " << i->roamRequests;
        // What the driver last took from the registry entry, so that a
        // caller can tell it has read a change that asks for no roam.
        if (i->roamParamsRead)
            out << " roamparams " << i->roamParams.profile << ' ' << int(i->roamParams.multiAP) << ' '
                << int(i->roamParams.offset);
        if (i->scanRunning) out << " scanning";
        return out.str();
    }
    if (cmd == "drop") {
        // Stays 4 when the command ends after the interface name. This is the reason the driver
        // itself uses for lost beacons, so a plain drop looks like a link that went out of range.
        long long reason = 4;
        number(&reason);
        if (!i->associated) return "error: not associated";
        linkDown(*i, true, uint32_t(reason));
        return "ok";
    }
    if (cmd == "roam") {
        std::string target;
        in >> target;
        auto mac = parseMac(target);
        if (!mac) return "error: roam IFNAME BSSID";
        if (!i->associated) return "error: not associated";
        const AccessPoint& from = env_.accessPoints[*i->associated];
        for (size_t k = 0; k < env_.accessPoints.size(); ++k) {
            const auto& ap = env_.accessPoints[k];
            if (ap.bssid != *mac) continue;
            // A roam stays within one network. Another SSID would need a new join with its own key
            // checks, which roamTo doesn't make.
            if (ap.ssid != from.ssid) return "error: another network";
            roamTo(*i, k, now, 0);
            return "ok";
        }
        return "error: no such access point";
    }
    if (cmd == "lose") {
        long long ev, count = 1;
        if (!number(&ev) || ev < 1 || ev > 97) return "error: lose IFNAME EVENT [COUNT]";
        // Read by hand because number() returns false both for a missing count and for a bad one.
        // Here a missing count means 1 and a bad one is an error.
        if (std::string t; in >> t) {
            char* end = nullptr;
            count = std::strtoll(t.c_str(), &end, 0);
            if (!end || *end || count < 1 || count > 1000) return "error: lose IFNAME EVENT [COUNT]";
        }
        losses_.push_back({ifname, uint32_t(ev), uint32_t(count)});
        return "ok";
    }
    if (cmd == "event") {
        long long ev;
        std::string hex;
        if (!number(&ev) || ev < 1 || ev > 97) return "error: event IFNAME NUMBER [HEX]";
        in >> hex;
        if (hex.size() % 2) return "error: odd hex";
        Bytes payload;
        if (!parseHex(hex, &payload)) return "error: bad hex";
        // Goes through emit like the driver's own events, so a loss set for this event number
        // swallows it too, while the command still answers ok.
        emit(ifname, uint32_t(ev), payload);
        return "ok";
    }
    return "error: unknown command";
}

} // namespace tessel::wifidriver

namespace tessel::wifidriver {

void Driver::recordJoinEvent(Interface& i, std::string action, uint32_t status, uint32_t reason, double now) {
    i.joinHistory.push_back({std::move(action), status, reason, now});
    // Keeps the latest kMaxJoinEvents entries: one is added per call, so removing the oldest one
    // is enough.
    if (i.joinHistory.size() > kMaxJoinEvents) i.joinHistory.erase(i.joinHistory.begin());
}

std::string Driver::associationHistory(std::string_view ifname) const {
    const Interface* i = nullptr;
    for (const auto& in : interfaces_)
        if (in.config.name == ifname) i = &in;
    // An unknown name gives an empty text, while a known interface without history gives an empty
    // array in serialized form.
    if (!i) return {};
    auto events = prim::Array::make();
    for (const auto& e : i->joinHistory) {
        const double ms = std::max(0.0, e.time * 1000);
        // Rounded to whole microseconds before it is split, so that the part below a second can't
        // reach 1000000. For 12.345678 s JA_TIMES is 12, JA_TIMEUS 345678 and JA_MTIME, which
        // drops the fraction, 12345.
        const uint64_t us = uint64_t(std::llround(std::max(0.0, e.time) * 1e6));
        events->append(prim::dict({{"JA_ACTION", e.action},
                                   {"JA_STATUS", prim::Number::fromUInt(e.status)},
                                   {"JA_REASON", prim::Number::fromUInt(e.reason)},
                                   {"JA_MTIME", prim::Number::fromUInt(uint64_t(ms))},
                                   {"JA_TIMES", prim::Number::fromUInt(us / 1000000)},
                                   {"JA_TIMEUS", prim::Number::fromUInt(us % 1000000)}}));
    }
    return deviceports::serializeText(*events);
}

} // namespace tessel::wifidriver
