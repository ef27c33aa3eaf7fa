#include "bluetooth/server/clients/le_server_endpoint.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.LE");

std::mutex gSetupMu;
tessel::dispatch::QueuePtr gQueue;         // under gSetupMu
std::atomic<LeServerEndpointManagers*> gManagers{nullptr};

// An integer argument of either signedness; 0 when absent or not one.
uint64_t integer(const hw::Ref<hw::Dictionary>& args, const char* key) {
    auto value = args ? args->get(key) : nullptr;
    if (auto u = tessel::prim::cast<hw::UInt64>(value)) return u->value();
    if (auto i = tessel::prim::cast<hw::Int64>(value)) return uint64_t(i->value());
    return 0;
}

// A number argument in ms; 0 when absent or not a number.
double number(const hw::Ref<hw::Dictionary>& args, const char* key) {
    auto value = args ? args->get(key) : nullptr;
    if (auto d = tessel::prim::cast<hw::Double>(value)) return d->value();
    if (auto u = tessel::prim::cast<hw::UInt64>(value)) return double(u->value());
    if (auto i = tessel::prim::cast<hw::Int64>(value)) return double(i->value());
    return 0;
}

std::string text(const hw::Ref<hw::Dictionary>& args, const char* key) {
    const char* value = args ? args->getString(key) : nullptr;
    return value ? value : "";
}

std::optional<LePeerId> peerOf(const hw::Ref<hw::Dictionary>& args) {
    const hw::UUID::Bytes* bytes = args ? args->getUUID("kPeerIdentifier") : nullptr;
    if (!bytes) return std::nullopt;
    return *bytes;
}

// The message's address, or none after logging "Received invalid device
// address on <name>".
std::optional<DeviceAddress> addressOf(const hw::Ref<hw::Dictionary>& args, const char* name) {
    DeviceAddress address{};
    const char* value = args ? args->getString("kDeviceAddress") : nullptr;
    if (!BDAddrFromString(value, &address)) {
        kLog.error("Received invalid device address on %{public}s", name);
        return std::nullopt;
    }
    return address;
}

hw::Ref<hw::Dictionary> withAddress(const DeviceAddress& address) {
    auto args = hw::Dictionary::make();
    args->setString("kDeviceAddress", BDAddrToString(address));
    return args;
}

hw::Ref<hw::Dictionary> withPeer(const LePeerId& peer) {
    auto args = hw::Dictionary::make();
    args->setUUID("kPeerIdentifier", peer);
    return args;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string BDAddrToString(const DeviceAddress& a) {
    char buffer[18];
    std::snprintf(buffer, sizeof buffer, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    return buffer;
}

bool BDAddrFromString(const char* text, DeviceAddress* address) {
    if (!text || !address) return false;
    DeviceAddress out{};
    size_t n = 0;
    const char* p = text;
    auto skipBlanks = [&] {
        while (*p == ' ' || *p == '\t') ++p;
    };
    for (;;) {
        skipBlanks();
        if (*p == '\0') break;
        if (n == out.size()) return false;
        const int hi = hexDigit(p[0]);
        const int lo = hi < 0 ? -1 : hexDigit(p[1]);
        if (lo < 0) return false;
        out[n++] = uint8_t(hi * 16 + lo);
        p += 2;
        skipBlanks();
        if (*p == ':') {
            if (n == out.size()) return false;
            ++p;
        }
    }
    if (n != out.size()) return false;
    *address = out;
    return true;
}

LeServerEndpointManagers& LeServerEndpoint::managers() {
    static LeServerEndpointManagers idle;
    LeServerEndpointManagers* installed = gManagers.load();
    return installed ? *installed : idle;
}

void LeServerEndpoint::setManagers(LeServerEndpointManagers* managers) { gManagers = managers; }

void LeServerEndpoint::setQueue(tessel::dispatch::QueuePtr queue) {
    std::lock_guard<std::mutex> lock(gSetupMu);
    gQueue = std::move(queue);
}

LeServerEndpoint* LeServerEndpoint::instance() {
    static LeServerEndpoint* endpoint = [] {
        tessel::dispatch::QueuePtr queue;
        {
            std::lock_guard<std::mutex> lock(gSetupMu);
            queue = gQueue;
        }
        if (!queue) queue = tessel::dispatch::Queue::create("com.corvex.kelpd.leserver");
        return new LeServerEndpoint(queue);
    }();
    return endpoint;
}

LeServerEndpoint::LeServerEndpoint(tessel::dispatch::QueuePtr queue, const std::string& serviceName) {
    if (!serviceName.empty()) {
        connection_ = std::make_unique<HopwireServiceConnection>(std::move(queue), this, serviceName);
        connection_->resume();
    }
    LeConnectionManager::instance()->addListener(this, 0);
}

LeServerEndpoint::~LeServerEndpoint() {
    LeConnectionManager::instance()->removeListener(this);
    connection_.reset();
}

void LeServerEndpoint::send(const char* name, const hw::Ref<hw::Dictionary>& arguments) {
    if (connection_) connection_->sendMessage(name, arguments);
}

// ---- Sent -------------------------------------------------------------------------------

void LeServerEndpoint::connectOnce(const LePeerId& peer) { send("ConnectOnce", withPeer(peer)); }

void LeServerEndpoint::connectAlways(const std::vector<LePeerId>& peers) {
    auto list = hw::Array::make();
    for (const auto& peer : peers) list->append(hw::UUID::make(peer));
    auto args = hw::Dictionary::make();
    args->set("kPeerIdentifiers", list);
    send("ConnectAlways", args);
}

void LeServerEndpoint::notifyPiconetClock(uint32_t piconetClock, uint32_t phaseClock) {
    auto args = hw::Dictionary::make();
    args->setUInt64("kPiconetClock", piconetClock);
    args->setUInt64("kPiconetPhaseClock", phaseClock);
    send("NotifyPiconetClock", args);
}

void LeServerEndpoint::doapDeviceConnected(const LePeerId& peer) { send("DOAPDeviceConnected", withPeer(peer)); }

void LeServerEndpoint::classicPairStateRequest(const DeviceAddress& address) {
    send("ClassicPairStateRequest", withAddress(address));
}

namespace {
hw::Ref<hw::Dictionary> linkKeyArguments(const DeviceAddress& address, const std::string& name,
                                         const std::array<uint8_t, 16>& key) {
    auto args = withAddress(address);
    args->setString("kDeviceName", name);
    args->setData("kDeviceLinkKey", std::span<const uint8_t>(key.data(), key.size()));
    return args;
}
} // namespace

void LeServerEndpoint::storeClassicLinkKeyRequest(const DeviceAddress& address, const std::string& name,
                                                  const std::array<uint8_t, 16>& key) {
    send("StoreClassicLinkKeyRequest", linkKeyArguments(address, name, key));
}

void LeServerEndpoint::storeClassicLinkKeyRequestExtended(const DeviceAddress& address, const std::string& name,
                                                          const std::array<uint8_t, 16>& key, uint32_t serviceMask,
                                                          uint32_t classOfDevice) {
    auto args = linkKeyArguments(address, name, key);
    args->setUInt64("kDeviceServiceMask", serviceMask);
    args->setUInt64("kClassOfDeviceMask", classOfDevice);
    send("StoreClassicLinkKeyRequestExtended", args);
}

void LeServerEndpoint::storeClassicDeviceSettings(const DeviceAddress& address, uint64_t micMode,
                                                  uint64_t inEarEnable, uint64_t doubleTapMode,
                                                  const std::string& name) {
    auto args = withAddress(address);
    args->setUInt64("kClassicDeviceMicMode", micMode);
    args->setUInt64("kClassicDeviceInEarEnable", inEarEnable);
    args->setUInt64("kClassicDeviceDoubleTapMode", doubleTapMode);
    args->setString("kDeviceName", name);
    send("StoreClassicDeviceSettings", args);
}

void LeServerEndpoint::connectClassicDevice(const DeviceAddress& address, bool quickDisconnectEnabled) {
    auto args = withAddress(address);
    args->setUInt64("kQuickDisconnectEnabled", quickDisconnectEnabled ? 1 : 0);
    send("ConnectClassicDevice", args);
}

void LeServerEndpoint::classicDeviceUnexpectedDisconnection(const DeviceAddress& address) {
    send("ClassicDeviceUnexpectedDisconnection", withAddress(address));
}

void LeServerEndpoint::notifyPrimaryBudSide(const DeviceAddress& address, uint8_t side) {
    auto args = withAddress(address);
    args->setUInt64("kPrimaryBudSide", side);
    send("NotifyPrimaryBudSide", args);
}

void LeServerEndpoint::preWarmAccessoryAuth() { send("PreWarmCertaccAccessoryAuth", hw::Dictionary::make()); }

void LeServerEndpoint::accessoryAuth(const LePeerId& peer) { send("CertaccAccessoryAuth", withPeer(peer)); }

void LeServerEndpoint::persistServerServices(bool persist) {
    auto args = hw::Dictionary::make();
    args->setBool("kPersist", persist);
    send("PersistServerServices", args);
}

void LeServerEndpoint::updatePersistServerServices() {
    persistServerServices(LeConnectionManager::instance()->hasConnections());
}

void LeServerEndpoint::leDeviceConnected(const LePeerId&) { updatePersistServerServices(); }

void LeServerEndpoint::leDeviceDisconnected(const LePeerId&) { updatePersistServerServices(); }

// ---- Received ---------------------------------------------------------------------------

void LeServerEndpoint::answerLinkKey(const DeviceAddress& address, uint8_t result) {
    auto args = withAddress(address);
    args->setUInt64("kStoreClassicLinkKeyResult", result);
    send("StoreClassicLinkKeyResponse", args);
}

void LeServerEndpoint::storeLinkKey(const hw::Ref<hw::Dictionary>& args, bool extended) {
    auto& m = managers();
    DeviceAddress address{};
    if (!BDAddrFromString(args ? args->getString("kDeviceAddress") : nullptr, &address)) {
        kLog.error("Received invalid device address on StoreClassicLinkKeyRequest");
        // The peer waits for an answer; without an address it can only
        // carry the empty text back.
        auto answer = hw::Dictionary::make();
        answer->setString("kDeviceAddress", text(args, "kDeviceAddress"));
        answer->setUInt64("kStoreClassicLinkKeyResult", kLinkKeyNotStored);
        send("StoreClassicLinkKeyResponse", answer);
        return;
    }
    auto list = args->getArray("kDeviceLinkKey");
    std::array<uint8_t, 16> key{};
    bool valid = list && list->count() == key.size();
    for (size_t i = 0; valid && i < key.size(); ++i) {
        auto item = list->get(i);
        if (auto u = tessel::prim::cast<hw::UInt64>(item))
            key[i] = uint8_t(u->value());
        else if (auto s = tessel::prim::cast<hw::Int64>(item))
            key[i] = uint8_t(s->value());
        else
            valid = false;
    }
    if (!valid) {
        kLog.error("Received invalid link key on StoreClassicLinkKeyRequest");
        answerLinkKey(address, kLinkKeyNotStored);
        return;
    }
    m.getDevice(address, true);
    bool zero = true;
    for (uint8_t b : key) zero = zero && b == 0;
    if (zero) {
        if (m.isPaired(address)) {
            kLog.error("Received StoreClassicLinkKeyRequest to trigger unpairing");
            m.setUnpairRequestedByPeer(true);
            m.unpairDevice(address);
        } else {
            kLog.error("Device is not valid or already un-paired");
        }
        return;
    }
    const uint32_t services = uint32_t(integer(args, "kDeviceServiceMask"));
    if (extended) {
        if (const uint32_t cod = uint32_t(integer(args, "kClassOfDeviceMask")); cod != 0) m.setClassOfDevice(address, cod);
        for (int bit = 0; bit < 32; ++bit)
            if (services & (1u << bit)) m.setServiceSupport(address, 1u << bit, 4);
    }
    // Key type 5: an authenticated combination key.
    const bool stored = m.storeLinkKey(address, key, 5);
    if (stored) m.setName(address, text(args, "kDeviceName"));
    const char* outcome = stored ? "Successfully stored" : "Failed to store";
    if (extended)
        kLog.notice("%s classic link key for address %s with services %x", outcome, BDAddrToString(address).c_str(),
                    services);
    else
        kLog.notice("%s classic link key for address %s", outcome, BDAddrToString(address).c_str());
    answerLinkKey(address, stored ? kLinkKeyStored : kLinkKeyNotStored);
}

void LeServerEndpoint::messageReceived(const char* name, const hw::Ref<hw::Object>& arguments) {
    if (!name) return;
    kLog.notice("Received Hopwire message \"%{public}s\"", name);
    const std::string_view msg(name);
    auto args = tessel::prim::cast<hw::Dictionary>(arguments);
    auto& m = managers();
    auto* leDevices = LeDeviceManager::instance();

    if (msg == "SetConnectionParameters") {
        auto peer = peerOf(args);
        if (!peer) return;
        LeConnectionParameterRequest r;
        r.minInterval = number(args, "kMinInterval");
        r.preferredInterval = number(args, "kPreferredInterval");
        r.maxInterval = number(args, "kMaxInterval");
        r.pairs = integer(args, "kPairs");
        r.preferredSlaveLatency = integer(args, "kPreferredSlaveLatency");
        r.maxSlaveLatency = integer(args, "kMaxSlaveLatency");
        r.timeout = integer(args, "kTimeout");
        r.maxDeferment = uint8_t(integer(args, "kMaxDeferment"));
        if (r.minInterval == 0 || r.maxInterval == 0 || r.timeout == 0) return;
        LeConnectionManager::instance()->updateConnectionParameters(*peer, r);
    } else if (msg == "AuthenticationDidSucceed") {
        auto peer = peerOf(args);
        if (!peer) return;
        const uint64_t certClass = integer(args, "kCertClass");
        char tag[48];
        if (certClass == 0x7FFFFFFF)
            std::snprintf(tag, sizeof tag, "IsCertaccAuthenticated");
        else
            std::snprintf(tag, sizeof tag, "IsCertaccAuthenticated_CertClass%02X", unsigned(certClass & 0xFF));
        leDevices->addTag(*peer, tag);
    } else if (msg == "AuthenticationDidFail") {
        if (auto peer = peerOf(args)) leDevices->removeTag(*peer, "IsCertaccAuthenticated");
    } else if (msg == "PeerIsUsingBuiltinService") {
        if (auto peer = peerOf(args)) leDevices->addTag(*peer, "HasBuiltinServices");
    } else if (msg == "PeerIsNotUsingBuiltinService") {
        if (auto peer = peerOf(args)) leDevices->removeTag(*peer, "HasBuiltinServices");
    } else if (msg == "DisconnectClassicDevice") {
        auto address = addressOf(args, name);
        if (!address) return;
        const std::string shown = BDAddrToString(*address);
        if (!m.getDevice(*address, true)) {
            kLog.error("Unable to create device from address \"%s\"", shown.c_str());
            return;
        }
        if (m.isDeviceConnected(*address))
            m.disconnectServices(*address, kAllServices);
        else
            kLog.notice("Ignoring disconnection request as device \"%s\" is not connected", shown.c_str());
    } else if (msg == "EnableBTSync") {
        auto peer = peerOf(args);
        if (!peer) return;
        m.setBtSync(*peer, uint16_t(integer(args, "kPeriod")));
        m.setMaximumConnectionUpdateInstant(*peer, 6);
    } else if (msg == "DevMgmtPipeConnected" || msg == "DevMgmtPipeDisconnected") {
        auto peer = peerOf(args);
        if (!peer) return;
        const bool connected = msg == "DevMgmtPipeConnected";
        m.setDeviceManagementPipeConnected(connected);
        if (connected)
            m.brindleLinkConnected(*peer);
        else
            m.brindleLinkDisconnected(*peer);
    } else if (msg == "ClassicPairStateRequest") {
        auto address = addressOf(args, name);
        if (!address) return;
        // Asking creates no record for an address never seen.
        const bool paired = m.getDevice(*address, false) && m.hasLinkKey(*address);
        auto answer = withAddress(*address);
        answer->setUInt64("kDevicePairState", paired ? kPairStatePaired : kPairStateNotPaired);
        send("ClassicPairStateResponse", answer);
    } else if (msg == "ClassicPairStateResponse") {
        auto address = addressOf(args, name);
        if (!address) return;
        m.getDevice(*address, true);
        m.forwardPairState(*address, uint8_t(integer(args, "kDevicePairState")));
    } else if (msg == "StoreClassicLinkKeyRequest" || msg == "StoreClassicLinkKeyRequestExtended") {
        storeLinkKey(args, msg == "StoreClassicLinkKeyRequestExtended");
    } else if (msg == "StoreClassicLinkKeyResponse") {
        auto address = addressOf(args, name);
        if (!address) return;
        m.getDevice(*address, true);
        m.forwardLinkKeyResult(*address, uint8_t(integer(args, "kStoreClassicLinkKeyResult")));
    } else if (msg == "StoreClassicDeviceSettings") {
        auto address = addressOf(args, name);
        if (!address) return;
        m.getDevice(*address, true);
        const std::string shown = BDAddrToString(*address);
        if (!m.isPaired(*address)) {
            kLog.error("Received StoreClassicDeviceSettings for device %{private}s that is not paired", shown.c_str());
            return;
        }
        m.setInEarDetection(*address, integer(args, "kClassicDeviceInEarEnable") != 0);
        m.setMicMode(*address, integer(args, "kClassicDeviceMicMode"));
        m.setDoubleTapMode(*address, integer(args, "kClassicDeviceDoubleTapMode"));
        const std::string newName = text(args, "kDeviceName");
        const std::string oldName = m.getName(*address);
        if (newName != oldName) {
            kLog.notice("StoreClassicDeviceSettings update Device name on Watch side only, oldName = %s, newName = %s",
                        oldName.c_str(), newName.c_str());
            m.setUserName(*address, newName);
            m.setWeaveDeviceName(*address, newName);
        }
    } else if (msg == "ClassicDeviceUnexpectedDisconnection" || msg == "ConnectClassicDevice") {
        auto address = addressOf(args, name);
        if (!address) return;
        if (!m.getDevice(*address, true) || !m.isPaired(*address)) {
            kLog.error("Device not valid or not paired");
            return;
        }
        const std::string shown = BDAddrToString(*address);
        const bool connected = m.isDeviceConnected(*address);
        if (msg == "ClassicDeviceUnexpectedDisconnection") {
            kLog.notice("ClassicDeviceUnexpectedDisconnection: device %{private}s %s connected", shown.c_str(),
                        connected ? "is" : "not");
            if (connected) connectClassicDevice(*address, false);
            return;
        }
        const bool quick = integer(args, "kQuickDisconnectEnabled") != 0;
        kLog.notice("ConnectClassicDevice: device %{private}s %s connected with QuickDisconnectEnabled %d",
                    shown.c_str(), connected ? "is" : "not", quick ? 1 : 0);
        if (connected && quick)
            m.delayedConnectServices(*address);
        else if (connected)
            kLog.notice("Device already connected ignoring connect classic request");
        else if (m.getBlacklisting())
            kLog.notice("Ignoring ConnectClassicDevice msg for %{private}s, Blacklist is %s", shown.c_str(), "enabled");
        else
            m.connectServices(*address, kAllServices);
    } else if (msg == "NotifyPrimaryBudSide") {
        auto address = addressOf(args, name);
        if (!address) return;
        m.getDevice(*address, true);
        m.handlePrimaryBudSide(*address, uint8_t(integer(args, "kPrimaryBudSide")));
    }
}

std::optional<LePeerId> LeServerEndpoint::findDoapDevice() {
    auto& m = managers();
    const std::vector<UuidValue> service = {UuidValue::from128(kDoapService)};
    for (const auto& address : m.getConnectedDevices()) {
        if (!m.isFeatureSupported(address, kDoapFeature)) continue;
        auto peer = LeDeviceManager::instance()->getUuidForAddress(address.data());
        if (peer && m.isGattServiceCached(*peer, service)) return peer;
    }
    return std::nullopt;
}

void LeServerEndpoint::connectionInterrupted() {
    if (managers().getPowerState() != 1) return;
    auto builtin = LeDeviceManager::instance()->getDevicesWithTag("HasBuiltinServices");
    if (!builtin.empty()) connectAlways(builtin);
    if (LeConnectionManager::instance()->hasConnections()) persistServerServices(true);
    if (auto doap = findDoapDevice()) doapDeviceConnected(*doap);
}

} // namespace kelp
