// Network policies: small named rules over a set of known networks, kept in
// the Wi-Fi preference file under "List of policies" as their property
// dictionaries. A network names its policy by "PolicyUUID". Type 1 is the
// network restriction (whitelisting) policy.
//
// Ownership: Create and Copy results belong to the caller, Get results are
// borrowed from the policy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"

// A value, so that lists of policies are prim::Arrays and compare with the
// policy equality below.
struct WiFiPolicy final : tessel::prim::Value {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    // "PolicyType", "PolicyUUID", "PolicyProperties"; never null.
    tessel::prim::Ref<tessel::prim::Dictionary> properties;

    std::string description() const override;                        // "<type> <UUID>"
    bool isEqual(const tessel::prim::Object& other) const override;   // the same "PolicyUUID" text
    size_t hash() const override;                                     // hash of "PolicyUUID"
    tessel::prim::Ref<tessel::prim::Value> deepCopy() const override;
};

tessel::prim::TypeID WiFiPolicyGetTypeID();
// A copy of the dictionary (an empty one for null); null for a value that is
// not a dictionary or a "PolicyType" that is not a number.
WiFiPolicy* WiFiPolicyCreate(const void* allocator, const tessel::prim::Value* properties);
// "PolicyType", "PolicyUUID" (a new one when identifier is null) and the
// properties when given; null without a type.
WiFiPolicy* WiFiPolicyCreateWithType(const void* allocator, const tessel::prim::Number* type,
                                     const tessel::prim::String* identifier, const tessel::prim::Dictionary* properties);
tessel::prim::String* WiFiPolicyGetUUID(const WiFiPolicy* policy);
void WiFiPolicySetUUID(WiFiPolicy* policy, const tessel::prim::String* identifier);
int32_t WiFiPolicyGetType(const WiFiPolicy* policy); // -1 when absent
void WiFiPolicySetType(WiFiPolicy* policy, int32_t type);
tessel::prim::Value* WiFiPolicyGetProperty(const WiFiPolicy* policy, std::string_view key);
// Nothing when the policy has no "PolicyProperties"; null removes the key.
void WiFiPolicySetProperty(WiFiPolicy* policy, std::string_view key, const tessel::prim::Value* value);
tessel::prim::Dictionary* WiFiPolicyCopyRecord(const WiFiPolicy* policy);
// Always an array (empty for none); dictionaries refused by WiFiPolicyCreate are skipped.
tessel::prim::Array* WiFiPolicyCreateArrayFromRecords(const tessel::prim::Array* records);
// The stored form of a list: one record per policy, in order; empty for none.
tessel::prim::Array* WiFiPolicyCopyRecordArray(const tessel::prim::Array* policies);
