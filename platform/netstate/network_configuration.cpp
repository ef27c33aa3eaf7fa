#include "platform/netstate/network_configuration.h"

namespace tessel::netstate {

namespace {
constexpr std::string_view kSetPathPrefix = "/Sets/";
}

std::string currentNetworkSetID(Preferences& prefs) {
    auto current = prim::cast<prim::String>(prefs.getValue("CurrentSet"));
    if (!current || !current->view().starts_with(kSetPathPrefix)) return {};
    return std::string(current->view().substr(kSetPathPrefix.size()));
}

std::string networkSetPath(std::string_view setID) { return std::string(kSetPathPrefix) + std::string(setID); }

prim::Ref<prim::Dictionary> networkSetServices(const prim::Dictionary* set) {
    auto network = set ? set->getDict("Network") : nullptr;
    return network ? network->getDict("Service") : nullptr;
}

prim::Ref<prim::Dictionary> childDictionary(prim::Dictionary& parent, std::string_view key) {
    auto d = parent.getDict(key);
    if (!d) {
        d = prim::Dictionary::make();
        parent.set(key, d);
    }
    return d;
}

} // namespace tessel::netstate
