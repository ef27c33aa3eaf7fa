/*
 * Keeps one dictionary entry per application identifier in a preferences domain, holding the date
 * it last registered. Both methods open the domain anew on each call, so the object itself carries
 * no state.
 */
#include "platform/programaid/pep_service_configuration.h"

#include "platform/prefs/prefs.h"

namespace tessel::programaid {

namespace {

constexpr const char* kRegisteredKey = "Registered";

prefs::DomainPtr domain() {
    auto opened = prefs::Domain::open(kPEPNetworkDefaultsDomain);
    return opened ? *opened : nullptr;
}

} // namespace

PEPServiceConfiguration& PEPServiceConfiguration::sharedInstance() {
    static auto* shared = new PEPServiceConfiguration();
    return *shared;
}

bool PEPServiceConfiguration::registerNetworkDefaultsForAppID(const std::string& appID) {
    auto d = domain();
    if (appID.empty() || !d) return false;
    auto entry = prim::Dictionary::make();
    // A second registration overwrites the whole entry, so just the latest date remains.
    entry->set(kRegisteredKey, prim::Date::now());
    if (!d->setValue(appID, entry)) return false;
    // When this answers false, the value was already set in the domain object above.
    return static_cast<bool>(d->synchronize());
}

prim::Ref<prim::Date> PEPServiceConfiguration::networkDefaultsRegistrationDateForAppID(const std::string& appID) const {
    auto d = domain();
    if (appID.empty() || !d) return nullptr;
    auto entry = d->getDictionary(appID);
    return entry ? entry->get<prim::Date>(kRegisteredKey) : nullptr;
}

} // namespace tessel::programaid
