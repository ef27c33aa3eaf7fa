#include "wifi/diagd/status/network_values.h"

#include <algorithm>

#include "platform/netstate/network_configuration.h"

namespace brisance::status {

namespace prim = tessel::prim;
namespace netstate = tessel::netstate;

namespace {

int64_t codeOf(const std::optional<std::string>& method, std::initializer_list<std::string_view> names) {
    if (!method) return kConfigMethodNone;
    int64_t code = 1;
    for (auto name : names) {
        if (*method == name) return code;
        ++code;
    }
    return kConfigMethodNone;
}

prim::Ref<prim::Dictionary> dictionaryValue(netstate::Preferences& prefs, std::string_view key) {
    return prim::cast<prim::Dictionary>(prefs.getValue(key));
}

} // namespace

int64_t ipv4ConfigMethodCode(const std::optional<std::string>& method) {
    return codeOf(method, {"Automatic", "LinkLocal", "DHCP", "Manual", "BOOTP", "INFORM", "PPP"});
}

int64_t ipv6ConfigMethodCode(const std::optional<std::string>& method) {
    return codeOf(method, {"Automatic", "LinkLocal", "Manual", "RouterAdvertisement", "6to4"});
}

bool isCustomProxySetting(const prim::Dictionary* proxies) {
    if (!proxies || proxies->empty()) return false;
    if (proxies->size() == 2) {
        auto exceptions = proxies->getArray("ExceptionsList");
        // The flag is stored as a number or as a boolean.
        auto passiveNumber = proxies->getInt("FTPPassive");
        const bool passive = proxies->getBool("FTPPassive").value_or(passiveNumber && *passiveNumber != 0);
        if (exceptions && exceptions->size() == 2 && passive) {
            bool local = false, linkLocal = false;
            for (const auto& item : *exceptions) {
                auto s = prim::cast<prim::String>(item);
                if (!s) continue;
                local = local || s->value() == "*.local";
                linkLocal = linkLocal || s->value() == "169.254/16";
            }
            if (local && linkLocal) return false;
        }
    }
    return true;
}

prim::Ref<prim::Dictionary> copyEntity(netstate::Session& store, std::string_view key) {
    auto value = store.copyValue(key);
    if (!value) return nullptr;
    return prim::cast<prim::Dictionary>(value.value());
}

std::optional<std::vector<std::string>> stringList(const prim::Dictionary* entity, std::string_view property) {
    auto list = entity ? entity->getArray(property) : nullptr;
    if (!list) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : *list)
        if (auto s = prim::cast<prim::String>(item)) out.push_back(s->value());
    return out;
}

std::optional<std::vector<int64_t>> integerList(const prim::Dictionary* entity, std::string_view property) {
    auto list = entity ? entity->getArray(property) : nullptr;
    if (!list) return std::nullopt;
    std::vector<int64_t> out;
    for (const auto& item : *list)
        if (auto n = prim::cast<prim::Number>(item)) out.push_back(n->int64Value());
    return out;
}

std::optional<std::string> stringValue(const prim::Dictionary* entity, std::string_view property) {
    return entity ? entity->getString(property) : std::nullopt;
}

prim::Ref<prim::Dictionary> innermostInterface(const prim::Dictionary* interface) {
    if (!interface) return nullptr;
    auto current = prim::Ref<prim::Dictionary>::retain(const_cast<prim::Dictionary*>(interface));
    // The chain is short (a VLAN over Ethernet); a bound keeps a looping
    // file from holding us.
    for (int depth = 0; depth < 16; ++depth) {
        auto below = current->getDict("Interface");
        if (!below) break;
        current = below;
    }
    return current;
}

std::optional<std::string> matchNetworkServiceID(netstate::Preferences& prefs, const std::string& interfaceName,
                                                 const std::function<void(const std::string&)>& log) {
    const std::string setID = netstate::currentNetworkSetID(prefs);
    if (setID.empty()) return std::nullopt;
    auto sets = dictionaryValue(prefs, "Sets");
    auto set = sets ? sets->getDict(setID) : nullptr;
    if (!set) return std::nullopt;
    auto setServices = netstate::networkSetServices(set.get());
    auto network = set->getDict("Network");
    auto global = network ? network->getDict("Global") : nullptr;
    auto ipv4 = global ? global->getDict("IPv4") : nullptr;
    auto order = ipv4 ? ipv4->getArray("ServiceOrder") : nullptr;
    auto services = dictionaryValue(prefs, "NetworkServices");
    if (!setServices || !services || !order) return std::nullopt;
    for (const auto& item : *order) {
        auto ordered = prim::cast<prim::String>(item);
        if (!ordered) continue;
        if (log) log(ordered->value());
        if (!setServices->contains(ordered->value())) continue;
        auto service = services->getDict(ordered->value());
        if (!service || service->getBool("__INACTIVE__").value_or(false)) continue;
        auto inner = innermostInterface(service->getDict("Interface").get());
        if (!inner || !inner->getString("Type")) continue;
        if (inner->getString("DeviceName") == interfaceName) return ordered->value();
    }
    return std::nullopt;
}

std::optional<std::string> hardwareAddressOf(netstate::Preferences& prefs, const std::string& interfaceName) {
    auto services = dictionaryValue(prefs, "NetworkServices");
    if (!services) return std::nullopt;
    for (const auto& [key, value] : *services) {
        auto service = prim::cast<prim::Dictionary>(value);
        auto inner = service ? innermostInterface(service->getDict("Interface").get()) : nullptr;
        if (inner && inner->getString("DeviceName") == interfaceName) {
            if (auto address = inner->getString("HardwareAddress")) return address;
        }
    }
    return std::nullopt;
}

std::optional<std::string> serviceUserDefinedName(netstate::Preferences& prefs, const std::string& serviceID) {
    auto services = dictionaryValue(prefs, "NetworkServices");
    auto service = services ? services->getDict(serviceID) : nullptr;
    return service ? service->getString("UserDefinedName") : std::nullopt;
}

} // namespace brisance::status
