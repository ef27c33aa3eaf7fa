// The application default of host names kept out of background fetching, as
// its preferences file holds it: whatever the file says, choosing the
// accounts never crashes, keeps every account when the value is no list of
// patterns, and keeps only accounts of the list given.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <span>

#include "mail/app/background/darkwake/mf_fetch_processor.h"
#include "platform/primlib/plist.h"

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A preferences file of defaults is small; regular expressions of
    // unbounded length are beyond what the matcher is meant for.
    if (size > 1024) return 0;
    static const std::vector<mail::MailAccountRef> accounts = [] {
        std::vector<mail::MailAccountRef> list;
        int n = 0;
        for (const char* host : {"imap.example.com", "mail.corvex.test", "127.0.0.1", ""})
            list.push_back(mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                                    {mail::MailAccountUniqueIdKey, "a" + std::to_string(n++)},
                                                                    {mail::MailAccountHostname, host},
                                                                    {mail::MFMailAccountUsername, "user"}}));
        return list;
    }();
    auto parsed = prim::readPlist(std::span<const uint8_t>(data, size));
    if (!parsed) return 0;
    prim::Ref<prim::Value> value = *parsed;
    if (auto domain = prim::cast<prim::Dictionary>(value))
        value = domain->get(quillon::kPowerFetchingBlacklistedHostsDefault);
    auto kept = quillon::accountsExcludingHostnames(accounts, value);
    if (kept.size() > accounts.size()) __builtin_trap();
    auto list = prim::cast<prim::Array>(value);
    if ((!list || list->empty()) && kept.size() != accounts.size()) __builtin_trap();
    for (const auto& account : kept)
        if (std::find(accounts.begin(), accounts.end(), account) == accounts.end()) __builtin_trap();
    return 0;
}
