// A VIP record as another process stores it in the synced store: property
// list bytes read back into a record, which must be refused or well formed.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/mailengine/em_vip_manager.h"
#include "platform/primlib/plist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = tessel::prim::readPlist(std::span<const uint8_t>(data, size));
    if (!value.ok()) return 0;
    auto vip = tessel::mail::EMVIP::fromDictionary(value.value().get());
    if (!vip) return 0;
    if (vip->identifier().empty() || vip->identifier().size() > tessel::mail::kEMVIPMaxTextLength ||
        vip->emailAddresses().size() > tessel::mail::kEMVIPMaxAddresses)
        __builtin_trap();
    // What it reads it writes back the same.
    auto again = tessel::mail::EMVIP::fromDictionary(vip->dictionaryRepresentation().get());
    if (!again || again->identifier() != vip->identifier() || again->emailAddresses() != vip->emailAddresses())
        __builtin_trap();
    return 0;
}
