// An add-network request as a client sends it: the network record and the
// options, here one property list {"network": ..., "options": ...}. Whatever
// arrives must give a request or nothing, and a request's alert must be
// one the alert hub takes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>

#include "platform/base/paths.h"
#include "platform/launchregistry/launchregistry.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/fuzz_check.h"
#include "platform/usernotification/usernotification.h"
#include "wifi/daemon/manager/wifi_add_network_request.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/wifi_localized_strings.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;

namespace {

// A root of our own with one installed application and the alert texts.
bool prepare() {
    char dir[] = "/tmp/add-network-fuzz-XXXXXX";
    if (!mkdtemp(dir)) return false;
    paths::setRootForTesting(dir);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(paths::root(), ec);
    });
    launchregistry::installApplication("com.example.maps", std::string("Maps"));
    auto lproj = paths::resolve("System/Library/PrivateFrameworks/SkeinClient.framework/en.lproj");
    std::filesystem::create_directories(lproj);
    auto table = prim::dict({{"WIFI_JOIN_NETWORK_TITLE", "%@ wants %@ %@ %d %s"},
                             {"WIFI_USER_JOIN_NETWORK_TITLE_CH", "Join %@?"},
                             {"WIFI_CONFIGURE_NETWORK_TITLE", "%@ configures %@"},
                             {"WIFI_JOIN_NETWORK_MSG_POWER_OFF", "Wi-Fi will be turned on"}});
    (void)prim::writePlistFile(lproj / "Localizable.strings", *table, prim::PlistFormat::XML);
    WiFiLocalizationTableLoad();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = prepare();
    if (!ready) return 0;
    auto parsed = prim::readPlist(std::span<const uint8_t>(data, size));
    if (!parsed) return 0;
    auto message = prim::cast<prim::Dictionary>(parsed.value());
    if (!message) return 0;
    auto network = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, message->get("network").get()));
    auto options = message->getDict("options");
    if (!network || !options) return 0;
    auto bundleId = options->get<prim::String>("BundleIdentifier");
    auto originator = options->getInt("NetworkOriginator").value_or(0) == 1 ? 1 : 0;
    static auto client = prim::make<WiFiClient>();
    auto request = prim::Ref<WiFiAddNetworkRequest>::adopt(
        WiFiAddNetworkRequest::initWithClientNetworkBundleIdOriginatorPoweredOffWapiSessionBased(
            client.get(), network.get(), bundleId.get(), originator, options->getBool("poweredOff").value_or(false),
            options->getBool("wapi").value_or(false), options->contains("DisassociateOnSessionEnd")));
    if (!request) return 0;
    testing::fuzzCheck(request->alertDictionary() != nullptr);
    testing::fuzzCheck(usernotification::isValidContents(*request->alertDictionary()));
    testing::fuzzCheck(request->network() == network.get() && request->client() == client.get());
    return 0;
}
