// The legacy account settings file on arbitrary bytes: whatever reads as a
// property list goes through the account list and every account's rules,
// and each kept account is a dictionary.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "mail/plugins/quillelder/quillelder.h"
#include "platform/primlib/plist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessel::quillelder;
    auto read = tessel::prim::readPlist(std::span<const uint8_t>(data, size));
    if (!read) return 0;
    auto accounts = MFLegacyAccount::legacyAccountsWithAccountSettings(read.value());
    for (const auto& account : accounts) {
        if (!account || !account->legacyProperties()) std::abort();
        (void)account->isValidDefaultSendingAccount();
        (void)account->accountTypeIdentifier();
        (void)account->description();
    }
    return 0;
}
