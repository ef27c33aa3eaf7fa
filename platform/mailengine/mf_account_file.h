// The accounts file shared by MailAccount and DeliveryAccount: one property
// list with a section per kind of account. Internal to the engine.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/mailengine/mf_account.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::mail::detail {

// The array of one section ("MailAccounts", "DeliveryAccounts"); an empty
// array when the file does not exist yet.
prim::Result<prim::Ref<prim::Array>> readAccountsSection(std::string_view section);
// Replaces one section, leaving the others as they are.
prim::Result<void> writeAccountsSection(std::string_view section, const prim::Ref<prim::Array>& entries);

// The loaded account `present` picks, or else `candidate` added to the list
// and the file, in one step under the list's lock: a list set meanwhile is
// neither overwritten by the one read before it nor lost. The candidate is
// answered even when the file cannot be written, as it is then not kept.
MailAccountRef addAccountUnlessPresent(const std::function<bool(const MailAccount&)>& present, MailAccountRef candidate);

// String-valued dictionary <-> entry of a section.
prim::Ref<prim::Dictionary> dictionaryFromProperties(const std::map<std::string, std::string>& properties);
std::map<std::string, std::string> propertiesFromDictionary(const prim::Dictionary& dictionary);

} // namespace tessel::mail::detail
