#include "wifi/daemon/manager/wifi_manager_policies.h"

#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_preferences_session.h"

namespace prim = tessel::prim;
using prim::Ref;

namespace {

constexpr const char* kPoliciesKey = "List of policies";
constexpr const char* kWhitelistingKey = "kWiFiWhitelistingUUIDKey";

WiFiPolicy* asPolicy(const prim::Value* v) {
    return v && v->typeID() == WiFiPolicyGetTypeID() ? const_cast<WiFiPolicy*>(static_cast<const WiFiPolicy*>(v))
                                                      : nullptr;
}

Ref<prim::Array> readStoredPolicies(WiFiManager* m) {
    auto records = prim::cast<prim::Array>(WiFiManagerGetPreferenceValue(m, kPoliciesKey));
    return Ref<prim::Array>::adopt(WiFiPolicyCreateArrayFromRecords(records.get()));
}

// Writes the list while the caller holds the lock.
bool writeStoredPolicies(WiFiManager* m, const prim::Array* policies) {
    auto records = Ref<prim::Array>::adopt(WiFiPolicyCopyRecordArray(policies));
    if (!records) records = prim::Array::make();
    return WiFiManagerSetPreferenceValue(m, kPoliciesKey, records.get(), true);
}

// What follows every add and remove, written or not.
void reapply(WiFiManager* m) {
    __WiFiManagerPreferencesCallback(m->wifiPreferences.get(), tessel::netstate::kPreferencesNotificationApply, m);
    __WiFiManagerCreateRestrictedList(m, WiFiManagerGetKnownNetworksCache(m));
}

bool sameUUID(const WiFiPolicy* a, const prim::String* uuid) {
    const prim::String* own = WiFiPolicyGetUUID(a);
    return own && uuid && own->value() == uuid->value();
}

} // namespace

prim::Value* WiFiPolicyCreateFromClientData(const prim::Value* data) {
    if (!data) return nullptr;
    if (data->typeID() != prim::Dictionary::staticTypeID()) return Ref<prim::Value>::retain(const_cast<prim::Value*>(data)).detach();
    auto policy = Ref<WiFiPolicy>::adopt(WiFiPolicyCreate(nullptr, data));
    if (!policy) return nullptr;
    if (!WiFiPolicyGetUUID(policy.get())) policy->properties->set("PolicyUUID", prim::UUID::random()->string());
    return policy.detach();
}

void WiFiManagerSetPolicies(WiFiManager* m, prim::Array* policies) {
    if (!m) return;
    if (policies) {
        auto copy = prim::Array::make();
        for (const auto& p : *policies) copy->append(p);
        m->policies = copy;
    }
    WiFiManagerSendDeviceManagerCommand(m, 67, m->policies.get());
}

bool WiFiManagerAddPolicy(WiFiManager* m, WiFiPolicy* policy) {
    if (!m) return false;
    bool written = false;
    if (policy && m->wifiPreferences && WiFiPreferencesLock(m->wifiPreferences.get())) {
        auto list = readStoredPolicies(m);
        const prim::String* uuid = WiFiPolicyGetUUID(policy);
        const char* verb = "Added";
        bool replaced = false;
        for (size_t i = 0; i < list->size() && !replaced; ++i) {
            if (WiFiPolicy* stored = asPolicy(list->at(i).get()); stored && sameUUID(stored, uuid)) {
                list->set(i, Ref<prim::Value>::retain(policy));
                replaced = true;
                verb = "Replaced";
            }
        }
        if (!replaced) list->append(Ref<prim::Value>::retain(policy));
        written = writeStoredPolicies(m, list.get());
        if (written) WiFiLoggingPrint(kWiFiLogNotice, "%s %@ to policies list", verb, uuid);
        (void)WiFiPreferencesUnlock(m->wifiPreferences.get(), written);
    }
    reapply(m);
    return written;
}

bool WiFiManagerRemovePolicy(WiFiManager* m, const prim::Value* policy) {
    if (!m) return false;
    bool written = false;
    if (m->policies && !m->policies->empty() && policy && m->wifiPreferences &&
        WiFiPreferencesLock(m->wifiPreferences.get())) {
        auto list = readStoredPolicies(m);
        auto* uuid = dynamic_cast<const prim::String*>(policy);
        for (size_t i = 0; i < list->size(); ++i) {
            WiFiPolicy* stored = asPolicy(list->at(i).get());
            if (!stored) continue;
            if (uuid ? sameUUID(stored, uuid) : stored->isEqual(*policy)) {
                Ref<prim::String> id = Ref<prim::String>::retain(WiFiPolicyGetUUID(stored));
                list->removeAt(i);
                written = writeStoredPolicies(m, list.get());
                if (written) WiFiLoggingPrint(kWiFiLogNotice, "Removed %@ from policies list", id.get());
                break;
            }
        }
        (void)WiFiPreferencesUnlock(m->wifiPreferences.get(), written);
    }
    reapply(m);
    return written;
}

prim::Array* WiFiManagerCopyPolicies(WiFiManager* m) {
    if (!m || !m->policies || m->policies->empty()) return nullptr;
    auto copy = prim::Array::make();
    for (const auto& p : *m->policies) copy->append(p);
    return copy.detach();
}

void WiFiManagerEnableNetworksWhitelisting(WiFiManager* m, bool enable) {
    if (!m) return;
    auto current = prim::cast<prim::String>(WiFiManagerGetPreferenceValue(m, kWhitelistingKey));
    if (enable == static_cast<bool>(current)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Nothing changed. restrictionUUID %@ and isWhitelistingEnabled %s",
                         __func__, current.get(), enable ? "TRUE" : "FALSE");
        return;
    }
    prim::Array* known = WiFiManagerGetKnownNetworksCache(m);
    if (!enable) {
        if (!known) return;
        for (const auto& item : *known) {
            WiFiNetwork* n = WiFiNetworkFromValue(item.get());
            auto tag = n ? prim::cast<prim::String>(Ref<prim::Value>::retain(WiFiNetworkGetProperty(n, "PolicyUUID")))
                         : nullptr;
            if (!tag || tag->value() != current->value()) continue;
            WiFiNetworkSetProperty(n, "PolicyUUID", nullptr);
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Removed policyUUID %@ from network %@", __func__, current.get(),
                             WiFiNetworkGetSSID(n));
        }
        auto keep = Ref<prim::Array>::retain(known);
        WiFiManagerSetKnownNetworksCache(m, keep.get());
        WiFiManagerRemovePolicy(m, current.get());
        WiFiManagerSetPreferenceValueAndNotify(m, kWhitelistingKey, nullptr);
        return;
    }
    auto policy = Ref<WiFiPolicy>::adopt(WiFiPolicyCreateWithType(nullptr, tessel::prim::num(1).get(), nullptr, nullptr));
    Ref<prim::String> uuid = Ref<prim::String>::retain(WiFiPolicyGetUUID(policy.get()));
    WiFiLoggingPrint(kWiFiLogNotice, "%s: created restriction policy with UUID %@", __func__, uuid.get());
    WiFiManagerAddPolicy(m, policy.get());
    known = WiFiManagerGetKnownNetworksCache(m);
    if (!known) return;
    for (const auto& item : *known) {
        WiFiNetwork* n = WiFiNetworkFromValue(item.get());
        if (!n || !WiFiNetworkIsProfileBased(n)) continue;
        WiFiNetworkSetProperty(n, "PolicyUUID", uuid.get());
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Added policyUUID %@ to network %@", __func__, uuid.get(),
                         WiFiNetworkGetSSID(n));
    }
    auto keep = Ref<prim::Array>::retain(known);
    WiFiManagerSetKnownNetworksCache(m, keep.get());
    WiFiManagerSetPreferenceValueAndNotify(m, kWhitelistingKey, uuid.get());
}
