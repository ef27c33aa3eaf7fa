// Network policies: the manager's list, mirrored from "List of policies" in
// the Wi-Fi preference file and handed to every device manager, and the
// networks whitelisting that is one restriction policy plus a tag on every
// profile-installed known network.
#pragma once

#include "platform/primlib/values.h"

struct WiFiManager;
struct WiFiPolicy;

// Client data as a policy argument: a dictionary becomes a WiFiPolicy (null
// when its "PolicyType" is not a number; a missing "PolicyUUID" is made),
// any other value is kept as it is (a UUID string for removal). A Copy.
tessel::prim::Value* WiFiPolicyCreateFromClientData(const tessel::prim::Value* data);

// Replaces the list with a mutable copy (none: the stored list stays) and
// sends it to every device manager (command 67).
void WiFiManagerSetPolicies(WiFiManager* manager, tessel::prim::Array* policies);
// True when "List of policies" was written. The preferences pass and the
// network lists are re-run in every case.
bool WiFiManagerAddPolicy(WiFiManager* manager, WiFiPolicy* policy);
// `policy` is a WiFiPolicy or a "PolicyUUID" string; the first match goes.
bool WiFiManagerRemovePolicy(WiFiManager* manager, const tessel::prim::Value* policy);
// Null when the list is empty. A Copy.
tessel::prim::Array* WiFiManagerCopyPolicies(WiFiManager* manager);
void WiFiManagerEnableNetworksWhitelisting(WiFiManager* manager, bool enable);
