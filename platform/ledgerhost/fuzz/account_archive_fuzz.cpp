// Account archives (what the daemon's program reads from request files and
// what crosses to its bundles) on arbitrary bytes: whatever unarchives must
// archive again to the same account.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ledgerhost/ledgerhost_plugin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessel;
    auto account = ledgerhost::unarchiveAccount(std::string(reinterpret_cast<const char*>(data), size));
    if (!account) return 0;
    auto again = ledgerhost::unarchiveAccount(ledgerhost::archiveAccount(*account));
    if (!again || again->identifier() != account->identifier() || again->credential() != account->credential() ||
        again->dirtyProperties() != account->dirtyProperties() ||
        again->enabledDataclasses() != account->enabledDataclasses())
        std::abort();
    return 0;
}
