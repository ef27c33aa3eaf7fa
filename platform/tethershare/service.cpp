#include "platform/tethershare/service.h"

#include <string_view>

#include "platform/tethershare/protocol.h"

namespace tessel::tethershare {

using hopwire::Dictionary;
using hopwire::Ref;

namespace {

bool isUnsigned(const Dictionary& d, std::string_view key) { return static_cast<bool>(d.get<hopwire::UInt64>(key)); }

bool hostTypeValid(uint64_t type) { return type >= 2 && type <= 5; }

// A well-formed start asks for values the client library would send.
bool startRequestValid(const Dictionary& request) {
    const uint64_t mode = request.getUInt64(kKeyOpMode), bridge = request.getUInt64(kKeyBridgeType);
    if (!isUnsigned(request, kKeyOpMode) || (mode & ~3ull) != 200) return false;
    if (!isUnsigned(request, kKeyBridgeType) || (bridge & ~3ull) != 300) return false;
    if (request.contains(kKeyExtName) && !request.getString(kKeyExtName)) return false;
    auto param = request.getDictionary(kKeyInterfaceParam);
    if (!param || !isUnsigned(*param, kKeyDeviceType) || param->getUInt64(kKeyDeviceType) > 5) return false;
    if (param->getUInt64(kKeyDeviceType) != 1 && !param->getString(kKeyInterfaceName)) return false;
    const uint64_t nat = param->getUInt64(kKeyNatType);
    if (!isUnsigned(*param, kKeyNatType) || nat < 500 || nat > 502) return false;
    return true;
}

} // namespace

uint32_t Service::currentHosts() const {
    uint32_t total = 0;
    for (const auto& [id, c] : clients_)
        for (const auto& [type, n] : c.hosts) total += n;
    return total;
}

Ref<Dictionary> Service::stateNotification() const {
    return hopwire::dict({{kKeyNotification, uint64_t(settings_.state)}});
}

void Service::connectionClosed(const void* connection) {
    std::erase_if(clients_, [&](const auto& entry) { return entry.second.connection == connection; });
}

Service::Outcome Service::handle(const Dictionary& request, const void* connection) {
    Outcome out;
    out.reply = request.createReply();
    if (!out.reply) out.reply = Dictionary::make();
    auto answer = [&](uint64_t code) -> Outcome& {
        out.reply->setUInt64(kKeyResponse, code);
        return out;
    };
    if (!isUnsigned(request, kKeyCode)) return answer(kResponseFailure);
    const uint64_t code = request.getUInt64(kKeyCode);

    if (code == kCreateClient) {
        const char* endpoint = request.getString(kKeyClientCommunication);
        if (!endpoint || std::string_view(endpoint).rfind(kEndpointPrefix, 0) != 0) return answer(kResponseFailure);
        std::string id = "client-" + std::to_string(nextClient_++);
        Client c;
        c.connection = connection;
        c.endpoint = endpoint;
        clients_.emplace(id, std::move(c));
        out.reply->setString(kKeyClientId, id);
        out.connectEndpoint = endpoint;
        return answer(kResponseSuccess);
    }

    // Every other request names a client of this connection.
    const char* id = request.getString(kKeyClientId);
    auto it = id ? clients_.find(id) : clients_.end();
    if (it == clients_.end() || it->second.connection != connection) return answer(kResponseFailure);
    Client& client = it->second;

    switch (code) {
    case kStartService:
        if (!startRequestValid(request)) return answer(kResponseFailure);
        if (client.started) return answer(kResponseRefused);
        if (settings_.state != kStateAvailable) return answer(kResponseRefused);
        {
            auto param = request.getDictionary(kKeyInterfaceParam);
            const char* name = param->getString(kKeyInterfaceName);
            client.interfaceName = name ? name : "";
            client.opMode = request.getUInt64(kKeyOpMode);
            client.bridgeType = request.getUInt64(kKeyBridgeType);
            client.natType = param->getUInt64(kKeyNatType);
        }
        client.started = true;
        return answer(kResponseSuccess);
    case kStopService:
        if (!client.started) return answer(kResponseRefused);
        client.started = false;
        client.interfaceName.clear();
        return answer(kResponseSuccess);
    case kGetState:
        out.reply->setUInt64(kKeyState, settings_.state);
        out.reply->setUInt64(kKeyReason, 0);
        return answer(kResponseSuccess);
    case kSetState: {
        const uint64_t state = request.getUInt64(kKeyState);
        if (!isUnsigned(request, kKeyState) || (state & ~3ull) != kStateFirst) return answer(kResponseFailure);
        out.notifyAll = state != settings_.state;
        settings_.state = state;
        return answer(kResponseSuccess);
    }
    case kGetForwardedPorts:
        out.reply->setUInt64(kKeyLowPort, lowPort_);
        out.reply->setUInt64(kKeyWireHighPort, highPort_);
        return answer(kResponseSuccess);
    case kSetForwardedPorts: {
        const uint64_t low = request.getUInt64(kKeyLowPort), high = request.getUInt64(kKeyWireHighPort);
        if (!isUnsigned(request, kKeyLowPort) || !isUnsigned(request, kKeyWireHighPort) || low > 0xFFFF ||
            high > 0xFFFF || low > high)
            return answer(kResponseFailure);
        lowPort_ = static_cast<uint16_t>(low);
        highPort_ = static_cast<uint16_t>(high);
        return answer(kResponseSuccess);
    }
    case kAllowedMoreHost:
        return answer(currentHosts() < settings_.maxHosts ? kResponseSuccess : kResponseRefused);
    case kAddHost:
    case kRemoveHost: {
        const uint64_t type = request.getUInt64(kKeyHostType);
        if (!isUnsigned(request, kKeyHostType) || !hostTypeValid(type)) return answer(kResponseFailure);
        uint32_t& n = client.hosts[type];
        if (code == kAddHost) {
            if (currentHosts() >= settings_.maxHosts) return answer(kResponseRefused);
            ++n;
        } else {
            if (n == 0) return answer(kResponseRefused);
            --n;
        }
        return answer(kResponseSuccess);
    }
    case kGetHostCount:
        out.reply->setUInt64(kKeyMaxHosts, settings_.maxHosts);
        out.reply->setUInt64(kKeyCurrentHosts, currentHosts());
        return answer(kResponseSuccess);
    case kSetHostCount: {
        const uint64_t type = request.getUInt64(kKeyHostType), hosts = request.getUInt64(kKeyHosts);
        if (!isUnsigned(request, kKeyHostType) || !hostTypeValid(type) || !isUnsigned(request, kKeyHosts) ||
            hosts > UINT32_MAX)
            return answer(kResponseFailure);
        client.hosts[type] = static_cast<uint32_t>(hosts);
        return answer(kResponseSuccess);
    }
    case kDestroyClient:
        clients_.erase(it);
        return answer(kResponseSuccess);
    case kGetExtName:
        out.reply->setString(kKeyExtName, settings_.externalName);
        return answer(kResponseSuccess);
    default:
        return answer(kResponseFailure);
    }
}

} // namespace tessel::tethershare
