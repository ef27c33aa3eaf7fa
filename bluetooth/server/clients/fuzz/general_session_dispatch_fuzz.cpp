// A client's message, as the connection decodes it, into the general
// service's dispatcher with an entitled peer: every handler with whatever
// arguments come, over a radio that answers with full responses and HCI
// commands that start and complete at once.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "bluetooth/server/clients/fuzz/fuzz_session_pair.h"
#include "bluetooth/server/clients/general_hopwire_session.h"
#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"

namespace {
using namespace kelp;
namespace fs = std::filesystem;

class FullRadio : public GeneralRadio {
public:
    int32_t antennaDiversity(const AntennaDiversityArgs&, uint16_t* length, uint8_t* response, bool) override {
        std::memset(response, 0xA5, *length);
        return 0;
    }
    int32_t readRawRssi(const uint8_t*, int8_t* rssi) override {
        *rssi = -60;
        return 0;
    }
    int32_t selectCountryCode(uint8_t, uint8_t code, uint8_t leFlag, uint16_t* length, uint8_t* response) override {
        response[0] = code;
        response[1] = leFlag;
        *length = 2;
        return 0;
    }
    int32_t readWifi5GAntennaStatus(uint16_t, uint8_t* response, uint8_t* length, bool) override {
        std::memset(response, 1, 10);
        *length = 10;
        return 0;
    }
};

int gConnection;
ZB_HCI_CONNECTION* acl(const uint8_t* address) {
    return address[0] & 1 ? reinterpret_cast<ZB_HCI_CONNECTION*>(&gConnection) : nullptr;
}
ZB_STATUS power(ZB_HCI_ConnValueCallback cb, ZB_HCI_CONNECTION*, uint8_t type) {
    if (type & 1) cb(0, nullptr, 4);
    return 0;
}
ZB_STATUS rx(ZB_HCI_StatusCallback cb, uint8_t channel) {
    if (channel & 1) cb(0);
    return channel & 2 ? 103 : 0;
}
ZB_STATUS tx(ZB_HCI_StatusCallback cb, uint8_t, uint8_t, uint8_t) {
    cb(0);
    return 0;
}
ZB_STATUS end(ZB_HCI_U16Callback cb) {
    cb(0, 7);
    return 0;
}
ZB_STATUS rxEnhanced(ZB_HCI_StatusCallback cb, uint8_t, uint8_t, uint8_t) {
    cb(0);
    return 0;
}
ZB_STATUS txEnhanced(ZB_HCI_StatusCallback, uint8_t, uint8_t, uint8_t, uint8_t) { return 0; }
constexpr GeneralHciCommands kCommands = {acl, power, rx, tx, end, rxEnhanced, txEnhanced};

fs::path gRoot;
void removeRoot() {
    std::error_code ignored;
    fs::remove_all(gRoot, ignored);
}

// This program as a system client, in a root of its own.
void entitleSelf() {
    char dir[] = "/tmp/general-fuzz-XXXXXX";
    if (::mkdtemp(dir) == nullptr) std::abort();
    gRoot = dir;
    std::atexit(removeRoot);
    tessel::paths::setRootForTesting(gRoot);
    const fs::path security = gRoot / "System/Library/Security";
    fs::create_directories(security);
    auto granted = tessel::prim::dict({{"com.corvex.bluetooth.system", true}});
    auto policy = tessel::prim::Dictionary::make();
    policy->set(fs::canonical("/proc/self/exe").string(),
                tessel::prim::dict({{"SigningIdentifier", "com.test.general.fuzz"}, {"Entitlements", granted}}));
    if (!tessel::prim::writePlistFile(security / "entitlements.plist", *policy, tessel::prim::PlistFormat::XML).ok())
        std::abort();
    tessel::security::reloadPolicy();
}

// One session for the whole run; its peer drops everything it is sent.
GeneralHopwireSession* session() {
    static GeneralHopwireSession* s = [] {
        entitleSelf();
        static FullRadio radio;
        GeneralHopwireSession::setRadio(&radio);
        GeneralHopwireSession::setHciCommandsForTesting(&kCommands);
        auto* made =
            new GeneralHopwireSession(0, fuzzing::serverEndOfPair(), tessel::dispatch::Queue::create("session"));
        if (made->accessLevel() != 1) std::abort(); // the handlers would never run
        return made;
    }();
    return s;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    return kelp::fuzzing::receiveFrame(session(), bytes, size);
}
