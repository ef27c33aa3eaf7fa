// The controller core. Commands are answered as the Bluetooth Core
// Specification (Vol 4, Part E) lays them out; link-layer behaviour is a
// simulation over the air hub (see air.h), quick rather than timed like a
// radio, except where the host can see the time (inquiry length, page
// timeout, connection accept timeout, advertising interval).
#include "platform/btcontroller/core.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/btcontroller/hci.h"
#include "platform/log/log.h"

namespace tessel::btc {

using namespace hci;
namespace op = hci::opcode;
namespace ev = hci::event;
namespace st = hci::status;

namespace {

const log::Logger kLog("com.corvex.btcontroller", "Core");

using Key = std::array<uint8_t, 16>;

constexpr uint64_t kDefaultEventMask = 0x00001FFFFFFFFFFFull;
constexpr uint64_t kDefaultLeEventMask = 0x1Full;
constexpr uint32_t kGiac = 0x9E8B33;

// AES-128 of one block, as the Core Specification's security function e
// (and LE Encrypt) uses it: key and data most significant octet first.
Key aes128(const Key& keyMsbFirst, const Key& plainMsbFirst) {
    Key out{};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    if (ctx && EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, keyMsbFirst.data(), nullptr) == 1) {
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, out.data(), &len, plainMsbFirst.data(), 16);
    }
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

Key reversed(std::span<const uint8_t> b) {
    Key k{};
    for (size_t i = 0; i < 16 && i < b.size(); ++i) k[i] = b[b.size() - 1 - i];
    return k;
}

template <size_t N>
std::array<uint8_t, N> randomBytes() {
    std::array<uint8_t, N> out{};
    if (RAND_bytes(out.data(), N) != 1) {
        for (auto& b : out) b = static_cast<uint8_t>(std::rand());
    }
    return out;
}

struct SettingDef {
    uint16_t write;
    uint16_t read;
    uint8_t size;
};
// Settings the host writes and reads back unchanged.
constexpr SettingDef kSettings[] = {
    {op::kWriteLocalName, op::kReadLocalName, 248},
    {0x0C0A, 0x0C09, 1},             // PIN type
    {0x0C16, 0x0C15, 2},             // connection accept timeout
    {0x0C18, 0x0C17, 2},             // page timeout
    {op::kWriteScanEnable, op::kReadScanEnable, 1},
    {0x0C1C, 0x0C1B, 4},             // page scan activity
    {0x0C1E, 0x0C1D, 4},             // inquiry scan activity
    {0x0C20, 0x0C1F, 1},             // authentication enable
    {0x0C22, 0x0C21, 1},             // encryption mode
    {op::kWriteClassOfDevice, op::kReadClassOfDevice, 3},
    {0x0C26, 0x0C25, 2},             // voice setting
    {0x0C2A, 0x0C29, 1},             // number of broadcast retransmissions
    {0x0C2C, 0x0C2B, 1},             // hold mode activity
    {op::kWriteSynchronousFlowControlEnable, 0x0C2E, 1},
    {0x0C3C, 0x0C3B, 1},             // page scan period mode
    {0x0C3E, 0x0C3D, 1},             // page scan mode
    {0x0C43, 0x0C42, 1},             // inquiry scan type
    {0x0C45, op::kReadInquiryMode, 1},
    {0x0C47, 0x0C46, 1},             // page scan type
    {0x0C49, 0x0C48, 1},             // AFH channel assessment mode
    {op::kWriteExtendedInquiryResponse, op::kReadExtendedInquiryResponse, 241},
    {op::kWriteSimplePairingMode, 0x0C55, 1},
    {0x0C59, op::kReadInquiryResponseTransmitPowerLevel, 1},
    {0x0C5B, 0x0C5A, 1},             // default erroneous data reporting
    {0x0C67, 0x0C66, 1},             // flow control mode
    {op::kWriteLeHostSupport, op::kReadLeHostSupport, 2},
    {op::kWriteSecureConnectionsHostSupport, 0x0C79, 1},
    {op::kWriteDefaultLinkPolicySettings, op::kReadDefaultLinkPolicySettings, 2},
    {0x1802, 0x1801, 1},             // loopback mode
    {op::kLeWriteSuggestedDefaultDataLength, op::kLeReadSuggestedDefaultDataLength, 4},
};

// Commands answered with nothing but a status in Command Complete, with the
// exact parameter length each takes (-1: at least one byte, checked below).
struct PlainDef {
    uint16_t opcode;
    int size;
};
constexpr PlainDef kPlain[] = {
    {op::kSetEventMaskPage2, 8},
    {op::kSetAfhHostChannelClassification, 10},
    {op::kCreateNewUnitKey, 0},
    {op::kEnableDeviceUnderTestMode, 0},
    {op::kWriteSimplePairingDebugMode, 1},
    {op::kLeSetHostChannelClassification, 5},
    {op::kLeSetDefaultPhy, 3},
    {op::kLeReceiverTest, 1},
    {op::kLeTransmitterTest, 3},
    {op::kLeEnhancedReceiverTest, 3},
    {op::kLeEnhancedTransmitterTest, 4},
};

// The place of each implemented command in the Supported_Commands bitmap
// (octet, bit), as Read Local Supported Commands reports it.
struct SupportedBit {
    uint16_t opcode;
    uint8_t octet, bit;
};
constexpr SupportedBit kSupported[] = {
    {0x0401, 0, 0}, {0x0402, 0, 1}, {0x0405, 0, 4}, {0x0406, 0, 5}, {0x0407, 0, 6}, {0x0408, 0, 7},
    {0x0409, 1, 0}, {0x040A, 1, 1}, {0x040B, 1, 2}, {0x040C, 1, 3}, {0x040D, 1, 4}, {0x040E, 1, 5},
    {0x040F, 1, 6}, {0x0411, 1, 7}, {0x0413, 2, 0}, {0x0419, 2, 3}, {0x041A, 2, 4}, {0x041B, 2, 5},
    {0x041C, 2, 6}, {0x041D, 2, 7}, {0x041F, 3, 0}, {0x0428, 16, 3}, {0x0429, 16, 4}, {0x042A, 16, 5},
    {0x042B, 18, 7}, {0x042C, 19, 0}, {0x042D, 19, 1}, {0x042E, 19, 2}, {0x042F, 19, 3}, {0x0430, 19, 4},
    {0x0433, 19, 7}, {0x0434, 20, 3},
    {0x0801, 4, 1}, {0x0803, 4, 2}, {0x0804, 4, 3}, {0x0807, 4, 6}, {0x0809, 4, 7}, {0x080B, 5, 0},
    {0x080C, 5, 1}, {0x080D, 5, 2}, {0x080E, 5, 3}, {0x080F, 5, 4}, {0x0810, 5, 5}, {0x0811, 17, 4},
    {0x0C01, 5, 6}, {0x0C03, 5, 7}, {0x0C05, 6, 0}, {0x0C08, 6, 1}, {0x0C09, 6, 2}, {0x0C0A, 6, 3},
    {0x0C0B, 6, 4}, {0x0C0D, 6, 5}, {0x0C11, 6, 6}, {0x0C12, 6, 7}, {0x0C13, 7, 0}, {0x0C14, 7, 1},
    {0x0C15, 7, 2}, {0x0C16, 7, 3}, {0x0C17, 7, 4}, {0x0C18, 7, 5}, {0x0C19, 7, 6}, {0x0C1A, 7, 7},
    {0x0C1B, 8, 0}, {0x0C1C, 8, 1}, {0x0C1D, 8, 2}, {0x0C1E, 8, 3}, {0x0C1F, 8, 4}, {0x0C20, 8, 5},
    {0x0C21, 8, 6}, {0x0C22, 8, 7}, {0x0C23, 9, 0}, {0x0C24, 9, 1}, {0x0C25, 9, 2}, {0x0C26, 9, 3},
    {0x0C27, 9, 4}, {0x0C28, 9, 5}, {0x0C29, 9, 6}, {0x0C2A, 9, 7}, {0x0C2B, 10, 0}, {0x0C2C, 10, 1},
    {0x0C2D, 10, 2}, {0x0C2E, 10, 3}, {0x0C2F, 10, 4}, {0x0C31, 10, 5}, {0x0C33, 10, 6}, {0x0C35, 10, 7},
    {0x0C36, 11, 0}, {0x0C37, 11, 1}, {0x0C38, 11, 2}, {0x0C39, 11, 3}, {0x0C3A, 11, 4}, {0x0C3B, 11, 5},
    {0x0C3C, 11, 6}, {0x0C3D, 11, 7}, {0x0C3E, 12, 0}, {0x0C3F, 12, 1}, {0x0C42, 12, 4}, {0x0C43, 12, 5},
    {0x0C44, 12, 6}, {0x0C45, 12, 7}, {0x0C46, 13, 0}, {0x0C47, 13, 1}, {0x0C48, 13, 2}, {0x0C49, 13, 3},
    {0x0C51, 17, 0}, {0x0C52, 17, 1}, {0x0C53, 17, 2}, {0x0C55, 17, 5}, {0x0C56, 17, 6}, {0x0C57, 17, 7},
    {0x0C58, 18, 0}, {0x0C59, 18, 1}, {0x0C5A, 18, 2}, {0x0C5B, 18, 3}, {0x0C5F, 19, 6}, {0x0C60, 20, 2},
    {0x0C63, 22, 2}, {0x0C66, 23, 0}, {0x0C67, 23, 1}, {0x0C68, 24, 0}, {0x0C6C, 24, 5}, {0x0C6D, 24, 6},
    {0x0C79, 32, 2}, {0x0C7A, 32, 3}, {0x0C7B, 32, 4}, {0x0C7C, 32, 5},
    {0x1001, 14, 3}, {0x1002, 14, 4}, {0x1003, 14, 5}, {0x1004, 14, 6}, {0x1005, 14, 7}, {0x1007, 15, 0},
    {0x1009, 15, 1}, {0x1401, 15, 2}, {0x1402, 15, 3}, {0x1403, 15, 4}, {0x1405, 15, 5}, {0x1406, 15, 6},
    {0x1407, 15, 7}, {0x1408, 20, 4}, {0x1801, 16, 0}, {0x1802, 16, 1}, {0x1803, 16, 2}, {0x1804, 19, 5},
};
constexpr SupportedBit kSupportedLe[] = {
    {0x2001, 25, 0}, {0x2002, 25, 1}, {0x2003, 25, 2}, {0x2005, 25, 4}, {0x2006, 25, 5}, {0x2007, 25, 6},
    {0x2008, 25, 7}, {0x2009, 26, 0}, {0x200A, 26, 1}, {0x200B, 26, 2}, {0x200C, 26, 3}, {0x200D, 26, 4},
    {0x200E, 26, 5}, {0x200F, 26, 6}, {0x2010, 26, 7}, {0x2011, 27, 0}, {0x2012, 27, 1}, {0x2013, 27, 2},
    {0x2014, 27, 3}, {0x2015, 27, 4}, {0x2016, 27, 5}, {0x2017, 27, 6}, {0x2018, 27, 7}, {0x2019, 28, 0},
    {0x201A, 28, 1}, {0x201B, 28, 2}, {0x201C, 28, 3}, {0x201D, 28, 4}, {0x201E, 28, 5}, {0x201F, 28, 6},
    {0x2022, 33, 6}, {0x2023, 33, 7}, {0x2024, 34, 0}, {0x202F, 35, 3}, {0x2030, 35, 4}, {0x2031, 35, 5},
    {0x2032, 35, 6}, {0x2033, 35, 7}, {0x2034, 36, 0},
};

enum class PairState : uint8_t {
    None,
    WaitLinkKey,      // initiator: asked its host for a link key
    WaitPeerAuth,     // initiator: challenge sent
    WaitIoCap,        // asked our host for its IO capability
    WaitPeerIoCap,    // initiator: sent ours, waiting for the peer's
    WaitConfirm,      // user confirmation asked of our host
};

struct Link {
    uint16_t handle = 0;
    Transport transport = Transport::BrEdr;
    BdAddr peer{};            // the peer controller's BD_ADDR (routing address)
    uint8_t peerAddrType = 0; // LE: the peer's address as this side saw it
    BdAddr peerAddr{};
    uint8_t role = 0;         // 0 central, 1 peripheral
    uint8_t linkType = 1;     // 0 SCO, 1 ACL, 2 eSCO
    uint16_t aclHandle = 0;   // synchronous links: their ACL
    bool encrypted = false;
    bool authenticated = false;
    DeviceInfo peerInfo;
    uint16_t linkPolicy = 0x000F;
    uint16_t flushTimeout = 0;
    uint16_t supervisionTimeout = 0x7D00;
    uint16_t packetType = 0xCC18;
    uint16_t authPayloadTimeout = 0x0BB8;
    uint16_t interval = 0x0028, latency = 0, leTimeout = 0x01F4;
    uint8_t txPhy = 1, rxPhy = 1;
    uint8_t mode = 0;
    uint64_t modeTimer = 0;
    // Security in progress.
    PairState pair = PairState::None;
    bool pairInitiator = false;
    bool localConfirmed = false, peerConfirmed = false;
    bool responderWantsKey = false; // a peer's challenge waits for our host's key
    Key challenge{};
    Key key{};
    std::array<uint8_t, 8> leRand{};
    uint16_t leEdiv = 0;
    bool leEncrypting = false;
};

struct OutgoingPage {
    uint64_t timer = 0;
    bool allowRoleSwitch = false;
};
struct IncomingPage {
    uint8_t linkType = 1;
    uint32_t classOfDevice = 0;
    DeviceInfo info;
    uint64_t timer = 0;
};
struct OutgoingSync {
    uint16_t aclHandle = 0;
    uint8_t linkType = 2;
    bool legacy = false; // Add SCO Connection: answered by Connection Complete
};

struct Advertising {
    bool enabled = false;
    uint16_t intervalMin = 0x0800, intervalMax = 0x0800;
    uint8_t type = 0, ownType = 0, peerType = 0;
    BdAddr peerAddr{};
    uint8_t filterPolicy = 0;
    Bytes data, scanResponse;
    uint64_t timer = 0, directedTimeout = 0;
};

struct Scanning {
    bool enabled = false;
    uint8_t type = 0, ownType = 0, filterPolicy = 0;
    bool filterDuplicates = false;
    std::set<std::pair<uint8_t, std::vector<uint8_t>>> seen; // (report type, type + address)
    std::set<BdAddr> scanRequested;
};

struct Initiating {
    uint8_t filterPolicy = 0, peerType = 0, ownType = 0;
    BdAddr peerAddr{};
    uint16_t interval = 0x0028, latency = 0, timeout = 0x01F4;
    bool sent = false;
    BdAddr routeTo{};
    uint8_t targetType = 0;
    BdAddr targetAddr{};
};

struct Inquiry {
    bool active = false;
    uint8_t maxResponses = 0;
    uint32_t lap = kGiac;
    std::set<BdAddr> responded;
    uint64_t endTimer = 0, repeatTimer = 0;
};

} // namespace

struct Core::Impl {
    ControllerConfig cfg;
    HostSink toHost;
    AirSink toAir;
    Faults faults;
    uint64_t nowMs = 0;

    // Timers: deadline → ids, id → (deadline, action).
    uint64_t nextTimerId = 1;
    std::multimap<uint64_t, uint64_t> timerQueue;
    std::map<uint64_t, std::pair<uint64_t, std::function<void()>>> timers;

    // Controller state, restored by Reset.
    uint64_t eventMask = kDefaultEventMask;
    uint64_t leEventMask = kDefaultLeEventMask;
    std::map<uint16_t, Bytes> settings;
    std::array<uint8_t, 8> hostFeatures{};
    std::vector<uint32_t> iacLaps{kGiac};
    uint8_t hostFlowControl = 0;
    uint16_t hostAclCredits = 0, hostAclTotal = 0;
    std::vector<Bytes> heldForHost;
    std::map<BdAddr, Key> storedKeys;
    std::optional<BdAddr> randomAddress;
    std::set<std::pair<uint8_t, BdAddr>> whiteList;

    std::map<uint16_t, Link> links;
    std::map<BdAddr, OutgoingPage> outgoingPages;
    std::map<BdAddr, IncomingPage> incomingPages;   // ACL requests waiting for the host
    std::map<BdAddr, IncomingPage> incomingSyncs;   // synchronous requests waiting for the host
    std::map<BdAddr, OutgoingSync> outgoingSyncs;
    std::map<BdAddr, uint64_t> nameRequests;        // address → timer
    Inquiry inquiry;
    Advertising adv;
    Scanning scan;
    std::optional<Initiating> initiating;

    std::array<uint8_t, 64> supportedCommands{};

    Impl(ControllerConfig c, HostSink h, AirSink a) : cfg(std::move(c)), toHost(std::move(h)), toAir(std::move(a)) {
        for (auto& s : kSupported) supportedCommands[s.octet] |= uint8_t(1u << s.bit);
        if (cfg.le)
            for (auto& s : kSupportedLe) supportedCommands[s.octet] |= uint8_t(1u << s.bit);
        resetState();
    }

    // ---- time --------------------------------------------------------------
    uint64_t schedule(uint64_t delayMs, std::function<void()> fn) {
        uint64_t id = nextTimerId++;
        uint64_t at = nowMs + delayMs;
        timers[id] = {at, std::move(fn)};
        timerQueue.emplace(at, id);
        return id;
    }
    void cancel(uint64_t& id) {
        if (id == 0) return;
        auto it = timers.find(id);
        if (it != timers.end()) {
            auto range = timerQueue.equal_range(it->second.first);
            for (auto q = range.first; q != range.second; ++q)
                if (q->second == id) {
                    timerQueue.erase(q);
                    break;
                }
            timers.erase(it);
        }
        id = 0;
    }
    void advanceTo(uint64_t t) {
        if (t > nowMs) nowMs = t;
        while (!timerQueue.empty() && timerQueue.begin()->first <= nowMs) {
            uint64_t id = timerQueue.begin()->second;
            timerQueue.erase(timerQueue.begin());
            auto it = timers.find(id);
            if (it == timers.end()) continue;
            auto fn = std::move(it->second.second);
            timers.erase(it);
            fn();
        }
    }

    // ---- settings ------------------------------------------------------------
    Bytes& setting(uint16_t readOp) { return settings[readOp]; }
    uint8_t scanEnable() { return setting(op::kReadScanEnable)[0]; }
    uint16_t setting16(uint16_t readOp) {
        auto& v = setting(readOp);
        return static_cast<uint16_t>(v[0] | (v[1] << 8));
    }
    uint32_t classOfDevice() {
        auto& v = setting(op::kReadClassOfDevice);
        return v[0] | (v[1] << 8) | (uint32_t(v[2]) << 16);
    }
    std::string localName() {
        auto& v = setting(op::kReadLocalName);
        size_t n = 0;
        while (n < v.size() && v[n]) ++n;
        return std::string(v.begin(), v.begin() + n);
    }
    bool sspEnabled() { return setting(0x0C55)[0] != 0; }

    std::array<uint8_t, 8> featurePage0() const {
        // LMP features, Core Specification Vol 2, Part C, 3.3.
        std::array<uint8_t, 8> f{0xFF, 0xFE, 0x8D, 0xFE, 0x9B, 0xFF, 0x7B, 0x87};
        if (!cfg.bredr) f[4] |= 0x20; // BR/EDR Not Supported
        if (cfg.le) f[4] |= 0x40;     // LE Supported (Controller)
        if (!cfg.le) f[6] &= ~0x02;   // no simultaneous LE and BR/EDR
        return f;
    }
    std::array<uint8_t, 8> leFeatures() const {
        std::array<uint8_t, 8> f{0x3D, 0x00, 0, 0, 0, 0, 0, 0};
        if (cfg.le2mPhy) f[1] |= 0x01;
        return f;
    }
    DeviceInfo deviceInfo() {
        DeviceInfo d;
        d.lmpVersion = cfg.lmpVersion;
        d.manufacturer = cfg.manufacturer;
        d.lmpSubversion = cfg.lmpSubversion;
        d.maxPage = 2;
        d.featurePages[0] = featurePage0();
        d.featurePages[1] = hostFeatures;
        d.leFeatures = leFeatures();
        d.classOfDevice = classOfDevice();
        d.name = localName();
        return d;
    }

    void resetState() {
        timers.clear();
        timerQueue.clear();
        eventMask = kDefaultEventMask;
        leEventMask = kDefaultLeEventMask;
        settings.clear();
        for (auto& s : kSettings) settings[s.read] = Bytes(s.size, 0);
        Writer name;
        name.text(cfg.name, 248);
        settings[op::kReadLocalName] = name.take();
        settings[0x0C15] = {0x40, 0x1F};          // 5 s
        settings[0x0C17] = {0x00, 0x20};          // 5.12 s
        settings[0x0C1B] = {0x00, 0x08, 0x12, 0x00};
        settings[0x0C1D] = {0x00, 0x10, 0x12, 0x00};
        settings[op::kReadClassOfDevice] = {uint8_t(cfg.classOfDevice), uint8_t(cfg.classOfDevice >> 8),
                                            uint8_t(cfg.classOfDevice >> 16)};
        settings[0x0C25] = {0x60, 0x00};
        settings[0x0C29] = {0x01};
        settings[0x0C48] = {0x01};
        settings[op::kReadDefaultLinkPolicySettings] = {0x0F, 0x00};
        settings[op::kLeReadSuggestedDefaultDataLength] = {0x1B, 0x00, 0x48, 0x01};
        hostFeatures = {};
        iacLaps = {kGiac};
        hostFlowControl = 0;
        hostAclCredits = hostAclTotal = 0;
        heldForHost.clear();
        randomAddress.reset();
        whiteList.clear();
        links.clear();
        outgoingPages.clear();
        incomingPages.clear();
        incomingSyncs.clear();
        outgoingSyncs.clear();
        nameRequests.clear();
        inquiry = {};
        adv = {};
        scan = {};
        initiating.reset();
    }

    // ---- output ----------------------------------------------------------------
    bool eventEnabled(uint8_t code) const {
        if (code == ev::kCommandComplete || code == ev::kCommandStatus || code == ev::kNumberOfCompletedPackets)
            return true;
        if (code >= 1 && code <= 64) return (eventMask >> (code - 1)) & 1;
        return true;
    }
    void sendToHost(uint8_t type, std::span<const uint8_t> packet) {
        if (faults.stall) return;
        toHost(type, packet);
    }
    void event(uint8_t code, std::span<const uint8_t> params) {
        if (!eventEnabled(code)) return;
        Bytes pkt;
        pkt.reserve(params.size() + 2);
        pkt.push_back(code);
        pkt.push_back(static_cast<uint8_t>(params.size()));
        pkt.insert(pkt.end(), params.begin(), params.end());
        sendToHost(kEvent, pkt);
    }
    void event(uint8_t code, const Writer& w) { event(code, w.data()); }
    void leEvent(uint8_t sub, std::span<const uint8_t> params) {
        if (!cfg.le || !eventEnabled(ev::kLeMeta)) return;
        if (sub >= 1 && sub <= 64 && !((leEventMask >> (sub - 1)) & 1)) return;
        Bytes p;
        p.push_back(sub);
        p.insert(p.end(), params.begin(), params.end());
        event(ev::kLeMeta, p);
    }
    void leEvent(uint8_t sub, const Writer& w) { leEvent(sub, w.data()); }
    void complete(uint16_t opc, std::span<const uint8_t> ret) {
        Writer w;
        w.u8(1).u16(opc).bytes(ret);
        event(ev::kCommandComplete, w);
    }
    void complete(uint16_t opc, const Writer& w) { complete(opc, w.data()); }
    void completeStatus(uint16_t opc, uint8_t s) {
        uint8_t b = s;
        complete(opc, std::span<const uint8_t>(&b, 1));
    }
    void commandStatus(uint16_t opc, uint8_t s) {
        Writer w;
        w.u8(s).u8(1).u16(opc);
        event(ev::kCommandStatus, w);
    }
    void air(AirType type, const BdAddr& dst, const Writer& payload) { air(type, dst, payload.data()); }
    void air(AirType type, const BdAddr& dst, std::span<const uint8_t> payload = {}) {
        toAir(encodeAirFrame(type, cfg.address, dst, payload));
    }
    void numberOfCompleted(uint16_t handle, uint16_t count) {
        Writer w;
        w.u8(1).u16(handle).u16(count);
        event(ev::kNumberOfCompletedPackets, w);
    }

    // ---- links ---------------------------------------------------------------------
    uint16_t allocateHandle() {
        for (uint16_t h = 0x0001; h <= 0x0EFF; ++h)
            if (!links.count(h)) return h;
        return 0;
    }
    Link* linkByHandle(uint16_t h) {
        auto it = links.find(h);
        return it == links.end() ? nullptr : &it->second;
    }
    Link* linkTo(const BdAddr& peer, Transport t) {
        for (auto& [h, l] : links)
            if (l.peer == peer && l.transport == t) return &l;
        return nullptr;
    }
    Link* aclLinkByAddr(const BdAddr& addr) { return linkTo(addr, Transport::BrEdr); }

    void dropLink(uint16_t handle, uint8_t reason, bool notifyPeer) {
        Link* l = linkByHandle(handle);
        if (!l) return;
        if (l->transport == Transport::BrEdr) {
            std::vector<uint16_t> syncs;
            for (auto& [h, s] : links)
                if (s.transport == Transport::Sco && s.aclHandle == handle) syncs.push_back(h);
            for (uint16_t h : syncs) dropLink(h, reason, notifyPeer);
        }
        l = linkByHandle(handle);
        if (notifyPeer) {
            Writer w;
            w.u8(static_cast<uint8_t>(l->transport)).u8(reason);
            air(AirType::Disconnect, l->peer, w);
        }
        cancel(l->modeTimer);
        Writer e;
        e.u8(st::kSuccess).u16(handle).u8(notifyPeer ? st::kLocalHostTerminated : reason);
        links.erase(handle);
        event(ev::kDisconnectionComplete, e);
    }

    // ---- host input ----------------------------------------------------------------
    void fromHost(uint8_t type, std::span<const uint8_t> pkt) {
        if (faults.stall) {
            kLog.debug("stalled: host packet of type %u ignored", type);
            return;
        }
        switch (type) {
        case kCommand: {
            Reader r(pkt);
            uint16_t opc = r.u16();
            uint8_t len = r.u8();
            if (!r.ok() || r.remaining() != len) {
                kLog.error("malformed command packet (%zu bytes)", pkt.size());
                return;
            }
            command(opc, r.rest());
            return;
        }
        case kAcl: hostAcl(pkt); return;
        case kSco: hostSco(pkt); return;
        default: kLog.error("host packet of type %u dropped", type); return;
        }
    }

    void hostAcl(std::span<const uint8_t> pkt) {
        Reader r(pkt);
        uint16_t hf = r.u16();
        uint16_t len = r.u16();
        if (!r.ok() || r.remaining() != len) {
            kLog.error("malformed ACL packet (%zu bytes)", pkt.size());
            return;
        }
        uint16_t handle = hf & 0x0FFF;
        uint8_t pb = (hf >> 12) & 0x3;
        Link* l = linkByHandle(handle);
        if (!l || l->transport == Transport::Sco) {
            kLog.error("ACL data for unknown handle 0x%04x dropped", handle);
            return;
        }
        uint16_t limit = l->transport == Transport::Le ? cfg.leLength : cfg.aclLength;
        if (len > limit || len > 1024) {
            kLog.error("ACL packet of %u bytes exceeds the buffer size %u; dropped", len, limit);
            return;
        }
        Writer w;
        w.u8(static_cast<uint8_t>(l->transport)).u8(pb).bytes(r.rest());
        air(AirType::AclData, l->peer, w);
        numberOfCompleted(handle, 1);
    }

    void hostSco(std::span<const uint8_t> pkt) {
        Reader r(pkt);
        uint16_t hf = r.u16();
        uint8_t len = r.u8();
        if (!r.ok() || r.remaining() != len) {
            kLog.error("malformed SCO packet (%zu bytes)", pkt.size());
            return;
        }
        uint16_t handle = hf & 0x0FFF;
        Link* l = linkByHandle(handle);
        if (!l || l->transport != Transport::Sco) {
            kLog.error("SCO data for unknown handle 0x%04x dropped", handle);
            return;
        }
        air(AirType::SyncData, l->peer, r.rest());
        if (setting(0x0C2E)[0]) numberOfCompleted(handle, 1);
    }

    void deliverAcl(uint16_t handle, uint8_t pb, std::span<const uint8_t> data) {
        // Controller to host, a first fragment is always "automatically flushable".
        uint16_t hf = handle | (uint16_t(pb == 0x01 ? 0x01 : 0x02) << 12);
        Writer w;
        w.u16(hf).u16(static_cast<uint16_t>(data.size())).bytes(data);
        if (hostFlowControl & 0x01) {
            if (hostAclCredits == 0) {
                if (heldForHost.size() < 256) heldForHost.push_back(w.take());
                else kLog.error("host flow control: held ACL queue full; packet dropped");
                return;
            }
            --hostAclCredits;
        }
        sendToHost(kAcl, w.data());
    }

    // ---- commands ----------------------------------------------------------------------
    void command(uint16_t opc, std::span<const uint8_t> p) {
        if (faults.drop.count(opc)) {
            kLog.notice("fault: command 0x%04x dropped", opc);
            return;
        }
        if (auto it = faults.hwErrorOn.find(opc); it != faults.hwErrorOn.end()) {
            kLog.notice("fault: command 0x%04x answered by a hardware error", opc);
            sendHardwareError(it->second);
            return;
        }
        if (auto it = faults.malformedOn.find(opc); it != faults.malformedOn.end()) {
            kLog.notice("fault: command 0x%04x answered by a malformed event", opc);
            if (it->second == Faults::Malformed::Short) {
                // Num_HCI_Command_Packets and half of the opcode only.
                Bytes e{ev::kCommandComplete, 0x02, 0x01, uint8_t(opc & 0xFF)};
                sendToHost(kEvent, e);
            } else {
                // The opcode and a status, none of the return parameters.
                Bytes e{ev::kCommandComplete, 0x04, 0x01, uint8_t(opc & 0xFF), uint8_t(opc >> 8), 0x00};
                sendToHost(kEvent, e);
            }
            return;
        }
        if (!dispatch(opc, p)) {
            kLog.info("unknown command 0x%04x", opc);
            completeStatus(opc, st::kUnknownCommand);
        }
    }

    bool isLeOpcode(uint16_t opc) const { return (opc >> 10) == 0x08; }

    // Returns false for a command this controller does not know.
    bool dispatch(uint16_t opc, std::span<const uint8_t> p) {
        if (isLeOpcode(opc) && !cfg.le) return false;
        for (auto& s : kSettings) {
            if (opc == s.write) {
                if (p.size() != s.size) return completeStatus(opc, st::kInvalidParameters), true;
                settings[s.read].assign(p.begin(), p.end());
                settingWritten(opc);
                completeStatus(opc, st::kSuccess);
                return true;
            }
            if (opc == s.read) {
                if (!p.empty()) return completeStatus(opc, st::kInvalidParameters), true;
                Writer w;
                w.u8(st::kSuccess).bytes(settings[s.read]);
                complete(opc, w);
                return true;
            }
        }
        for (auto& d : kPlain) {
            if (opc == d.opcode) {
                completeStatus(opc, int(p.size()) == d.size ? st::kSuccess : st::kInvalidParameters);
                return true;
            }
        }
        Reader r(p);
        switch (opc) {
        // ---- initialisation and information ----
        case op::kReset:
            resetForHost();
            completeStatus(opc, st::kSuccess);
            return true;
        case op::kReadLocalVersionInformation: {
            Writer w;
            w.u8(st::kSuccess).u8(cfg.hciVersion).u16(cfg.hciRevision).u8(cfg.lmpVersion).u16(cfg.manufacturer)
                .u16(cfg.lmpSubversion);
            complete(opc, w);
            return true;
        }
        case op::kReadLocalSupportedCommands: {
            Writer w;
            w.u8(st::kSuccess).bytes(supportedCommands);
            complete(opc, w);
            return true;
        }
        case op::kReadLocalSupportedFeatures: {
            Writer w;
            w.u8(st::kSuccess).bytes(featurePage0());
            complete(opc, w);
            return true;
        }
        case op::kReadLocalExtendedFeatures: {
            uint8_t page = r.u8();
            if (!r.ok() || r.remaining() || page > 2) {
                Writer w;
                w.u8(st::kInvalidParameters).u8(page).u8(2).zeros(8);
                complete(opc, w);
                return true;
            }
            Writer w;
            w.u8(st::kSuccess).u8(page).u8(2);
            if (page == 0) w.bytes(featurePage0());
            else if (page == 1) w.bytes(hostFeatures);
            else w.zeros(8);
            complete(opc, w);
            return true;
        }
        case op::kReadBufferSize: {
            Writer w;
            w.u8(st::kSuccess).u16(cfg.aclLength).u8(cfg.scoLength).u16(cfg.aclCount).u16(cfg.scoCount);
            complete(opc, w);
            return true;
        }
        case op::kReadCountryCode: {
            Writer w;
            w.u8(st::kSuccess).u8(0);
            complete(opc, w);
            return true;
        }
        case op::kReadBdAddr: {
            Writer w;
            w.u8(st::kSuccess).bytes(cfg.address);
            complete(opc, w);
            return true;
        }
        case op::kSetEventMask:
            if (p.size() != 8) return completeStatus(opc, st::kInvalidParameters), true;
            eventMask = readU64(p);
            completeStatus(opc, st::kSuccess);
            return true;
        case op::kLeSetEventMask:
            if (p.size() != 8) return completeStatus(opc, st::kInvalidParameters), true;
            leEventMask = readU64(p);
            completeStatus(opc, st::kSuccess);
            return true;
        case op::kSetEventFilter:
            // Filters are accepted but not applied: every result and request reaches the host.
            completeStatus(opc, p.empty() || p.size() > 9 ? st::kInvalidParameters : st::kSuccess);
            return true;
        case op::kSetControllerToHostFlowControl: {
            uint8_t v = r.u8();
            if (!r.ok() || r.remaining() || v > 3) return completeStatus(opc, st::kInvalidParameters), true;
            hostFlowControl = v;
            hostAclCredits = hostAclTotal;
            completeStatus(opc, st::kSuccess);
            return true;
        }
        case op::kHostBufferSize: {
            r.u16();
            r.u8();
            uint16_t acl = r.u16();
            r.u16();
            if (!r.ok() || r.remaining()) return completeStatus(opc, st::kInvalidParameters), true;
            hostAclTotal = hostAclCredits = acl;
            completeStatus(opc, st::kSuccess);
            return true;
        }
        case op::kHostNumberOfCompletedPackets: {
            uint8_t n = r.u8();
            if (!r.ok() || r.remaining() != size_t(n) * 4) return completeStatus(opc, st::kInvalidParameters), true;
            // Handles first, then the counts (Core Specification arrays).
            auto handles = r.bytes(size_t(n) * 2);
            Reader counts(r.rest());
            (void)handles;
            for (uint8_t i = 0; i < n; ++i) {
                uint32_t c = hostAclCredits + counts.u16();
                hostAclCredits = static_cast<uint16_t>(std::min<uint32_t>(c, hostAclTotal));
            }
            flushHeld();
            return true; // no event unless in error
        }
        case op::kReadNumberOfSupportedIac: {
            Writer w;
            w.u8(st::kSuccess).u8(2);
            complete(opc, w);
            return true;
        }
        case op::kReadCurrentIacLap: {
            Writer w;
            w.u8(st::kSuccess).u8(static_cast<uint8_t>(iacLaps.size()));
            for (uint32_t lap : iacLaps) w.u24(lap);
            complete(opc, w);
            return true;
        }
        case op::kWriteCurrentIacLap: {
            uint8_t n = r.u8();
            if (!r.ok() || n < 1 || n > 2 || r.remaining() != size_t(n) * 3)
                return completeStatus(opc, st::kInvalidParameters), true;
            std::vector<uint32_t> laps;
            for (uint8_t i = 0; i < n; ++i) {
                uint32_t lap = r.u24();
                if (lap < 0x9E8B00 || lap > 0x9E8B3F) return completeStatus(opc, st::kInvalidParameters), true;
                laps.push_back(lap);
            }
            iacLaps = laps;
            completeStatus(opc, st::kSuccess);
            return true;
        }
        case op::kReadLocalOobData: {
            Writer w;
            w.u8(st::kSuccess).bytes(randomBytes<16>()).bytes(randomBytes<16>());
            complete(opc, w);
            return true;
        }
        case op::kReadStoredLinkKey: {
            r.array<6>();
            r.u8();
            Writer w;
            w.u8(r.ok() && !r.remaining() ? st::kSuccess : st::kInvalidParameters).u16(16).u16(0);
            complete(opc, w); // keys are never read back to the host
            return true;
        }
        case op::kWriteStoredLinkKey: {
            uint8_t n = r.u8();
            if (!r.ok() || r.remaining() != size_t(n) * 22) return completeStatus(opc, st::kInvalidParameters), true;
            uint8_t written = 0;
            for (uint8_t i = 0; i < n; ++i) {
                BdAddr a = r.array<6>();
                Key k = r.array<16>();
                if (storedKeys.size() >= 16 && !storedKeys.count(a)) continue;
                storedKeys[a] = k;
                ++written;
            }
            Writer w;
            w.u8(st::kSuccess).u8(written);
            complete(opc, w);
            return true;
        }
        case op::kDeleteStoredLinkKey: {
            BdAddr a = r.array<6>();
            uint8_t all = r.u8();
            if (!r.ok() || r.remaining()) return completeStatus(opc, st::kInvalidParameters), true;
            uint16_t n = 0;
            if (all) n = static_cast<uint16_t>(std::exchange(storedKeys, {}).size());
            else n = static_cast<uint16_t>(storedKeys.erase(a));
            Writer w;
            w.u8(st::kSuccess).u16(n);
            complete(opc, w);
            return true;
        }

        // ---- inquiry ----
        case op::kInquiry: {
            uint32_t lap = r.u24();
            uint8_t length = r.u8();
            uint8_t maxResp = r.u8();
            if (!r.ok() || r.remaining() || length < 1 || length > 0x30 || lap < 0x9E8B00 || lap > 0x9E8B3F)
                return commandStatus(opc, st::kInvalidParameters), true;
            if (inquiry.active || !cfg.bredr) return commandStatus(opc, st::kCommandDisallowed), true;
            commandStatus(opc, st::kSuccess);
            startInquiry(lap, length, maxResp);
            return true;
        }
        case op::kInquiryCancel:
            if (!p.empty()) return completeStatus(opc, st::kInvalidParameters), true;
            if (!inquiry.active) return completeStatus(opc, st::kCommandDisallowed), true;
            stopInquiry();
            completeStatus(opc, st::kSuccess);
            return true;

        // ---- BR/EDR connections ----
        case op::kCreateConnection: {
            BdAddr a = r.array<6>();
            r.u16();
            r.u8();
            r.u8();
            r.u16();
            uint8_t allowRoleSwitch = r.u8();
            if (!r.ok() || r.remaining()) return commandStatus(opc, st::kInvalidParameters), true;
            if (aclLinkByAddr(a) || outgoingPages.count(a)) return commandStatus(opc, st::kConnectionAlreadyExists), true;
            if (a == cfg.address) return commandStatus(opc, st::kInvalidParameters), true;
            commandStatus(opc, st::kSuccess);
            OutgoingPage page;
            page.allowRoleSwitch = allowRoleSwitch != 0;
            uint64_t timeoutMs = uint64_t(setting16(0x0C17)) * 625 / 1000;
            page.timer = schedule(timeoutMs, [this, a] { pageFailed(a, st::kPageTimeout); });
            outgoingPages[a] = page;
            Writer w;
            w.u8(1).u24(classOfDevice());
            writeDeviceInfo(w, deviceInfo());
            air(AirType::Page, a, w);
            return true;
        }
        case op::kCreateConnectionCancel: {
            BdAddr a = r.array<6>();
            if (!r.ok() || r.remaining()) return completeStatus(opc, st::kInvalidParameters), true;
            Writer w;
            auto it = outgoingPages.find(a);
            if (it == outgoingPages.end()) {
                w.u8(aclLinkByAddr(a) ? st::kConnectionAlreadyExists : st::kUnknownConnectionId).bytes(a);
                complete(opc, w);
                return true;
            }
            w.u8(st::kSuccess).bytes(a);
            complete(opc, w);
            air(AirType::PageCancel, a);
            pageFailed(a, st::kUnknownConnectionId);
            return true;
        }
        case op::kAcceptConnectionRequest: {
            BdAddr a = r.array<6>();
            uint8_t role = r.u8();
            if (!r.ok() || r.remaining() || role > 1) return commandStatus(opc, st::kInvalidParameters), true;
            if (incomingSyncs.count(a)) {
                commandStatus(opc, st::kSuccess);
                acceptSync(a);
                return true;
            }
            auto it = incomingPages.find(a);
            if (it == incomingPages.end()) return commandStatus(opc, st::kUnknownConnectionId), true;
            commandStatus(opc, st::kSuccess);
            IncomingPage in = it->second;
            cancel(in.timer);
            incomingPages.erase(it);
            Link l;
            l.handle = allocateHandle();
            l.transport = Transport::BrEdr;
            l.peer = a;
            l.role = role == 0 ? 0 : 1;
            l.peerInfo = in.info;
            Writer w;
            w.u8(l.role);
            writeDeviceInfo(w, deviceInfo());
            air(AirType::PageAccept, a, w);
            links[l.handle] = l;
            if (l.role == 0) roleChange(a, 0);
            connectionComplete(st::kSuccess, l.handle, a, 1);
            return true;
        }
        case op::kRejectConnectionRequest: {
            BdAddr a = r.array<6>();
            uint8_t reason = r.u8();
            if (!r.ok() || r.remaining() || reason < 0x0D || reason > 0x0F)
                return commandStatus(opc, st::kInvalidParameters), true;
            if (incomingSyncs.count(a)) {
                commandStatus(opc, st::kSuccess);
                rejectSync(a, reason);
                return true;
            }
            auto it = incomingPages.find(a);
            if (it == incomingPages.end()) return commandStatus(opc, st::kUnknownConnectionId), true;
            commandStatus(opc, st::kSuccess);
            cancel(it->second.timer);
            incomingPages.erase(it);
            Writer w;
            w.u8(reason);
            air(AirType::PageReject, a, w);
            connectionComplete(reason, 0, a, 1);
            return true;
        }
        case op::kDisconnect: {
            uint16_t h = r.u16() & 0x0FFF;
            uint8_t reason = r.u8();
            if (!r.ok() || r.remaining()) return commandStatus(opc, st::kInvalidParameters), true;
            if (!linkByHandle(h)) return commandStatus(opc, st::kUnknownConnectionId), true;
            commandStatus(opc, st::kSuccess);
            dropLink(h, reason, true);
            return true;
        }
        case op::kRemoteNameRequest: {
            BdAddr a = r.array<6>();
            r.u8();
            r.u8();
            r.u16();
            if (!r.ok() || r.remaining()) return commandStatus(opc, st::kInvalidParameters), true;
            if (nameRequests.count(a)) return commandStatus(opc, st::kCommandDisallowed), true;
            commandStatus(opc, st::kSuccess);
            uint64_t timeoutMs = uint64_t(setting16(0x0C17)) * 625 / 1000;
            nameRequests[a] = schedule(timeoutMs, [this, a] { nameRequestDone(a, st::kPageTimeout, {}); });
            air(AirType::NameRequest, a);
            return true;
        }
        case op::kRemoteNameRequestCancel: {
            BdAddr a = r.array<6>();
            if (!r.ok() || r.remaining()) return completeStatus(opc, st::kInvalidParameters), true;
            Writer w;
            bool pending = nameRequests.count(a) != 0;
            w.u8(pending ? st::kSuccess : st::kInvalidParameters).bytes(a);
            complete(opc, w);
            if (pending) nameRequestDone(a, st::kUnknownConnectionId, {});
            return true;
        }
        case op::kReadRemoteSupportedFeatures:
        case op::kReadRemoteVersionInformation:
        case op::kReadClockOffset: {
            uint16_t h = r.u16() & 0x0FFF;
            if (!r.ok() || r.remaining()) return commandStatus(opc, st::kInvalidParameters), true;
            Link* l = linkByHandle(h);
            if (!l || l->transport != Transport::BrEdr) return commandStatus(opc, st::kUnknownConnectionId), true;
            commandStatus(opc, st::kSuccess);
            Writer w;
            w.u8(st::kSuccess).u16(h);
            if (opc == op::kReadRemoteSupportedFeatures) {
                w.bytes(l->peerInfo.featurePages[0]);
                event(ev::kReadRemoteSupportedFeaturesComplete, w);
            } else if (opc == op::kReadRemoteVersionInformation) {
                w.u8(l->peerInfo.lmpVersion).u16(l->peerInfo.manufacturer).u16(l->peerInfo.lmpSubversion);
                event(ev::kReadRemoteVersionInformationComplete, w);
            } else {
                w.u16(0x1234);
                event(ev::kReadClockOffsetComplete, w);
            }
            return true;
        }
        case op::kReadRemoteExtendedFeatures: {
            uint16_t h = r.u16() & 0x0FFF;
            uint8_t page = r.u8();
            if (!r.ok() || r.remaining()) return commandStatus(opc, st::kInvalidParameters), true;
            Link* l = linkByHandle(h);
            if (!l || l->transport != Transport::BrEdr) return commandStatus(opc, st::kUnknownConnectionId), true;
            commandStatus(opc, st::kSuccess);
            Writer w;
            if (page > l->peerInfo.maxPage) {
                w.u8(st::kInvalidParameters).u16(h).u8(page).u8(l->peerInfo.maxPage).zeros(8);
            } else {
                w.u8(st::kSuccess).u16(h).u8(page).u8(l->peerInfo.maxPage).bytes(l->peerInfo.featurePages[page]);
            }
            event(ev::kReadRemoteExtendedFeaturesComplete, w);
            return true;
        }
        case op::kChangeConnectionPacketType: {
            uint16_t h = r.u16() & 0x0FFF;
            uint16_t types = r.u16();
            if (!r.ok() || r.remaining()) return commandStatus(opc, st::kInvalidParameters), true;
            Link* l = linkByHandle(h);
            if (!l) return commandStatus(opc, st::kUnknownConnectionId), true;
            commandStatus(opc, st::kSuccess);
            l->packetType = types;
            Writer w;
            w.u8(st::kSuccess).u16(h).u16(types);
            event(ev::kConnectionPacketTypeChanged, w);
            return true;
        }

        // ---- security ----
        case op::kAuthenticationRequested: {
            uint16_t h = r.u16() & 0x0FFF;
            if (!r.ok() || r.remaining()) return commandStatus(opc, st::kInvalidParameters), true;
            Link* l = linkByHandle(h);
            if (!l || l->transport != Transport::BrEdr) return commandStatus(opc, st::kUnknownConnectionId), true;
            if (l->pair != PairState::None) return commandStatus(opc, st::kCommandDisallowed), true;
            commandStatus(opc, st::kSuccess);
            l->pair = PairState::WaitLinkKey;
            l->pairInitiator = true;
            Writer w;
            w.bytes(l->peer);
            event(ev::kLinkKeyRequest, w);
            return true;
        }
        case op::kLinkKeyRequestReply:
        case op::kLinkKeyRequestNegativeReply: {
            BdAddr a = r.array<6>();
            Key key{};
            if (opc == op::kLinkKeyRequestReply) key = r.array<16>();
            if (!r.ok() || r.remaining()) return completeStatus(opc, st::kInvalidParameters), true;
            Link* l = aclLinkByAddr(a);
            Writer w;
            bool expected = l && (l->responderWantsKey || l->pair == PairState::WaitLinkKey);
            w.u8(expected ? st::kSuccess : st::kUnknownConnectionId).bytes(a);
            complete(opc, w);
            if (expected) linkKeyReply(*l, opc == op::kLinkKeyRequestReply ? std::optional<Key>(key) : std::nullopt);
            return true;
        }
        case op::kPinCodeRequestReply:
        case op::kPinCodeRequestNegativeReply: {
            // No legacy pairing here: PIN Code Request is never raised.
            BdAddr a = r.array<6>();
            Writer w;
            w.u8(st::kUnknownConnectionId).bytes(a);
            complete(opc, w);
            return true;
        }
        case op::kIoCapabilityRequestReply: {
            BdAddr a = r.array<6>();
            uint8_t io = r.u8(), oob = r.u8(), authReq = r.u8();
            if (!r.ok() || r.remaining() || io > 3) return completeStatus(opc, st::kInvalidParameters), true;
            Link* l = aclLinkByAddr(a);
            bool expected = l && l->pair == PairState::WaitIoCap;
            Writer w;
            w.u8(expected ? st::kSuccess : st::kUnknownConnectionId).bytes(a);
            complete(opc, w);
            if (expected) ioCapabilityReply(*l, io, oob, authReq);
            return true;
        }
        case op::kIoCapabilityRequestNegativeReply:
        case op::kUserConfirmationRequestReply:
        case op::kUserConfirmationRequestNegativeReply:
        case op::kUserPasskeyRequestReply:
        case op::kUserPasskeyRequestNegativeReply:
        case op::kRemoteOobDataRequestReply:
        case op::kRemoteOobDataRequestNegativeReply:
        case op::kSendKeypressNotification: {
            BdAddr a = r.array<6>();
            if (!r.ok()) return completeStatus(opc, st::kInvalidParameters), true;
            Link* l = aclLinkByAddr(a);
            bool confirm = opc == op::kUserConfirmationRequestReply || opc == op::kUserPasskeyRequestReply;
            bool refuse = opc == op::kUserConfirmationRequestNegativeReply ||
                          opc == op::kUserPasskeyRequestNegativeReply || opc == op::kIoCapabilityRequestNegativeReply;
            bool expected = l && ((confirm || refuse) ? (l->pair == PairState::WaitConfirm ||
                                                          (opc == op::kIoCapabilityRequestNegativeReply &&
                                                           l->pair == PairState::WaitIoCap))
                                                       : l->pair != PairState::None);
            Writer w;
            w.u8(expected ? st::kSuccess : st::kUnknownConnectionId).bytes(a);
            complete(opc, w);
            if (expected && confirm) userConfirmed(*l, true);
            else if (expected && refuse) userConfirmed(*l, false);
            return true;
        }
        case op::kSetConnectionEncryption: {
            uint16_t h = r.u16() & 0x0FFF;
            uint8_t enable = r.u8();
            if (!r.ok() || r.remaining() || enable > 1) return commandStatus(opc, st::kInvalidParameters), true;
            Link* l = linkByHandle(h);
            if (!l || l->transport != Transport::BrEdr) return commandStatus(opc, st::kUnknownConnectionId), true;
            if (enable && !l->authenticated) return commandStatus(opc, st::kCommandDisallowed), true;
            commandStatus(opc, st::kSuccess);
            l->encrypted = enable;
            Writer a;
            a.u8(uint8_t(Transport::BrEdr)).u8(st::kSuccess).u8(enable).u8(0);
            air(AirType::EncryptionDone, l->peer, a);
            encryptionChange(st::kSuccess, h, enable);
            return true;
        }
        case op::kRefreshEncryptionKey: {
            uint16_t h = r.u16() & 0x0FFF;
            if (!r.ok() || r.remaining()) return commandStatus(opc, st::kInvalidParameters), true;
            Link* l = linkByHandle(h);
            if (!l) return commandStatus(opc, st::kUnknownConnectionId), true;
            commandStatus(opc, st::kSuccess);
            Writer w;
            w.u8(l->encrypted ? st::kSuccess : st::kCommandDisallowed).u16(h);
            event(ev::kEncryptionKeyRefreshComplete, w);
            return true;
        }

        // ---- synchronous links ----
        case op::kSetupSynchronousConnection:
        case op::kAddScoConnection: {
            uint16_t h = r.u16() & 0x0FFF;
            uint16_t packetTypes = 0;
            if (opc == op::kSetupSynchronousConnection) {
                r.u32();
                r.u32();
                r.u16();
                r.u16();
                r.u8();
                packetTypes = r.u16();
            } else {
                packetTypes = r.u16();
            }
            if (!r.ok() || r.remaining()) return commandStatus(opc, st::kInvalidParameters), true;
            Link* l = linkByHandle(h);
            if (!l || l->transport == Transport::Le) return commandStatus(opc, st::kUnknownConnectionId), true;
            if (l->transport == Transport::Sco) {
                if (opc != op::kSetupSynchronousConnection) return commandStatus(opc, st::kCommandDisallowed), true;
                commandStatus(opc, st::kSuccess);
                Writer w;
                w.u8(st::kSuccess).u16(h).u8(l->linkType == 2 ? 0x06 : 0).u8(l->linkType == 2 ? 0x02 : 0)
                    .u16(cfg.scoLength).u16(cfg.scoLength);
                event(ev::kSynchronousConnectionChanged, w);
                return true;
            }
            if (outgoingSyncs.count(l->peer)) return commandStatus(opc, st::kCommandDisallowed), true;
            commandStatus(opc, st::kSuccess);
            OutgoingSync s;
            s.aclHandle = h;
            s.legacy = opc == op::kAddScoConnection;
            s.linkType = (!s.legacy && (packetTypes & 0x0038)) ? 2 : 0;
            outgoingSyncs[l->peer] = s;
            Writer w;
            w.u8(s.linkType);
            air(AirType::SyncConnect, l->peer, w);
            return true;
        }
        case op::kAcceptSynchronousConnectionRequest: {
            BdAddr a = r.array<6>();
            r.bytes(15);
            if (!r.ok() || r.remaining()) return commandStatus(opc, st::kInvalidParameters), true;
            if (!incomingSyncs.count(a)) return commandStatus(opc, st::kUnknownConnectionId), true;
            commandStatus(opc, st::kSuccess);
            acceptSync(a);
            return true;
        }
        case op::kRejectSynchronousConnectionRequest: {
            BdAddr a = r.array<6>();
            uint8_t reason = r.u8();
            if (!r.ok() || r.remaining() || reason < 0x0D || reason > 0x0F)
                return commandStatus(opc, st::kInvalidParameters), true;
            if (!incomingSyncs.count(a)) return commandStatus(opc, st::kUnknownConnectionId), true;
            commandStatus(opc, st::kSuccess);
            rejectSync(a, reason);
            return true;
        }

        // ---- link policy ----
        case op::kHoldMode:
        case op::kSniffMode:
        case op::kExitSniffMode: {
            uint16_t h = r.u16() & 0x0FFF;
            uint16_t maxInterval = 0;
            if (opc == op::kHoldMode) {
                maxInterval = r.u16();
                r.u16();
            } else if (opc == op::kSniffMode) {
                maxInterval = r.u16();
                r.bytes(6);
            }
            if (!r.ok() || r.remaining()) return commandStatus(opc, st::kInvalidParameters), true;
            Link* l = linkByHandle(h);
            if (!l || l->transport != Transport::BrEdr) return commandStatus(opc, st::kUnknownConnectionId), true;
            uint8_t mode = opc == op::kHoldMode ? 1 : opc == op::kSniffMode ? 2 : 0;
            if ((opc == op::kExitSniffMode && l->mode != 2) || (opc != op::kExitSniffMode && l->mode != 0))
                return commandStatus(opc, st::kCommandDisallowed), true;
            commandStatus(opc, st::kSuccess);
            setMode(*l, mode, maxInterval, true);
            return true;
        }
        case op::kQosSetup: {
            uint16_t h = r.u16() & 0x0FFF;
            auto rest = r.bytes(18);
            if (!r.ok() || r.remaining()) return commandStatus(opc, st::kInvalidParameters), true;
            if (!linkByHandle(h)) return commandStatus(opc, st::kUnknownConnectionId), true;
            commandStatus(opc, st::kSuccess);
            Writer w;
            w.u8(st::kSuccess).u16(h).bytes(rest);
            event(ev::kQosSetupComplete, w);
            return true;
        }
        case op::kFlowSpecification: {
            uint16_t h = r.u16() & 0x0FFF;
            auto rest = r.bytes(19);
            if (!r.ok() || r.remaining()) return commandStatus(opc, st::kInvalidParameters), true;
            if (!linkByHandle(h)) return commandStatus(opc, st::kUnknownConnectionId), true;
            commandStatus(opc, st::kSuccess);
            Writer w;
            w.u8(st::kSuccess).u16(h).bytes(rest);
            event(ev::kFlowSpecificationComplete, w);
            return true;
        }
        case op::kSwitchRole: {
            BdAddr a = r.array<6>();
            uint8_t role = r.u8();
            if (!r.ok() || r.remaining() || role > 1) return commandStatus(opc, st::kInvalidParameters), true;
            Link* l = aclLinkByAddr(a);
            if (!l) return commandStatus(opc, st::kUnknownConnectionId), true;
            if (l->role == role) return commandStatus(opc, st::kCommandDisallowed), true;
            commandStatus(opc, st::kSuccess);
            l->role = role;
            Writer w;
            w.u8(role);
            air(AirType::RoleSwitch, a, w);
            roleChange(a, role);
            return true;
        }
        case op::kEnhancedFlush: {
            uint16_t h = r.u16() & 0x0FFF;
            uint8_t type = r.u8();
            if (!r.ok() || r.remaining() || type != 0) return commandStatus(opc, st::kInvalidParameters), true;
            if (!linkByHandle(h)) return commandStatus(opc, st::kUnknownConnectionId), true;
            commandStatus(opc, st::kSuccess);
            Writer w;
            w.u16(h);
            event(ev::kEnhancedFlushComplete, w);
            return true;
        }
        case op::kRoleDiscovery:
        case op::kReadLinkPolicySettings:
        case op::kWriteLinkPolicySettings:
        case op::kSniffSubrating:
        case op::kFlush:
        case op::kReadAutomaticFlushTimeout:
        case op::kWriteAutomaticFlushTimeout:
        case op::kReadTransmitPowerLevel:
        case op::kReadLinkSupervisionTimeout:
        case op::kWriteLinkSupervisionTimeout:
        case op::kReadFailedContactCounter:
        case op::kResetFailedContactCounter:
        case op::kReadLinkQuality:
        case op::kReadRssi:
        case op::kReadAfhChannelMap:
        case op::kReadClock:
        case op::kReadEncryptionKeySize:
        case op::kReadAuthenticatedPayloadTimeout:
        case op::kWriteAuthenticatedPayloadTimeout:
        case op::kReadEnhancedTransmitPowerLevel:
        case op::kLeReadChannelMap:
        case op::kLeSetDataLength:
        case op::kLeReadPhy:
            linkCommand(opc, p);
            return true;

        // ---- LE ----
        case op::kLeReadBufferSize: {
            Writer w;
            w.u8(st::kSuccess).u16(cfg.leLength).u8(cfg.leCount);
            complete(opc, w);
            return true;
        }
        case op::kLeReadLocalSupportedFeatures: {
            Writer w;
            w.u8(st::kSuccess).bytes(leFeatures());
            complete(opc, w);
            return true;
        }
        case op::kLeReadSupportedStates: {
            Writer w;
            w.u8(st::kSuccess).u8(0xFF).u8(0xFF).u8(0xFF).u8(0xFF).u8(0xFF).u8(0x03).u8(0).u8(0);
            complete(opc, w);
            return true;
        }
        case op::kLeReadWhiteListSize: {
            Writer w;
            w.u8(st::kSuccess).u8(cfg.whiteListSize);
            complete(opc, w);
            return true;
        }
        case op::kLeReadAdvertisingChannelTxPower: {
            Writer w;
            w.u8(st::kSuccess).s8(cfg.advertisingTxPower);
            complete(opc, w);
            return true;
        }
        case op::kLeReadMaximumDataLength: {
            Writer w;
            w.u8(st::kSuccess).u16(251).u16(2120).u16(251).u16(2120);
            complete(opc, w);
            return true;
        }
        case op::kLeRand: {
            Writer w;
            w.u8(st::kSuccess).bytes(randomBytes<8>());
            complete(opc, w);
            return true;
        }
        case op::kLeEncrypt: {
            auto key = r.bytes(16);
            auto plain = r.bytes(16);
            if (!r.ok() || r.remaining()) return completeStatus(opc, st::kInvalidParameters), true;
            Key out = aes128(reversed(key), reversed(plain));
            Writer w;
            w.u8(st::kSuccess).bytes(reversed(out));
            complete(opc, w);
            return true;
        }
        case op::kLeSetRandomAddress: {
            BdAddr a = r.array<6>();
            if (!r.ok() || r.remaining()) return completeStatus(opc, st::kInvalidParameters), true;
            if (adv.enabled || scan.enabled) return completeStatus(opc, st::kCommandDisallowed), true;
            randomAddress = a;
            completeStatus(opc, st::kSuccess);
            return true;
        }
        case op::kLeSetAdvertisingParameters: {
            uint16_t mn = r.u16(), mx = r.u16();
            uint8_t type = r.u8(), own = r.u8(), peerType = r.u8();
            BdAddr peer = r.array<6>();
            uint8_t channels = r.u8(), filter = r.u8();
            if (!r.ok() || r.remaining() || type > 4 || own > 3 || peerType > 1 || (channels & 0x07) == 0 ||
                filter > 3 || (type != 1 && (mn < 0x0020 || mx > 0x4000 || mn > mx)))
                return completeStatus(opc, st::kInvalidParameters), true;
            if (adv.enabled) return completeStatus(opc, st::kCommandDisallowed), true;
            adv.intervalMin = mn;
            adv.intervalMax = mx;
            adv.type = type;
            adv.ownType = own;
            adv.peerType = peerType;
            adv.peerAddr = peer;
            adv.filterPolicy = filter;
            completeStatus(opc, st::kSuccess);
            return true;
        }
        case op::kLeSetAdvertisingData:
        case op::kLeSetScanResponseData: {
            uint8_t len = r.u8();
            auto data = r.bytes(31);
            if (!r.ok() || r.remaining() || len > 31) return completeStatus(opc, st::kInvalidParameters), true;
            (opc == op::kLeSetAdvertisingData ? adv.data : adv.scanResponse).assign(data.begin(), data.begin() + len);
            completeStatus(opc, st::kSuccess);
            return true;
        }
        case op::kLeSetAdvertisingEnable: {
            uint8_t en = r.u8();
            if (!r.ok() || r.remaining() || en > 1) return completeStatus(opc, st::kInvalidParameters), true;
            if (en && adv.ownType == 1 && !randomAddress) return completeStatus(opc, st::kInvalidParameters), true;
            completeStatus(opc, st::kSuccess);
            if (en && !adv.enabled) startAdvertising();
            else if (!en) stopAdvertising();
            return true;
        }
        case op::kLeSetScanParameters: {
            uint8_t type = r.u8();
            uint16_t interval = r.u16(), window = r.u16();
            uint8_t own = r.u8(), filter = r.u8();
            if (!r.ok() || r.remaining() || type > 1 || interval < 4 || window < 4 || window > interval || own > 3 ||
                filter > 3)
                return completeStatus(opc, st::kInvalidParameters), true;
            if (scan.enabled) return completeStatus(opc, st::kCommandDisallowed), true;
            scan.type = type;
            scan.ownType = own;
            scan.filterPolicy = filter;
            completeStatus(opc, st::kSuccess);
            return true;
        }
        case op::kLeSetScanEnable: {
            uint8_t en = r.u8(), dup = r.u8();
            if (!r.ok() || r.remaining() || en > 1 || dup > 1) return completeStatus(opc, st::kInvalidParameters), true;
            completeStatus(opc, st::kSuccess);
            if (en && !scan.enabled) {
                scan.seen.clear();
                scan.scanRequested.clear();
            }
            scan.enabled = en;
            scan.filterDuplicates = dup;
            return true;
        }
        case op::kLeCreateConnection: {
            Initiating in;
            r.u16();
            r.u16();
            in.filterPolicy = r.u8();
            in.peerType = r.u8();
            in.peerAddr = r.array<6>();
            in.ownType = r.u8();
            uint16_t mn = r.u16(), mx = r.u16();
            in.latency = r.u16();
            in.timeout = r.u16();
            r.u16();
            r.u16();
            if (!r.ok() || r.remaining() || in.filterPolicy > 1 || in.peerType > 3 || in.ownType > 3 || mn < 6 ||
                mx > 0x0C80 || mn > mx || in.timeout < 0x000A || in.timeout > 0x0C80)
                return commandStatus(opc, st::kInvalidParameters), true;
            if (initiating) return commandStatus(opc, st::kCommandDisallowed), true;
            for (auto& [h, l] : links)
                if (l.transport == Transport::Le && l.peerAddr == in.peerAddr && in.filterPolicy == 0)
                    return commandStatus(opc, st::kConnectionAlreadyExists), true;
            in.interval = mx;
            commandStatus(opc, st::kSuccess);
            initiating = in;
            return true;
        }
        case op::kLeCreateConnectionCancel: {
            if (!p.empty()) return completeStatus(opc, st::kInvalidParameters), true;
            if (!initiating) return completeStatus(opc, st::kCommandDisallowed), true;
            completeStatus(opc, st::kSuccess);
            Initiating in = *initiating;
            initiating.reset();
            leConnectionComplete(st::kUnknownConnectionId, 0, 0, in.peerType, in.peerAddr, 0, 0, 0);
            return true;
        }
        case op::kLeClearWhiteList:
            if (!p.empty()) return completeStatus(opc, st::kInvalidParameters), true;
            whiteList.clear();
            completeStatus(opc, st::kSuccess);
            return true;
        case op::kLeAddDeviceToWhiteList:
        case op::kLeRemoveDeviceFromWhiteList: {
            uint8_t type = r.u8();
            BdAddr a = r.array<6>();
            if (!r.ok() || r.remaining() || (type > 1 && type != 0xFF))
                return completeStatus(opc, st::kInvalidParameters), true;
            if (opc == op::kLeAddDeviceToWhiteList) {
                if (whiteList.size() >= cfg.whiteListSize && !whiteList.count({type, a}))
                    return completeStatus(opc, st::kMemoryCapacityExceeded), true;
                whiteList.insert({type, a});
            } else {
                whiteList.erase({type, a});
            }
            completeStatus(opc, st::kSuccess);
            return true;
        }
        case op::kLeConnectionUpdate: {
            uint16_t h = r.u16() & 0x0FFF;
            uint16_t mn = r.u16(), mx = r.u16(), latency = r.u16(), timeout = r.u16();
            r.u16();
            r.u16();
            if (!r.ok() || r.remaining() || mn < 6 || mx > 0x0C80 || mn > mx)
                return commandStatus(opc, st::kInvalidParameters), true;
            Link* l = linkByHandle(h);
            if (!l || l->transport != Transport::Le) return commandStatus(opc, st::kUnknownConnectionId), true;
            commandStatus(opc, st::kSuccess);
            Writer a;
            a.u16(mx).u16(latency).u16(timeout);
            air(AirType::LeConnectionUpdate, l->peer, a);
            connectionUpdated(*l, mx, latency, timeout);
            return true;
        }
        case op::kLeReadRemoteFeatures: {
            uint16_t h = r.u16() & 0x0FFF;
            if (!r.ok() || r.remaining()) return commandStatus(opc, st::kInvalidParameters), true;
            Link* l = linkByHandle(h);
            if (!l || l->transport != Transport::Le) return commandStatus(opc, st::kUnknownConnectionId), true;
            commandStatus(opc, st::kSuccess);
            Writer w;
            w.u8(st::kSuccess).u16(h).bytes(l->peerInfo.leFeatures);
            leEvent(le_event::kReadRemoteFeaturesComplete, w);
            return true;
        }
        case op::kLeSetPhy: {
            uint16_t h = r.u16() & 0x0FFF;
            uint8_t all = r.u8(), tx = r.u8(), rx = r.u8();
            r.u16();
            if (!r.ok() || r.remaining()) return commandStatus(opc, st::kInvalidParameters), true;
            Link* l = linkByHandle(h);
            if (!l || l->transport != Transport::Le) return commandStatus(opc, st::kUnknownConnectionId), true;
            commandStatus(opc, st::kSuccess);
            bool two = cfg.le2mPhy && (l->peerInfo.leFeatures[1] & 0x01);
            if (!(all & 1)) l->txPhy = (tx & 0x02) && two ? 2 : 1;
            if (!(all & 2)) l->rxPhy = (rx & 0x02) && two ? 2 : 1;
            Writer w;
            w.u8(st::kSuccess).u16(h).u8(l->txPhy).u8(l->rxPhy);
            leEvent(le_event::kPhyUpdateComplete, w);
            return true;
        }
        case op::kLeStartEncryption: {
            uint16_t h = r.u16() & 0x0FFF;
            auto rand = r.array<8>();
            uint16_t ediv = r.u16();
            auto ltk = r.bytes(16);
            if (!r.ok() || r.remaining()) return commandStatus(opc, st::kInvalidParameters), true;
            Link* l = linkByHandle(h);
            if (!l || l->transport != Transport::Le) return commandStatus(opc, st::kUnknownConnectionId), true;
            if (l->role != 0 || l->leEncrypting) return commandStatus(opc, st::kCommandDisallowed), true;
            commandStatus(opc, st::kSuccess);
            l->leEncrypting = true;
            std::copy(ltk.begin(), ltk.end(), l->key.begin());
            l->challenge = randomBytes<16>();
            Writer a;
            a.u8(uint8_t(Transport::Le)).bytes(l->challenge).bytes(rand).u16(ediv);
            air(AirType::AuthChallenge, l->peer, a);
            return true;
        }
        case op::kLeLongTermKeyRequestReply:
        case op::kLeLongTermKeyRequestNegativeReply: {
            uint16_t h = r.u16() & 0x0FFF;
            Key ltk{};
            if (opc == op::kLeLongTermKeyRequestReply) ltk = r.array<16>();
            if (!r.ok() || r.remaining()) return completeStatus(opc, st::kInvalidParameters), true;
            Link* l = linkByHandle(h);
            bool expected = l && l->transport == Transport::Le && l->responderWantsKey;
            Writer w;
            w.u8(expected ? st::kSuccess : st::kUnknownConnectionId).u16(h);
            complete(opc, w);
            if (!expected) return true;
            l->responderWantsKey = false;
            Writer a;
            if (opc == op::kLeLongTermKeyRequestReply) {
                a.u8(uint8_t(Transport::Le)).u8(st::kSuccess).bytes(aes128(ltk, l->challenge));
            } else {
                a.u8(uint8_t(Transport::Le)).u8(st::kPinOrKeyMissing).zeros(16);
            }
            air(AirType::AuthResponse, l->peer, a);
            return true;
        }
        case op::kLeTestEnd: {
            Writer w;
            w.u8(st::kSuccess).u16(0);
            complete(opc, w);
            return true;
        }
        default: return false;
        }
    }

    static uint64_t readU64(std::span<const uint8_t> p) {
        uint64_t v = 0;
        for (size_t i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
        return v;
    }

    void settingWritten(uint16_t opc) {
        if (opc == op::kWriteSimplePairingMode) {
            hostFeatures[0] = (hostFeatures[0] & ~0x01) | (setting(0x0C55)[0] ? 0x01 : 0);
        } else if (opc == op::kWriteLeHostSupport) {
            auto& v = setting(op::kReadLeHostSupport);
            hostFeatures[0] = (hostFeatures[0] & ~0x06) | (v[0] ? 0x02 : 0) | (v[1] ? 0x04 : 0);
        } else if (opc == op::kWriteSecureConnectionsHostSupport) {
            hostFeatures[0] = (hostFeatures[0] & ~0x08) | (setting(0x0C79)[0] ? 0x08 : 0);
        }
    }

    void linkCommand(uint16_t opc, std::span<const uint8_t> p) {
        Reader r(p);
        uint16_t h = r.u16() & 0x0FFF;
        Link* l = linkByHandle(h);
        Writer w;
        auto fail = [&](uint8_t s) {
            Writer f;
            f.u8(s).u16(h);
            complete(opc, f);
        };
        switch (opc) {
        case op::kReadClock: {
            uint8_t which = r.u8();
            if (!r.ok() || r.remaining() || which > 1) return fail(st::kInvalidParameters);
            if (which == 1 && !l) return fail(st::kUnknownConnectionId);
            // Bluetooth clock: 3.2 kHz ticks, 28 bits.
            uint32_t clock = static_cast<uint32_t>((nowMs * 16 / 5) & 0x0FFFFFFF);
            w.u8(st::kSuccess).u16(h).u32(clock).u16(which ? 0x0014 : 0);
            return complete(opc, w);
        }
        default: break;
        }
        if (!l) return fail(r.ok() ? st::kUnknownConnectionId : st::kInvalidParameters);
        switch (opc) {
        case op::kRoleDiscovery:
            if (r.remaining()) return fail(st::kInvalidParameters);
            w.u8(st::kSuccess).u16(h).u8(l->role);
            break;
        case op::kReadLinkPolicySettings:
            if (r.remaining()) return fail(st::kInvalidParameters);
            w.u8(st::kSuccess).u16(h).u16(l->linkPolicy);
            break;
        case op::kWriteLinkPolicySettings: {
            uint16_t v = r.u16();
            if (!r.ok() || r.remaining()) return fail(st::kInvalidParameters);
            l->linkPolicy = v;
            w.u8(st::kSuccess).u16(h);
            break;
        }
        case op::kSniffSubrating:
            r.bytes(6);
            if (!r.ok() || r.remaining()) return fail(st::kInvalidParameters);
            w.u8(st::kSuccess).u16(h);
            break;
        case op::kFlush:
        case op::kResetFailedContactCounter:
            if (r.remaining()) return fail(st::kInvalidParameters);
            w.u8(st::kSuccess).u16(h);
            break;
        case op::kReadAutomaticFlushTimeout:
            w.u8(st::kSuccess).u16(h).u16(l->flushTimeout);
            break;
        case op::kWriteAutomaticFlushTimeout: {
            uint16_t v = r.u16();
            if (!r.ok() || r.remaining() || v > 0x07FF) return fail(st::kInvalidParameters);
            l->flushTimeout = v;
            w.u8(st::kSuccess).u16(h);
            break;
        }
        case op::kReadTransmitPowerLevel: {
            uint8_t type = r.u8();
            if (!r.ok() || r.remaining() || type > 1) return fail(st::kInvalidParameters);
            w.u8(st::kSuccess).u16(h).s8(type ? 20 : 4);
            break;
        }
        case op::kReadLinkSupervisionTimeout:
            w.u8(st::kSuccess).u16(h).u16(l->supervisionTimeout);
            break;
        case op::kWriteLinkSupervisionTimeout: {
            uint16_t v = r.u16();
            if (!r.ok() || r.remaining()) return fail(st::kInvalidParameters);
            l->supervisionTimeout = v;
            w.u8(st::kSuccess).u16(h);
            break;
        }
        case op::kReadFailedContactCounter:
            w.u8(st::kSuccess).u16(h).u16(0);
            break;
        case op::kReadLinkQuality:
            w.u8(st::kSuccess).u16(h).u8(0xFF);
            break;
        case op::kReadRssi:
            w.u8(st::kSuccess).u16(h).s8(-40);
            break;
        case op::kReadAfhChannelMap:
            w.u8(st::kSuccess).u16(h).u8(1);
            for (int i = 0; i < 9; ++i) w.u8(0xFF);
            w.u8(0x7F);
            break;
        case op::kReadEncryptionKeySize:
            if (!l->encrypted) return fail(st::kCommandDisallowed);
            w.u8(st::kSuccess).u16(h).u8(16);
            break;
        case op::kReadAuthenticatedPayloadTimeout:
            w.u8(st::kSuccess).u16(h).u16(l->authPayloadTimeout);
            break;
        case op::kWriteAuthenticatedPayloadTimeout: {
            uint16_t v = r.u16();
            if (!r.ok() || r.remaining() || v == 0) return fail(st::kInvalidParameters);
            l->authPayloadTimeout = v;
            w.u8(st::kSuccess).u16(h);
            break;
        }
        case op::kReadEnhancedTransmitPowerLevel: {
            r.u8();
            if (!r.ok() || r.remaining()) return fail(st::kInvalidParameters);
            w.u8(st::kSuccess).u16(h).s8(4).s8(4).s8(4);
            break;
        }
        case op::kLeReadChannelMap:
            if (l->transport != Transport::Le) return fail(st::kUnknownConnectionId);
            w.u8(st::kSuccess).u16(h).u8(0xFF).u8(0xFF).u8(0xFF).u8(0xFF).u8(0x1F);
            break;
        case op::kLeSetDataLength:
            r.u16();
            r.u16();
            if (!r.ok() || r.remaining()) return fail(st::kInvalidParameters);
            if (l->transport != Transport::Le) return fail(st::kUnknownConnectionId);
            w.u8(st::kSuccess).u16(h);
            break;
        case op::kLeReadPhy:
            if (l->transport != Transport::Le) return fail(st::kUnknownConnectionId);
            w.u8(st::kSuccess).u16(h).u8(l->txPhy).u8(l->rxPhy);
            break;
        default: return fail(st::kUnknownCommand);
        }
        complete(opc, w);
    }

    void flushHeld() {
        while (!heldForHost.empty() && (hostAclCredits > 0 || !(hostFlowControl & 1))) {
            Bytes pkt = std::move(heldForHost.front());
            heldForHost.erase(heldForHost.begin());
            if (hostFlowControl & 1) --hostAclCredits;
            sendToHost(kAcl, pkt);
        }
    }

    void resetForHost() {
        // Links vanish without a word to the peers, as with a chip reset:
        // they see the link time out.
        for (auto& [h, l] : links) {
            Writer w;
            w.u8(static_cast<uint8_t>(l.transport)).u8(st::kConnectionTimeout);
            air(AirType::Disconnect, l.peer, w);
        }
        for (auto& [a, page] : outgoingPages) air(AirType::PageCancel, a);
        resetState();
    }

    // ---- events shared by several paths ------------------------------------------------
    void connectionComplete(uint8_t s, uint16_t h, const BdAddr& a, uint8_t linkType, uint8_t enc = 0) {
        Writer w;
        w.u8(s).u16(h).bytes(a).u8(linkType).u8(enc);
        event(ev::kConnectionComplete, w);
    }
    void roleChange(const BdAddr& a, uint8_t role) {
        Writer w;
        w.u8(st::kSuccess).bytes(a).u8(role);
        event(ev::kRoleChange, w);
    }
    void encryptionChange(uint8_t s, uint16_t h, uint8_t on) {
        Writer w;
        w.u8(s).u16(h).u8(on);
        event(ev::kEncryptionChange, w);
    }
    void leConnectionComplete(uint8_t s, uint16_t h, uint8_t role, uint8_t peerType, const BdAddr& peer,
                              uint16_t interval, uint16_t latency, uint16_t timeout) {
        Writer w;
        w.u8(s).u16(h).u8(role).u8(peerType).bytes(peer).u16(interval).u16(latency).u16(timeout)
            .u8(role == 1 ? 0x01 : 0x00);
        leEvent(le_event::kConnectionComplete, w);
    }
    void connectionUpdated(Link& l, uint16_t interval, uint16_t latency, uint16_t timeout) {
        l.interval = interval;
        l.latency = latency;
        l.leTimeout = timeout;
        Writer w;
        w.u8(st::kSuccess).u16(l.handle).u16(interval).u16(latency).u16(timeout);
        leEvent(le_event::kConnectionUpdateComplete, w);
    }
    void setMode(Link& l, uint8_t mode, uint16_t interval, bool tellPeer) {
        cancel(l.modeTimer);
        l.mode = mode;
        if (tellPeer) {
            Writer a;
            a.u8(mode).u16(interval);
            air(AirType::ModeChange, l.peer, a);
        }
        Writer w;
        w.u8(st::kSuccess).u16(l.handle).u8(mode).u16(interval);
        event(ev::kModeChange, w);
        if (mode == 1) {
            // Hold ends by itself after its interval.
            uint16_t h = l.handle;
            l.modeTimer = schedule(uint64_t(interval) * 625 / 1000, [this, h] {
                if (Link* x = linkByHandle(h)) {
                    x->modeTimer = 0;
                    setMode(*x, 0, 0, false);
                }
            });
        }
    }

    // ---- inquiry ------------------------------------------------------------------------
    void startInquiry(uint32_t lap, uint8_t length, uint8_t maxResp) {
        inquiry.active = true;
        inquiry.lap = lap;
        inquiry.maxResponses = maxResp;
        inquiry.responded.clear();
        inquiry.endTimer = schedule(uint64_t(length) * 1280, [this] {
            inquiry.endTimer = 0;
            finishInquiry();
        });
        broadcastInquiry();
    }
    void broadcastInquiry() {
        Writer w;
        w.u24(inquiry.lap);
        air(AirType::Inquiry, kBroadcast, w);
        // Scanners that turn on later still hear the next train.
        inquiry.repeatTimer = schedule(1280, [this] {
            inquiry.repeatTimer = 0;
            if (inquiry.active) broadcastInquiry();
        });
    }
    void stopInquiry() {
        inquiry.active = false;
        cancel(inquiry.endTimer);
        cancel(inquiry.repeatTimer);
    }
    void finishInquiry() {
        stopInquiry();
        Writer w;
        w.u8(st::kSuccess);
        event(ev::kInquiryComplete, w);
    }
    void inquiryResponse(const AirFrame& f) {
        if (!inquiry.active || inquiry.responded.count(f.src)) return;
        inquiry.responded.insert(f.src);
        Reader r(f.payload);
        uint32_t cod = r.u24();
        uint8_t psrm = r.u8();
        uint16_t clockOffset = r.u16();
        int8_t rssi = r.s8();
        auto eir = r.rest();
        uint8_t mode = setting(op::kReadInquiryMode)[0];
        Writer w;
        if (mode == 0) {
            w.u8(1).bytes(f.src).u8(psrm).u8(0).u8(0).u24(cod).u16(clockOffset);
            event(ev::kInquiryResult, w);
        } else if (mode == 1 || eir.empty()) {
            w.u8(1).bytes(f.src).u8(psrm).u8(0).u24(cod).u16(clockOffset).s8(rssi);
            event(ev::kInquiryResultWithRssi, w);
        } else {
            w.u8(1).bytes(f.src).u8(psrm).u8(0).u24(cod).u16(clockOffset).s8(rssi).bytes(eir).zeros(240 - eir.size());
            event(ev::kExtendedInquiryResult, w);
        }
        if (inquiry.maxResponses && inquiry.responded.size() >= inquiry.maxResponses) finishInquiry();
    }

    // ---- paging -------------------------------------------------------------------------
    void pageFailed(const BdAddr& a, uint8_t s) {
        auto it = outgoingPages.find(a);
        if (it == outgoingPages.end()) return;
        cancel(it->second.timer);
        outgoingPages.erase(it);
        connectionComplete(s, 0, a, 1);
    }
    void incomingPage(const AirFrame& f) {
        Reader r(f.payload);
        IncomingPage in;
        in.linkType = r.u8();
        in.classOfDevice = r.u24();
        auto info = readDeviceInfo(r);
        if (!info) return;
        in.info = *info;
        if (!cfg.bredr || !(scanEnable() & 0x02)) return; // not connectable: the pager times out
        if (aclLinkByAddr(f.src) || incomingPages.count(f.src)) {
            Writer w;
            w.u8(st::kConnectionAlreadyExists);
            air(AirType::PageReject, f.src, w);
            return;
        }
        BdAddr a = f.src;
        uint64_t timeoutMs = uint64_t(setting16(0x0C15)) * 625 / 1000;
        in.timer = schedule(timeoutMs, [this, a] {
            auto it = incomingPages.find(a);
            if (it == incomingPages.end()) return;
            it->second.timer = 0;
            incomingPages.erase(it);
            Writer w;
            w.u8(st::kConnectionAcceptTimeout);
            air(AirType::PageReject, a, w);
            connectionComplete(st::kConnectionAcceptTimeout, 0, a, 1);
        });
        incomingPages[a] = in;
        Writer w;
        w.bytes(a).u24(in.classOfDevice).u8(1);
        event(ev::kConnectionRequest, w);
    }
    void pageAccepted(const AirFrame& f) {
        auto it = outgoingPages.find(f.src);
        Reader r(f.payload);
        uint8_t acceptorRole = r.u8();
        auto info = readDeviceInfo(r);
        if (it == outgoingPages.end() || !info || acceptorRole > 1) {
            // Cancelled meanwhile: take the link down again.
            Writer w;
            w.u8(uint8_t(Transport::BrEdr)).u8(st::kLocalHostTerminated);
            air(AirType::Disconnect, f.src, w);
            return;
        }
        cancel(it->second.timer);
        outgoingPages.erase(it);
        Link l;
        l.handle = allocateHandle();
        l.peer = f.src;
        l.role = acceptorRole == 0 ? 1 : 0;
        l.peerInfo = *info;
        links[l.handle] = l;
        if (l.role == 1) roleChange(f.src, 1);
        connectionComplete(st::kSuccess, l.handle, f.src, 1);
    }

    // ---- names ----------------------------------------------------------------------------
    void nameRequestDone(const BdAddr& a, uint8_t s, std::span<const uint8_t> name) {
        auto it = nameRequests.find(a);
        if (it == nameRequests.end()) return;
        cancel(it->second);
        nameRequests.erase(it);
        Writer w;
        w.u8(s).bytes(a).bytes(name).zeros(248 - name.size());
        event(ev::kRemoteNameRequestComplete, w);
    }

    // ---- synchronous links ------------------------------------------------------------------
    void incomingSync(const AirFrame& f) {
        uint8_t linkType = f.payload[0];
        Link* acl = aclLinkByAddr(f.src);
        if (!acl || incomingSyncs.count(f.src) || (linkType != 0 && linkType != 2)) {
            Writer w;
            w.u8(st::kRejectedLimitedResources);
            air(AirType::SyncReject, f.src, w);
            return;
        }
        IncomingPage in;
        in.linkType = linkType;
        incomingSyncs[f.src] = in;
        Writer w;
        w.bytes(f.src).u24(acl->peerInfo.classOfDevice).u8(linkType);
        event(ev::kConnectionRequest, w);
    }
    void syncComplete(uint8_t s, uint16_t h, const BdAddr& a, uint8_t linkType, bool legacy) {
        if (legacy) return connectionComplete(s, h, a, 0);
        Writer w;
        bool esco = linkType == 2;
        w.u8(s).u16(h).bytes(a).u8(linkType).u8(esco ? 0x06 : 0).u8(esco ? 0x02 : 0).u16(cfg.scoLength)
            .u16(cfg.scoLength).u8(0x02);
        event(ev::kSynchronousConnectionComplete, w);
    }
    Link* openSync(const BdAddr& a, uint8_t linkType) {
        Link* acl = aclLinkByAddr(a);
        if (!acl) return nullptr;
        Link l;
        l.handle = allocateHandle();
        l.transport = Transport::Sco;
        l.peer = a;
        l.role = acl->role;
        l.linkType = linkType;
        l.aclHandle = acl->handle;
        links[l.handle] = l;
        return &links[l.handle];
    }
    void acceptSync(const BdAddr& a) {
        IncomingPage in = incomingSyncs[a];
        incomingSyncs.erase(a);
        Link* l = openSync(a, in.linkType);
        if (!l) return syncComplete(st::kUnknownConnectionId, 0, a, in.linkType, false);
        air(AirType::SyncAccept, a);
        syncComplete(st::kSuccess, l->handle, a, in.linkType, false);
    }
    void rejectSync(const BdAddr& a, uint8_t reason) {
        IncomingPage in = incomingSyncs[a];
        incomingSyncs.erase(a);
        Writer w;
        w.u8(reason);
        air(AirType::SyncReject, a, w);
        syncComplete(reason, 0, a, in.linkType, false);
    }

    // ---- BR/EDR security ------------------------------------------------------------------------
    void linkKeyReply(Link& l, std::optional<Key> key) {
        if (l.responderWantsKey) {
            l.responderWantsKey = false;
            Writer a;
            if (key) a.u8(uint8_t(Transport::BrEdr)).u8(st::kSuccess).bytes(aes128(*key, l.challenge));
            else a.u8(uint8_t(Transport::BrEdr)).u8(st::kPinOrKeyMissing).zeros(16);
            air(AirType::AuthResponse, l.peer, a);
            return;
        }
        if (key) {
            l.key = *key;
            l.challenge = randomBytes<16>();
            l.pair = PairState::WaitPeerAuth;
            Writer a;
            a.u8(uint8_t(Transport::BrEdr)).bytes(l.challenge).zeros(10);
            air(AirType::AuthChallenge, l.peer, a);
            return;
        }
        if (!sspEnabled()) return authenticationComplete(l, st::kPinOrKeyMissing);
        l.pair = PairState::WaitIoCap;
        Writer w;
        w.bytes(l.peer);
        event(ev::kIoCapabilityRequest, w);
    }
    void authenticationComplete(Link& l, uint8_t s) {
        l.pair = PairState::None;
        l.pairInitiator = false;
        if (s == st::kSuccess) l.authenticated = true;
        Writer w;
        w.u8(s).u16(l.handle);
        event(ev::kAuthenticationComplete, w);
    }
    uint32_t numericValue(const Link& l) const {
        // Both sides show the same six digits: a value of the two addresses.
        uint32_t v = 0;
        for (uint8_t b : cfg.address) v += b;
        for (uint8_t b : l.peer) v += b;
        return (v * 7919u + 123456u) % 1000000u;
    }
    void ioCapabilityReply(Link& l, uint8_t io, uint8_t oob, uint8_t authReq) {
        Writer a;
        a.u8(io).u8(oob).u8(authReq);
        air(AirType::PairIoCapability, l.peer, a);
        if (l.pairInitiator) {
            l.pair = PairState::WaitPeerIoCap;
        } else {
            askConfirmation(l);
        }
    }
    void askConfirmation(Link& l) {
        l.pair = PairState::WaitConfirm;
        l.localConfirmed = l.peerConfirmed = false;
        Writer w;
        w.bytes(l.peer).u32(numericValue(l));
        event(ev::kUserConfirmationRequest, w);
    }
    void peerIoCapability(Link& l, const AirFrame& f) {
        Writer w;
        w.bytes(l.peer).u8(f.payload[0]).u8(f.payload[1]).u8(f.payload[2]);
        if (l.pairInitiator && l.pair == PairState::WaitPeerIoCap) {
            event(ev::kIoCapabilityResponse, w);
            askConfirmation(l);
        } else if (!l.pairInitiator && l.pair == PairState::None) {
            event(ev::kIoCapabilityResponse, w);
            l.pair = PairState::WaitIoCap;
            Writer q;
            q.bytes(l.peer);
            event(ev::kIoCapabilityRequest, q);
        }
    }
    void userConfirmed(Link& l, bool yes) {
        if (!yes) {
            Writer a;
            a.u8(0);
            air(AirType::PairConfirm, l.peer, a);
            pairingFailed(l);
            return;
        }
        l.localConfirmed = true;
        Writer a;
        a.u8(1);
        air(AirType::PairConfirm, l.peer, a);
        maybeFinishPairing(l);
    }
    void maybeFinishPairing(Link& l) {
        if (!l.pairInitiator || !l.localConfirmed || !l.peerConfirmed) return;
        Key key = randomBytes<16>();
        Writer a;
        a.u8(st::kSuccess).bytes(key);
        air(AirType::PairComplete, l.peer, a);
        pairingSucceeded(l, key);
    }
    void pairingSucceeded(Link& l, const Key& key) {
        Writer s;
        s.u8(st::kSuccess).bytes(l.peer);
        event(ev::kSimplePairingComplete, s);
        Writer k;
        k.bytes(l.peer).bytes(key).u8(0x04); // unauthenticated combination key
        event(ev::kLinkKeyNotification, k);
        if (l.pairInitiator) authenticationComplete(l, st::kSuccess);
        else {
            l.pair = PairState::None;
            l.authenticated = true;
        }
    }
    void pairingFailed(Link& l) {
        Writer s;
        s.u8(st::kAuthenticationFailure).bytes(l.peer);
        event(ev::kSimplePairingComplete, s);
        if (l.pairInitiator) authenticationComplete(l, st::kAuthenticationFailure);
        else l.pair = PairState::None;
    }

    // ---- LE ----------------------------------------------------------------------------------------
    BdAddr advertisingAddress() const {
        return adv.ownType == 1 && randomAddress ? *randomAddress : cfg.address;
    }
    uint8_t advertisingAddressType() const { return adv.ownType == 1 && randomAddress ? 1 : 0; }
    BdAddr scannerAddress(uint8_t ownType) const { return ownType == 1 && randomAddress ? *randomAddress : cfg.address; }

    void startAdvertising() {
        adv.enabled = true;
        advertiseOnce();
        if (adv.type == 1) {
            // High duty cycle directed advertising lasts 1.28 s at most.
            adv.directedTimeout = schedule(1280, [this] {
                adv.directedTimeout = 0;
                stopAdvertising();
                leConnectionComplete(st::kDirectedAdvertisingTimeout, 0, 1, 0, adv.peerAddr, 0, 0, 0);
            });
        }
    }
    void stopAdvertising() {
        adv.enabled = false;
        cancel(adv.timer);
        cancel(adv.directedTimeout);
    }
    void advertiseOnce() {
        adv.timer = 0;
        if (!adv.enabled) return;
        Writer w;
        w.u8(adv.type).u8(advertisingAddressType()).bytes(advertisingAddress()).u8(adv.peerType).bytes(adv.peerAddr);
        bool directed = adv.type == 1 || adv.type == 4;
        if (directed) w.u8(0);
        else w.u8(static_cast<uint8_t>(adv.data.size())).bytes(adv.data);
        air(AirType::Advertise, kBroadcast, w);
        uint64_t interval = adv.type == 1 ? 4 : std::max<uint64_t>(20, uint64_t(adv.intervalMin) * 625 / 1000);
        adv.timer = schedule(interval, [this] { advertiseOnce(); });
    }
    bool whiteListed(uint8_t type, const BdAddr& a) const {
        return whiteList.count({type, a}) || whiteList.count({0xFF, {}});
    }
    void advertisingReport(uint8_t reportType, uint8_t addrType, const BdAddr& a, std::span<const uint8_t> data) {
        if (scan.filterDuplicates) {
            std::vector<uint8_t> key{addrType};
            key.insert(key.end(), a.begin(), a.end());
            if (!scan.seen.insert({reportType, key}).second) return;
        }
        Writer w;
        w.u8(1).u8(reportType).u8(addrType).bytes(a).u8(static_cast<uint8_t>(data.size())).bytes(data).s8(-60);
        leEvent(le_event::kAdvertisingReport, w);
    }
    void advertisementHeard(const AirFrame& f) {
        Reader r(f.payload);
        uint8_t type = r.u8(), addrType = r.u8();
        BdAddr addr = r.array<6>();
        uint8_t directType = r.u8();
        BdAddr direct = r.array<6>();
        r.u8();
        auto data = r.rest();
        if (!r.ok() || type > 4) return;
        bool directed = type == 1 || type == 4;
        if (directed) {
            (void)directType;
            if (direct != cfg.address && !(randomAddress && direct == *randomAddress)) return;
        }
        if (initiating && !initiating->sent && (type == 0 || directed)) {
            bool match = initiating->filterPolicy == 1 ? whiteListed(addrType, addr)
                                                       : (addr == initiating->peerAddr &&
                                                          (addrType & 1) == (initiating->peerType & 1));
            if (match) {
                initiating->sent = true;
                initiating->routeTo = f.src;
                initiating->targetType = addrType;
                initiating->targetAddr = addr;
                Writer w;
                w.u8(initiating->ownType & 1).bytes(scannerAddress(initiating->ownType)).u8(addrType).bytes(addr)
                    .u16(initiating->interval).u16(initiating->latency).u16(initiating->timeout);
                writeDeviceInfo(w, deviceInfo());
                air(AirType::LeConnect, f.src, w);
            }
        }
        if (!scan.enabled) return;
        if ((scan.filterPolicy & 1) && !whiteListed(addrType, addr)) return;
        uint8_t reportType = type == 4 ? 1 : type; // low duty directed reports as ADV_DIRECT_IND
        advertisingReport(reportType, addrType, addr, directed ? std::span<const uint8_t>() : data);
        if (scan.type == 1 && (type == 0 || type == 2) && scan.scanRequested.insert(f.src).second) {
            Writer w;
            w.u8(scan.ownType & 1).bytes(scannerAddress(scan.ownType)).u8(addrType).bytes(addr);
            air(AirType::ScanRequest, f.src, w);
        }
    }
    void scanRequested(const AirFrame& f) {
        if (!adv.enabled || (adv.type != 0 && adv.type != 2)) return;
        Writer w;
        w.u8(advertisingAddressType()).bytes(advertisingAddress()).u8(static_cast<uint8_t>(adv.scanResponse.size()))
            .bytes(adv.scanResponse);
        air(AirType::ScanResponse, f.src, w);
    }
    void scanResponseHeard(const AirFrame& f) {
        if (!scan.enabled || scan.type != 1) return;
        Reader r(f.payload);
        uint8_t addrType = r.u8();
        BdAddr addr = r.array<6>();
        r.u8();
        advertisingReport(0x04, addrType, addr, r.rest());
    }
    void leConnectHeard(const AirFrame& f) {
        Reader r(f.payload);
        uint8_t initType = r.u8();
        BdAddr initAddr = r.array<6>();
        r.u8();
        BdAddr target = r.array<6>();
        uint16_t interval = r.u16(), latency = r.u16(), timeout = r.u16();
        auto info = readDeviceInfo(r);
        bool connectable = adv.enabled && (adv.type == 0 || adv.type == 1 || adv.type == 4);
        bool directedOk = !(adv.type == 1 || adv.type == 4) || initAddr == adv.peerAddr;
        if (!info || !connectable || !directedOk || target != advertisingAddress()) {
            Writer w;
            w.u8(st::kConnectionFailedToEstablish);
            writeDeviceInfo(w, deviceInfo());
            air(AirType::LeConnectResponse, f.src, w);
            return;
        }
        stopAdvertising();
        Link l;
        l.handle = allocateHandle();
        l.transport = Transport::Le;
        l.peer = f.src;
        l.peerAddrType = initType;
        l.peerAddr = initAddr;
        l.role = 1;
        l.peerInfo = *info;
        l.interval = interval;
        l.latency = latency;
        l.leTimeout = timeout;
        links[l.handle] = l;
        Writer w;
        w.u8(st::kSuccess);
        writeDeviceInfo(w, deviceInfo());
        air(AirType::LeConnectResponse, f.src, w);
        leConnectionComplete(st::kSuccess, l.handle, 1, initType, initAddr, interval, latency, timeout);
    }
    void leConnectResponse(const AirFrame& f) {
        Reader r(f.payload);
        uint8_t s = r.u8();
        auto info = readDeviceInfo(r);
        if (!initiating || !initiating->sent || initiating->routeTo != f.src) {
            if (s == st::kSuccess) {
                Writer w;
                w.u8(uint8_t(Transport::Le)).u8(st::kLocalHostTerminated);
                air(AirType::Disconnect, f.src, w);
            }
            return;
        }
        if (s != st::kSuccess || !info) {
            initiating->sent = false; // try again at the next advertisement
            return;
        }
        Initiating in = *initiating;
        initiating.reset();
        Link l;
        l.handle = allocateHandle();
        l.transport = Transport::Le;
        l.peer = f.src;
        l.peerAddrType = in.targetType;
        l.peerAddr = in.targetAddr;
        l.role = 0;
        l.peerInfo = *info;
        l.interval = in.interval;
        l.latency = in.latency;
        l.leTimeout = in.timeout;
        links[l.handle] = l;
        leConnectionComplete(st::kSuccess, l.handle, 0, in.targetType, in.targetAddr, in.interval, in.latency,
                             in.timeout);
    }

    // ---- air input ---------------------------------------------------------------------------------
    void fromAir(std::span<const uint8_t> bytes) {
        auto frame = decodeAirFrame(bytes);
        if (!frame) {
            kLog.error("malformed air frame (%zu bytes) dropped", bytes.size());
            return;
        }
        const AirFrame& f = *frame;
        if (f.src == cfg.address) return;
        if (f.dst != cfg.address && f.dst != kBroadcast) return;
        Reader r(f.payload);
        switch (f.type) {
        case AirType::Hello: return;
        case AirType::PeerGone: {
            std::vector<uint16_t> gone;
            for (auto& [h, l] : links)
                if (l.peer == f.src && l.transport != Transport::Sco) gone.push_back(h);
            for (uint16_t h : gone) dropLink(h, st::kConnectionTimeout, false);
            if (auto it = incomingPages.find(f.src); it != incomingPages.end()) {
                cancel(it->second.timer);
                incomingPages.erase(it);
            }
            incomingSyncs.erase(f.src);
            return;
        }
        case AirType::Inquiry: {
            uint32_t lap = r.u24();
            if (!cfg.bredr || !(scanEnable() & 0x01)) return;
            if (std::find(iacLaps.begin(), iacLaps.end(), lap) == iacLaps.end()) return;
            Writer w;
            w.u24(classOfDevice()).u8(0x01).u16(0x1234).s8(-50);
            auto& eir = setting(op::kReadExtendedInquiryResponse);
            size_t eirLen = 0;
            // Only the significant part of the EIR goes on the air.
            for (size_t i = 1; i < eir.size();) {
                uint8_t n = eir[i];
                if (n == 0 || i + 1 + n > eir.size()) break;
                i += 1 + n;
                eirLen = i - 1;
            }
            w.bytes(std::span<const uint8_t>(eir).subspan(1, eirLen));
            air(AirType::InquiryResponse, f.src, w);
            return;
        }
        case AirType::InquiryResponse: inquiryResponse(f); return;
        case AirType::Page: incomingPage(f); return;
        case AirType::PageAccept: pageAccepted(f); return;
        case AirType::PageReject: pageFailed(f.src, f.payload[0]); return;
        case AirType::PageCancel: {
            auto it = incomingPages.find(f.src);
            if (it == incomingPages.end()) return;
            cancel(it->second.timer);
            incomingPages.erase(it);
            connectionComplete(st::kPageTimeout, 0, f.src, 1);
            return;
        }
        case AirType::Disconnect: {
            uint8_t t = r.u8(), reason = r.u8();
            if (t > 2) return;
            if (t == uint8_t(Transport::Sco)) {
                // Any synchronous link to that peer: there is at most one here.
                for (auto& [h, l] : links)
                    if (l.peer == f.src && l.transport == Transport::Sco) {
                        dropLink(h, reason, false);
                        return;
                    }
                return;
            }
            if (Link* l = linkTo(f.src, static_cast<Transport>(t))) dropLink(l->handle, reason, false);
            return;
        }
        case AirType::AclData: {
            uint8_t t = r.u8(), pb = r.u8();
            auto data = r.rest();
            if (t > 1 || pb > 3) return;
            Link* l = linkTo(f.src, static_cast<Transport>(t));
            if (!l) return;
            deliverAcl(l->handle, pb, data);
            return;
        }
        case AirType::SyncData: {
            for (auto& [h, l] : links)
                if (l.peer == f.src && l.transport == Transport::Sco) {
                    Writer w;
                    w.u16(h).u8(static_cast<uint8_t>(f.payload.size())).bytes(f.payload);
                    sendToHost(kSco, w.data());
                    return;
                }
            return;
        }
        case AirType::NameRequest: {
            if (!(scanEnable() & 0x02) && !aclLinkByAddr(f.src)) return;
            air(AirType::NameResponse, f.src, setting(op::kReadLocalName));
            return;
        }
        case AirType::NameResponse: nameRequestDone(f.src, st::kSuccess, f.payload); return;
        case AirType::Advertise: advertisementHeard(f); return;
        case AirType::ScanRequest: scanRequested(f); return;
        case AirType::ScanResponse: scanResponseHeard(f); return;
        case AirType::LeConnect: leConnectHeard(f); return;
        case AirType::LeConnectResponse: leConnectResponse(f); return;
        case AirType::AuthChallenge: {
            uint8_t t = r.u8();
            Key challenge = r.array<16>();
            auto rand = r.array<8>();
            uint16_t ediv = r.u16();
            if (t > 1) return;
            Link* l = linkTo(f.src, static_cast<Transport>(t));
            if (!l) return;
            l->challenge = challenge;
            l->responderWantsKey = true;
            Writer w;
            if (t == uint8_t(Transport::Le)) {
                w.u16(l->handle).bytes(rand).u16(ediv);
                leEvent(le_event::kLongTermKeyRequest, w);
            } else {
                w.bytes(l->peer);
                event(ev::kLinkKeyRequest, w);
            }
            return;
        }
        case AirType::AuthResponse: {
            uint8_t t = r.u8(), s = r.u8();
            Key response = r.array<16>();
            if (t > 1) return;
            Link* l = linkTo(f.src, static_cast<Transport>(t));
            if (!l) return;
            if (t == uint8_t(Transport::BrEdr)) {
                if (l->pair != PairState::WaitPeerAuth) return;
                if (s == st::kSuccess && response != aes128(l->key, l->challenge)) s = st::kAuthenticationFailure;
                authenticationComplete(*l, s);
                return;
            }
            if (!l->leEncrypting) return;
            l->leEncrypting = false;
            if (s != st::kSuccess) return encryptionChange(s, l->handle, l->encrypted);
            if (response != aes128(l->key, l->challenge)) {
                uint16_t h = l->handle;
                Writer d;
                d.u8(uint8_t(Transport::Le)).u8(st::kMicFailure);
                air(AirType::Disconnect, l->peer, d);
                Writer e;
                e.u8(st::kSuccess).u16(h).u8(st::kMicFailure);
                links.erase(h);
                event(ev::kDisconnectionComplete, e);
                return;
            }
            bool refresh = l->encrypted;
            l->encrypted = true;
            Writer a;
            a.u8(uint8_t(Transport::Le)).u8(st::kSuccess).u8(1).u8(refresh ? 1 : 0);
            air(AirType::EncryptionDone, l->peer, a);
            encryptedNow(*l, refresh);
            return;
        }
        case AirType::EncryptionDone: {
            uint8_t t = r.u8(), s = r.u8(), on = r.u8(), refresh = r.u8();
            if (t > 1) return;
            Link* l = linkTo(f.src, static_cast<Transport>(t));
            if (!l) return;
            if (s == st::kSuccess) l->encrypted = on;
            if (refresh && s == st::kSuccess) encryptedNow(*l, true);
            else encryptionChange(s, l->handle, l->encrypted);
            return;
        }
        case AirType::SyncConnect: incomingSync(f); return;
        case AirType::SyncAccept: {
            auto it = outgoingSyncs.find(f.src);
            if (it == outgoingSyncs.end()) return;
            OutgoingSync s = it->second;
            outgoingSyncs.erase(it);
            Link* l = openSync(f.src, s.linkType);
            if (!l) return;
            syncComplete(st::kSuccess, l->handle, f.src, s.linkType, s.legacy);
            return;
        }
        case AirType::SyncReject: {
            auto it = outgoingSyncs.find(f.src);
            if (it == outgoingSyncs.end()) return;
            OutgoingSync s = it->second;
            outgoingSyncs.erase(it);
            syncComplete(f.payload[0], 0, f.src, s.linkType, s.legacy);
            return;
        }
        case AirType::RoleSwitch: {
            Link* l = aclLinkByAddr(f.src);
            if (!l || f.payload[0] > 1) return;
            l->role = f.payload[0] == 0 ? 1 : 0;
            roleChange(f.src, l->role);
            return;
        }
        case AirType::ModeChange: {
            Link* l = aclLinkByAddr(f.src);
            uint8_t mode = r.u8();
            uint16_t interval = r.u16();
            if (!l || mode > 2) return;
            setMode(*l, mode, interval, false);
            return;
        }
        case AirType::LeConnectionUpdate: {
            Link* l = linkTo(f.src, Transport::Le);
            if (!l) return;
            uint16_t interval = r.u16(), latency = r.u16(), timeout = r.u16();
            connectionUpdated(*l, interval, latency, timeout);
            return;
        }
        case AirType::PairIoCapability: {
            if (Link* l = aclLinkByAddr(f.src)) peerIoCapability(*l, f);
            return;
        }
        case AirType::PairConfirm: {
            Link* l = aclLinkByAddr(f.src);
            if (!l || l->pair != PairState::WaitConfirm) return;
            if (!f.payload[0]) {
                if (l->pairInitiator) {
                    Writer a;
                    a.u8(st::kAuthenticationFailure).zeros(16);
                    air(AirType::PairComplete, l->peer, a);
                }
                return pairingFailed(*l);
            }
            l->peerConfirmed = true;
            maybeFinishPairing(*l);
            return;
        }
        case AirType::PairComplete: {
            Link* l = aclLinkByAddr(f.src);
            if (!l || l->pairInitiator || l->pair == PairState::None) return;
            uint8_t s = r.u8();
            Key key = r.array<16>();
            if (s == st::kSuccess) pairingSucceeded(*l, key);
            else pairingFailed(*l);
            return;
        }
        }
    }

    void encryptedNow(Link& l, bool refresh) {
        if (refresh) {
            Writer w;
            w.u8(st::kSuccess).u16(l.handle);
            event(ev::kEncryptionKeyRefreshComplete, w);
        } else {
            encryptionChange(st::kSuccess, l.handle, 1);
        }
    }

    void sendHardwareError(uint8_t code) {
        Bytes e{ev::kHardwareError, 0x01, code};
        // A hardware error reaches the host even when its mask bit is clear:
        // it stands for a controller that needs resetting.
        if (!faults.stall) toHost(kEvent, e);
    }
};

Core::Core(ControllerConfig config, HostSink toHost, AirSink toAir)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(toHost), std::move(toAir))) {}
Core::~Core() = default;

void Core::fromHost(uint8_t type, std::span<const uint8_t> packet) { impl_->fromHost(type, packet); }
void Core::fromAir(std::span<const uint8_t> frame) { impl_->fromAir(frame); }
void Core::advanceTo(uint64_t nowMs) { impl_->advanceTo(nowMs); }
uint64_t Core::now() const { return impl_->nowMs; }
std::optional<uint64_t> Core::nextDeadline() const {
    if (impl_->timerQueue.empty()) return std::nullopt;
    return impl_->timerQueue.begin()->first;
}
Bytes Core::helloFrame() const { return encodeAirFrame(AirType::Hello, impl_->cfg.address, kBroadcast, {}); }
Faults& Core::faults() { return impl_->faults; }
void Core::sendHardwareError(uint8_t code) { impl_->sendHardwareError(code); }
void Core::sendMalformedEvent() {
    if (impl_->faults.stall) return;
    Bytes e{ev::kCommandComplete, 0x01, 0x01};
    impl_->toHost(kEvent, e);
}
const ControllerConfig& Core::config() const { return impl_->cfg; }

} // namespace tessel::btc
