// Writes the seed corpus of tethershare_request_fuzz into the directory
// given: one encoded frame per file, each a request as the Wi-Fi daemon's
// sharing client sends it.
#include <cstdio>
#include <filesystem>

#include "platform/hopwire/wire.h"
#include "platform/tethershare/protocol.h"
#include "platform/tethershare/service.h"

using namespace tessel;
using namespace tessel::hopwire;
using namespace tessel::tethershare;

namespace {

bool write(const std::filesystem::path& dir, const char* name, const Ref<Dictionary>& m) {
    wire::Header h;
    h.flags = wire::kWantsReply;
    h.serial = 1;
    return wire::writeFrameFile(dir / name, h, *m);
}

Ref<Dictionary> request(uint64_t code, std::initializer_list<std::pair<std::string_view, Arg>> extra = {}) {
    auto d = dict(extra);
    d->setUInt64(kKeyCode, code);
    if (code != kCreateClient) d->setString(kKeyClientId, "client-1");
    return d;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    auto u = [](uint64_t v) { return Arg(v); };
    bool ok = true;
    ok &= write(dir, "create", request(kCreateClient, {{kKeyClientCommunication, std::string(kEndpointPrefix) + "1.1"}}));
    ok &= write(dir, "start_dhcp", request(kStartService, {{kKeyOpMode, u(201)}, {kKeyBridgeType, u(302)},
        {kKeyInterfaceParam, dict({{kKeyInterfaceName, "ap1"}, {kKeyDeviceType, u(0)}, {kKeyNatType, u(500)}})}}));
    ok &= write(dir, "start_nat64", request(kStartService, {{kKeyOpMode, u(203)}, {kKeyBridgeType, u(302)},
        {kKeyExtName, kAnyExternal},
        {kKeyInterfaceParam, dict({{kKeyInterfaceName, "en0"}, {kKeyDeviceType, u(0)}, {kKeyInterfaceMTU, u(1500)},
                                   {kKeyInterfaceInstance, u(1)}, {kKeyStartAddress, "172.20.10.2"},
                                   {kKeyEndAddress, "172.20.10.14"}, {kKeyNetworkMask, "255.255.255.240"},
                                   {kKeyNatType, u(502)},
                                   {kKeyNat64Param, dict({{kKeyDns64Prefix, "64:ff9b::"}, {kKeyRaPrefix, "2001:db8::"}})}})}}));
    ok &= write(dir, "probe", request(kStartService, {{kKeyOpMode, u(201)}, {kKeyBridgeType, u(301)},
        {kKeyInterfaceParam, dict({{kKeyDeviceType, u(1)}, {kKeyNatType, u(500)}})}}));
    ok &= write(dir, "stop", request(kStopService));
    ok &= write(dir, "get_state", request(kGetState));
    ok &= write(dir, "set_state", request(kSetState, {{kKeyState, u(1022)}}));
    ok &= write(dir, "get_ports", request(kGetForwardedPorts));
    ok &= write(dir, "set_ports", request(kSetForwardedPorts, {{kKeyLowPort, u(1000)}, {kKeyWireHighPort, u(2000)}}));
    ok &= write(dir, "allowed_more", request(kAllowedMoreHost));
    ok &= write(dir, "add_host", request(kAddHost, {{kKeyHostType, u(3)}}));
    ok &= write(dir, "remove_host", request(kRemoveHost, {{kKeyHostType, u(3)}}));
    ok &= write(dir, "get_hosts", request(kGetHostCount));
    ok &= write(dir, "set_hosts", request(kSetHostCount, {{kKeyHostType, u(3)}, {kKeyHosts, u(2)}}));
    ok &= write(dir, "get_ext", request(kGetExtName));
    ok &= write(dir, "destroy", request(kDestroyClient));
    return ok ? 0 : 1;
}
