// The security task service: what a process is entitled to, given the
// kernel's word on who it is (its audit token).
//
// Entitlements come from one policy file, <TESSEL_ROOT>/System/Library/
// Security/entitlements.plist: a dictionary keyed by absolute executable
// path whose values are dictionaries
//   { "SigningIdentifier": string, "BundleIdentifier": string,
//     "Entitlements": { key: value, ... } }.
// The file is refused (every process then has no entitlements) unless it
// is owned by root or by the reading process's own user, and neither its
// group nor others can write it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/audit_token.h"
#include "platform/primlib/values.h"

namespace tessel::security {

// The entitlement dictionary of the process named by `token`, or null when
// the process is gone, its pid now names another process (start time
// differs), its executable has no entry, or the policy file is refused.
prim::Ref<prim::Dictionary> copyEntitlements(const AuditToken& token);

// One entitlement value, or null.
prim::Ref<prim::Value> copyEntitlementValue(const AuditToken& token, std::string_view key);
// The same; with no value, `failure` says why when it could not be read
// (the policy file is there but refused or unreadable), and is empty when
// the process simply has no such entitlement (or is gone).
prim::Ref<prim::Value> copyEntitlementValue(const AuditToken& token, std::string_view key, std::string& failure);

// True only for an entitlement whose value is the boolean true.
bool hasEntitlement(const AuditToken& token, std::string_view key);

// The signing identifier (entry "SigningIdentifier"; the executable's file
// name when the entry has none; empty when the process is unknown).
std::string signingIdentifier(const AuditToken& token);

// The bundle identifier (entry "BundleIdentifier"), if any.
std::optional<std::string> bundleIdentifier(const AuditToken& token);

// The executable of a live process (from /proc), checked against the
// token's start time.
std::optional<std::string> executablePath(const AuditToken& token);

// Where the policy file is (below the root).
std::filesystem::path policyPath();

// Drops the cached policy so the next call re-reads the file. The cache is
// also refreshed whenever the file's modification time or size changes.
void reloadPolicy();

} // namespace tessel::security
