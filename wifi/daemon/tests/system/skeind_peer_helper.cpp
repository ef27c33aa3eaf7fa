// The second device of a two-skeind system test, run in that device's root
// (the test process has its own root, the first device's).
//   skeind_peer_helper prepare LOCAL PAIRED HUB
//                              pairs this root with PAIRED at the hub socket
//                              HUB and unlocks it; prints "prepared <ok>"
//   skeind_peer_helper known   opens a session (wardend and skeind start on
//                              demand) and prints one line per known network,
//                              "network <SSID> <password in the credential
//                              store, or -> <reason it was added>", then "done"
//   skeind_peer_helper password SSID
//                              prints "password <SSID's password in the
//                              credential store, or ->"
//   skeind_peer_helper add SSID PASSWORD
//                              adds a WPA2 personal network with its
//                              password as a client does; prints "added <result>"
//   skeind_peer_helper country IFNAME
//                              prints "country <the code the radio IFNAME
//                              was given>" (empty when none), or "no radio"
#include <cstdio>
#include <string>

#include "platform/bangleregistry/bangleregistry.h"
#include "platform/lockvault/lockvault.h"
#include "platform/primlib/values.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/wifi_security.h"
#include "wifi/driverapi/corvex80211.h"

namespace prim = tessel::prim;

namespace {

std::string storedPassword(const std::string& ssid) {
    auto password = prim::Ref<prim::String>::adopt(WiFiSecurityCopyPassword(prim::str(ssid).get()));
    return password ? password->value() : "-";
}

int country(const char* interfaceName) {
    CorvexSessionRef session = nullptr;
    prim::Ref<prim::String> code = prim::str("");
    const bool read = Corvex80211Open(&session) == 0 &&
                      Corvex80211BindToInterface(session, prim::str(interfaceName).get()) == 0 &&
                      Corvex80211Get(session, 51, 0, &code, 8) == 0;
    if (session) Corvex80211Close(session);
    if (read)
        std::printf("country %s\n", code ? code->value().c_str() : "");
    else
        std::printf("no radio\n");
    return read ? 0 : 1;
}

int known() {
    auto client = skein::Client::open(0, nullptr, 30000);
    if (!client) {
        std::printf("no session\n");
        return 1;
    }
    auto networks = client->copyNetworks(false);
    if (networks) {
        for (const auto& v : *networks) {
            auto d = prim::cast<prim::Dictionary>(v);
            auto ssid = d ? d->getString("SSID_STR") : std::nullopt;
            if (!ssid) continue;
            std::printf("network %s %s %lld\n", ssid->c_str(), storedPassword(*ssid).c_str(),
                        static_cast<long long>(d->getInt("WiFiManagerKnownNetworksEventType").value_or(-1)));
        }
    }
    std::printf("done\n");
    client->close();
    return 0;
}

int add(const char* ssid, const char* password) {
    auto client = skein::Client::open(0, nullptr, 30000);
    if (!client) {
        std::printf("no session\n");
        return 1;
    }
    auto ie = prim::dict({{"IE_KEY_RSN_VERSION", 1}, {"IE_KEY_RSN_MCIPHER", 4}, {"IE_KEY_RSN_UCIPHERS", prim::array({4})},
                          {"IE_KEY_RSN_AUTHSELS", prim::array({2})}});
    auto network = prim::dict({{"SSID_STR", ssid}, {"AP_MODE", 2}, {"WiFiNetworkPasswordString", password}, {"RSN_IE", ie}});
    const auto result = client->addNetwork(*network);
    std::printf("added %d\n", static_cast<int>(result));
    client->close();
    return result == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "prepare" && argc == 5) {
        const bool ok = tessel::bangleregistry::pair({argv[2], argv[3], argv[4]}) &&
                        tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked);
        std::printf("prepared %d\n", ok ? 1 : 0);
        return ok ? 0 : 1;
    }
    if (mode == "known") return known();
    if (mode == "password" && argc == 3) {
        std::printf("password %s\n", storedPassword(argv[2]).c_str());
        return 0;
    }
    if (mode == "country" && argc == 3) return country(argv[2]);
    if (mode == "add" && argc == 4) return add(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: skeind_peer_helper prepare LOCAL PAIRED HUB | known | password SSID | add SSID PASSWORD | "
                 "country IFNAME\n");
    return 2;
}
