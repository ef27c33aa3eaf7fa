#include "platform/netstate/network_services.h"

#include "platform/netstate/network_configuration.h"

namespace tessel::netstate {

namespace {

constexpr const char* kServicesKey = "NetworkServices";
constexpr const char* kSetsKey = "Sets";

bool fail(int64_t* error, int64_t code) {
    if (error) *error = code;
    return false;
}

std::vector<std::string> keysOf(const prim::Dictionary* d) {
    std::vector<std::string> out;
    if (d == nullptr) return out;
    for (const auto& key : d->keys()) {
        if (auto text = prim::cast<prim::String>(key)) out.emplace_back(text->view());
    }
    return out;
}

prim::Ref<prim::Dictionary> dictionaryValue(Preferences& prefs, const char* key) {
    return prim::cast<prim::Dictionary>(prefs.getValue(key));
}

bool store(Preferences& prefs, const char* key, const prim::Ref<prim::Dictionary>& value, int64_t* error) {
    if (!prefs.setValue(key, value)) return fail(error, kNetworkServiceStoreFailed);
    if (error) *error = kNetworkServiceNoError;
    return true;
}

} // namespace

std::vector<std::string> networkServiceIDs(Preferences& prefs) {
    auto services = dictionaryValue(prefs, kServicesKey);
    return keysOf(services.get());
}

std::vector<std::string> networkSetIDs(Preferences& prefs) {
    auto sets = dictionaryValue(prefs, kSetsKey);
    return keysOf(sets.get());
}

std::vector<std::string> serviceInterfaceChain(Preferences& prefs, std::string_view serviceID) {
    std::vector<std::string> chain;
    auto services = dictionaryValue(prefs, kServicesKey);
    auto service = services ? services->getDict(serviceID) : nullptr;
    // A configuration never nests deeply; the bound keeps a looped file from
    // holding us.
    auto interface = service ? service->getDict("Interface") : nullptr;
    for (int depth = 0; interface && depth < 8; ++depth) {
        if (auto name = interface->getString("DeviceName")) chain.push_back(*name);
        interface = interface->getDict("Interface");
    }
    return chain;
}

bool establishDefaultInterfaceConfiguration(Preferences& prefs, std::string_view setID, std::string_view bsdName,
                                            std::string_view type, std::string_view userDefinedName,
                                            int64_t* error) {
    if (setID.empty() || bsdName.empty()) return fail(error, kNetworkServiceInvalidArgument);
    auto sets = dictionaryValue(prefs, kSetsKey);
    auto set = sets ? sets->getDict(setID) : nullptr;
    if (!set) return fail(error, kNetworkServiceNoSuchSet);
    for (const std::string& id : networkServiceIDs(prefs)) {
        for (const std::string& name : serviceInterfaceChain(prefs, id)) {
            if (name == bsdName) return fail(error, kNetworkServiceNoError);
        }
    }
    auto services = dictionaryValue(prefs, kServicesKey);
    if (!services) services = prim::Dictionary::make();
    const std::string serviceID = "Service-" + std::string(bsdName);
    services->set(serviceID, prim::dict({{"UserDefinedName", std::string(userDefinedName)},
                                         {"Interface", prim::dict({{"DeviceName", std::string(bsdName)},
                                                                   {"Type", std::string(type)},
                                                                   {"UserDefinedName", std::string(userDefinedName)}})}}));
    auto network = childDictionary(*set, "Network");
    childDictionary(*network, "Interface")->set(bsdName, prim::dict({{"Type", std::string(type)}}));
    if (!store(prefs, kServicesKey, services, error)) return false;
    return store(prefs, kSetsKey, sets, error);
}

bool setProtocolConfigMethod(Preferences& prefs, std::string_view serviceID, std::string_view protocol,
                             std::string_view key, std::string_view value, int64_t* error) {
    if (protocol.empty() || key.empty()) return fail(error, kNetworkServiceInvalidArgument);
    auto services = dictionaryValue(prefs, kServicesKey);
    auto service = services ? services->getDict(serviceID) : nullptr;
    if (!service) return fail(error, kNetworkServiceNoSuchService);
    // The entity's configuration is copied, or begun empty, and stored whole.
    auto existing = service->getDict(protocol);
    auto configuration = existing ? prim::cast<prim::Dictionary>(existing->deepCopy()) : prim::Dictionary::make();
    configuration->set(key, std::string(value));
    service->set(protocol, configuration);
    return store(prefs, kServicesKey, services, error);
}

bool setContainsService(Preferences& prefs, std::string_view setID, std::string_view serviceID) {
    auto sets = dictionaryValue(prefs, kSetsKey);
    auto services = networkSetServices(sets ? sets->getDict(setID).get() : nullptr);
    return services && services->contains(serviceID);
}

bool addServiceToSet(Preferences& prefs, std::string_view setID, std::string_view serviceID, int64_t* error) {
    auto sets = dictionaryValue(prefs, kSetsKey);
    auto set = sets ? sets->getDict(setID) : nullptr;
    if (!set) return fail(error, kNetworkServiceNoSuchSet);
    childDictionary(*childDictionary(*set, "Network"), "Service")->set(serviceID, prim::Dictionary::make());
    return store(prefs, kSetsKey, sets, error);
}

} // namespace tessel::netstate
