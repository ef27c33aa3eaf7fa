// Stored watch mailbox lists: any bytes decode to a list or to nothing,
// and the items that come out compare, hash and describe themselves.
#include <cstddef>
#include <cstdint>
#include <span>

#include "mail/app/services/watch/mf_bangle_pairdeck_settings_mailbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessel::quillon;
    auto list = MFBanglePairdeckSettingsMailboxListFromArchive(std::span<const uint8_t>(data, size));
    if (!list) return 0;
    MFPairdeckSettingsMailboxSelection selection;
    for (const auto& item : *list) {
        (void)item->description();
        (void)item->hash();
        (void)item->isEqual(*list->front());
        selection.inboxesFilterTypes |= item->mailboxFilterType();
    }
    (void)selection.description();
    return 0;
}
