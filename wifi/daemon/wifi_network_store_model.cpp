#include "wifi/daemon/wifi_network_store_model.h"

#include <limits>

#include "wifi/daemon/wifi_location.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_process_transactions.h"

namespace og = tessel::objectgraph;
using tessel::prim::Date;
using tessel::prim::Number;
using tessel::prim::Ref;
using tessel::prim::String;

namespace {

constexpr int64_t kSwitchedToWeight = 50;
constexpr int64_t kSwitchedAwayWeight = -15;
constexpr int64_t kSecuredBonus = 30;
constexpr int64_t kOmniPresentPenalty = 10;
constexpr int64_t kMovingBonus = 10;
constexpr int64_t kTCPGoodBonus = 5;
constexpr int64_t kLongTermBonus = 10;

std::string errorText(const Ref<tessel::prim::Error>& error) { return error ? error->description() : "(null)"; }

// The three checks every by-record method makes; the SSID when they pass.
String* checkedSSID(const char* function, WiFiNetwork* network, GndManagedObjectContext* moc) {
    if (!moc) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null moc\n", function);
        return nullptr;
    }
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network\n", function);
        return nullptr;
    }
    String* ssid = WiFiNetworkGetSSID(network);
    if (!ssid) WiFiLoggingPrint(kWiFiLogNotice, "%s: null ssid\n", function);
    return ssid;
}

GndObjects fetchLogged(const char* function, GndManagedObjectContext* moc, const GndFetchRequest& request) {
    Ref<tessel::prim::Error> error;
    auto found = moc->executeFetchRequest(request, &error);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: fetch result# %lu, error %@\n", function,
                     static_cast<unsigned long>(found ? found->size() : 0), errorText(error));
    if (error) return std::nullopt;
    return found;
}

// The first object of the entity matching the record (by SSID, and by
// security flags too when asked), or null.
GndManagedObject* firstMatching(const char* function, const char* entity, bool withFlags, WiFiNetwork* network,
                                GndManagedObjectContext* moc) {
    String* ssid = checkedSSID(function, network, moc);
    if (!ssid) return nullptr;
    GndFetchRequest request = GndFetchRequest::withEntityName(entity);
    request.predicate =
        withFlags ? og::Predicate::withFormat("ssid == %@ && authFlag == %d",
                                              {Ref<String>::retain(ssid), Number::fromInt(WiFiNetworkGetSecurityFlags(network))})
                  : og::Predicate::withFormat("ssid == %@", {Ref<String>::retain(ssid)});
    auto found = fetchLogged(function, moc, request);
    return found && !found->empty() ? found->front() : nullptr;
}

bool removeFirstMatching(const char* function, const char* entity, bool withFlags, WiFiNetwork* network,
                         GndManagedObjectContext* moc) {
    GndManagedObject* object = firstMatching(function, entity, withFlags, network, moc);
    if (!object) return false;
    moc->deleteObject(object);
    return true;
}

GndManagedObject* insertAndWait(const char* function, const char* entity, GndManagedObjectContext* moc) {
    if (!moc) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null moc\n", function);
        return nullptr;
    }
    GndManagedObject* object = nullptr;
    moc->performAndWait([&] { object = moc->insertNewObject(entity); });
    return object;
}

GndObjects listAll(const char* function, const char* entity, GndManagedObjectContext* moc) {
    if (!moc) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null moc\n", function);
        return std::nullopt;
    }
    return fetchLogged(function, moc, GndFetchRequest::withEntityName(entity));
}

} // namespace

// ---- Network -------------------------------------------------------------------------

WiFiNetwork* Network::createEquivalentWiFiNetwork(GndManagedObject* network) {
    String* ssid = network ? network->stringValue("ssid") : nullptr;
    if (!ssid) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null ssid\n", __PRETTY_FUNCTION__);
        return nullptr;
    }
    auto properties = tessel::prim::dict({{"SSID_STR", ssid->value()}});
    WiFiNetwork* record = WiFiNetworkCreate(nullptr, properties.get());
    if (!record) return nullptr;
    const int64_t flags = network->int64Value("authFlag");
    if (flags & 4) WiFiNetworkSetEAP(record, true);
    if (flags & 1) WiFiNetworkSetWEP(record, true);
    if (flags & 2) WiFiNetworkSetWPA(record, true);
    // 1 would mark an ad-hoc network.
    WiFiNetworkSetProperty(record, "AP_MODE", Number::fromInt(2).get());
    return record;
}

// ---- RootNetwork ---------------------------------------------------------------------

GndFetchRequest RootNetwork::copyFetchRequest() { return GndFetchRequest::withEntityName("RootNetwork"); }

GndManagedObject* RootNetwork::getRootNetworkMatchingWiFiNetworkFromMOC(WiFiNetwork* network, GndManagedObjectContext* moc) {
    return firstMatching(__PRETTY_FUNCTION__, "RootNetwork", false, network, moc);
}

bool RootNetwork::removeRootNetworkMatchingWiFiNetworkFromChildMOC(WiFiNetwork* network, GndManagedObjectContext* moc) {
    return removeFirstMatching(__PRETTY_FUNCTION__, "RootNetwork", false, network, moc);
}

GndManagedObject* RootNetwork::generateNewRootNetworkObjectForWiFiNetworkFromMOC(WiFiNetwork* network,
                                                                               GndManagedObjectContext* moc) {
    String* ssid = checkedSSID(__PRETTY_FUNCTION__, network, moc);
    if (!ssid) return nullptr;
    GndManagedObject* root = moc->insertNewObject("RootNetwork");
    if (!root) return nullptr;
    root->setValue("ssid", Ref<String>::retain(ssid));
    root->setValue("authFlag", Number::fromInt(WiFiNetworkGetSecurityFlags(network)));
    if (GndManagedObject* score = moc->insertNewObject("Score")) root->setToOne("score", score);
    return root;
}

GndObjects RootNetwork::getAllRootNetworksFromMOC(GndManagedObjectContext* moc) {
    return listAll(__PRETTY_FUNCTION__, "RootNetwork", moc);
}

uint64_t RootNetwork::getAllRootNetworksCountFromMOC(GndManagedObjectContext* moc) {
    if (!moc) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null moc\n", __PRETTY_FUNCTION__);
        return 0;
    }
    uint64_t count = 0;
    // The daemon is busy towards the launcher while it waits on the store.
    WiFiProcessTransactionBegin();
    moc->performAndWait([&] {
        Ref<tessel::prim::Error> error;
        int64_t n = moc->countForFetchRequest(copyFetchRequest(), &error);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: error %@, rootNetworksCount %lu\n", __PRETTY_FUNCTION__, errorText(error),
                         static_cast<unsigned long>(n));
        count = error || n == og::kNotFound ? 0 : static_cast<uint64_t>(n);
    });
    WiFiProcessTransactionEnd();
    return count;
}

Ref<Date> RootNetwork::getLatestGeoTagDate(GndManagedObject* rootNetwork) {
    if (!rootNetwork) return nullptr;
    Ref<Date> lower = GeoTag::getLatestDate(rootNetwork->toMany("lowerBandGeoTags"));
    Ref<Date> higher = GeoTag::getLatestDate(rootNetwork->toMany("higherBandGeoTags"));
    if (!lower || (higher && higher->secondsSinceReferenceDate() > lower->secondsSinceReferenceDate())) return higher;
    return lower;
}

// ---- BlacklistedNetwork --------------------------------------------------------------

GndFetchRequest BlacklistedNetwork::newFetchRequest() { return GndFetchRequest::withEntityName("BlacklistedNetwork"); }

GndManagedObject* BlacklistedNetwork::generateNewBlacklistedNetworkObjectFromMOC(GndManagedObjectContext* moc) {
    return insertAndWait(__PRETTY_FUNCTION__, "BlacklistedNetwork", moc);
}

GndObjects BlacklistedNetwork::getAllBlacklistedNetworksFromMOC(GndManagedObjectContext* moc) {
    return listAll(__PRETTY_FUNCTION__, "BlacklistedNetwork", moc);
}

void BlacklistedNetwork::removeAllBlacklistedNetworksFromMOC(GndManagedObjectContext* moc) {
    if (!moc) return;
    Ref<tessel::prim::Error> error;
    auto found = moc->executeFetchRequest(newFetchRequest(), &error);
    if (!found || found->empty() || error)
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no blacklisted networks in MOC (error %@)\n", __PRETTY_FUNCTION__,
                         errorText(error));
    if (found)
        for (GndManagedObject* o : *found) moc->deleteObject(o);
}

GndManagedObject* BlacklistedNetwork::getBlacklistedNetworkMatchingWiFiNetworkFromChildMoc(WiFiNetwork* network,
                                                                                         GndManagedObjectContext* moc) {
    return firstMatching(__PRETTY_FUNCTION__, "BlacklistedNetwork", true, network, moc);
}

bool BlacklistedNetwork::removeBlacklistedNetworkMatchingWiFiNetworkFromChildMOC(WiFiNetwork* network,
                                                                                GndManagedObjectContext* moc) {
    return removeFirstMatching(__PRETTY_FUNCTION__, "BlacklistedNetwork", true, network, moc);
}

WiFiNetwork* BlacklistedNetwork::createEquivalentWiFiNetwork(GndManagedObject* network) {
    WiFiNetwork* record = Network::createEquivalentWiFiNetwork(network);
    if (!record) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to create network\n", __PRETTY_FUNCTION__);
        return nullptr;
    }
    if (String* bssid = network->stringValue("bssid")) WiFiNetworkSetProperty(record, "BSSID", bssid);
    return record;
}

// ---- Score ---------------------------------------------------------------------------

GndFetchRequest Score::copyFetchRequest() { return GndFetchRequest::withEntityName("Score"); }

GndManagedObject* Score::generateNewScoreObjectFromMOC(GndManagedObjectContext* moc) {
    return insertAndWait(__PRETTY_FUNCTION__, "Score", moc);
}

namespace {
bool isSecured(GndManagedObject* score) {
    GndManagedObject* network = score->toOne("network");
    return network && network->int64Value("authFlag") != 0;
}
} // namespace

int64_t Score::getTotalScore(GndManagedObject* score) {
    if (!score) return 0;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    // Wrapping, as signed 64-bit arithmetic on the device does; the one
    // checked term is the switched-away penalty.
    auto wrapMul = [](int64_t a, int64_t b) {
        return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
    };
    auto wrapAdd = [](int64_t a, int64_t b) {
        return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
    };
    int64_t total = wrapMul(kSwitchedToWeight, score->int64Value("switchedToCount"));
    if (int64_t away = score->int64Value("switchedAwayFromCount"); away != 0) {
        int64_t term = 0, sum = 0;
        if (!__builtin_mul_overflow(kSwitchedAwayWeight, away, &term) && !__builtin_add_overflow(total, term, &sum))
            total = sum;
    }
    if (score->boolValue("isOmniPresent") && total > kMin + 9) total -= kOmniPresentPenalty;
    if (isSecured(score)) total = wrapAdd(total, kSecuredBonus);
    if (score->boolValue("isMoving")) total = wrapAdd(total, kMovingBonus);
    if (score->boolValue("isTCPGood")) total = wrapAdd(total, kTCPGoodBonus);
    if (score->boolValue("isLongTermNetwork")) total = wrapAdd(total, kLongTermBonus);
    WiFiLoggingPrint(kWiFiLogNotice, "%@ = %lld\n", copyScoreLog(score), static_cast<long long>(total));
    return total;
}

std::string Score::copyScoreLog(GndManagedObject* score) {
    if (!score) return {};
    GndManagedObject* network = score->toOne("network");
    String* ssid = network ? network->stringValue("ssid") : nullptr;
    char text[512];
    std::snprintf(text, sizeof text,
                  "%s: switchedToCount %lld*%d, switchedAwayFromCount %lld*%d, secured %d*%d, tcpGood %d*%d, longTerm %d*%d",
                  ssid ? ssid->value().c_str() : "(null)", static_cast<long long>(score->int64Value("switchedToCount")),
                  static_cast<int>(kSwitchedToWeight), static_cast<long long>(score->int64Value("switchedAwayFromCount")),
                  static_cast<int>(kSwitchedAwayWeight), isSecured(score) ? 1 : 0, static_cast<int>(kSecuredBonus),
                  score->boolValue("isTCPGood") ? 1 : 0, static_cast<int>(kTCPGoodBonus),
                  score->boolValue("isLongTermNetwork") ? 1 : 0, static_cast<int>(kLongTermBonus));
    return text;
}

void Score::updateScoreForSwitch(GndManagedObject* score, bool switchedToThisNetwork) {
    if (!score) return;
    const char* key = switchedToThisNetwork ? "switchedToCount" : "switchedAwayFromCount";
    const int64_t weight = switchedToThisNetwork ? kSwitchedToWeight : kSwitchedAwayWeight;
    const int64_t count = score->int64Value(key);
    if (!checkIncrementForOverflowWithMuliplierMultiplier(count, weight))
        score->setValue(key, Number::fromInt(static_cast<int64_t>(static_cast<uint64_t>(count) + 1)));
}

bool Score::checkIncrementForOverflowWithMuliplierMultiplier(int64_t, int64_t) { return false; }

// ---- GeoTag --------------------------------------------------------------------------

GndFetchRequest GeoTag::copyFetchRequest() { return GndFetchRequest::withEntityName("GeoTag"); }

GndObjects GeoTag::getAllGeoTagsFromMOC(GndManagedObjectContext* moc) {
    // No context check here: every caller passes its child context.
    return fetchLogged(__PRETTY_FUNCTION__, moc, copyFetchRequest());
}

double GeoTag::getDistanceFromLocation(GndManagedObject* geoTag, const WiFiLocation* location) {
    constexpr double kFar = std::numeric_limits<double>::max();
    if (!location) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null location\n", __PRETTY_FUNCTION__);
        return kFar;
    }
    auto tagLocation = Ref<WiFiLocation>::adopt(
        geoTag ? WiFiLocationCreate(geoTag->doubleValue("latitude"), geoTag->doubleValue("longitude"), 0, nullptr) : nullptr);
    if (!tagLocation) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null geoTagLoc\n", __PRETTY_FUNCTION__);
        return kFar;
    }
    return WiFiLocationGetDistanceFromLocation(tagLocation.get(), location);
}

Ref<Date> GeoTag::getLatestDate(const std::vector<GndManagedObject*>& geoTags) {
    Ref<Date> latest;
    for (GndManagedObject* tag : geoTags) {
        Date* date = tag->dateValue("date");
        if (date && (!latest || date->secondsSinceReferenceDate() > latest->secondsSinceReferenceDate()))
            latest = Ref<Date>::retain(date);
    }
    return latest;
}

void GeoTag::updateWithLocationBssid(GndManagedObject* geoTag, const WiFiLocation* location, const String* bssid) {
    if (!geoTag || !location) return;
    geoTag->setValue("bssid", bssid ? Ref<String>::retain(const_cast<String*>(bssid)) : nullptr);
    geoTag->setValue("latitude", Number::fromDouble(location->latitude()));
    geoTag->setValue("longitude", Number::fromDouble(location->longitude()));
    geoTag->setValue("date", Ref<Date>::retain(location->timestamp()));
}
