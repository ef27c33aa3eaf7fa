// "VIP-senders" on arbitrary bytes: whatever reads as a dictionary converts
// to the VIP file's form, where each identifier is either converted or
// skipped, and every converted entry holds only a string name and an array
// of string addresses.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "mail/plugins/quillmove/quillmove.h"
#include "platform/primlib/plist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessel;
    auto read = prim::readPlist(std::span<const uint8_t>(data, size));
    auto senders = read ? prim::cast<prim::Dictionary>(read.value()) : nullptr;
    if (!senders) return 0;
    const auto converted = quillmove::convertVIPSenders(*senders);
    if (!converted.vips || converted.vips->size() + converted.skipped.size() > senders->size()) std::abort();
    for (const auto& key : converted.vips->keys()) {
        auto vip = prim::cast<prim::Dictionary>(converted.vips->get(*key));
        if (!vip || vip->size() > 2) std::abort();
        if (vip->contains(quillmove::kVIPNameKey) && !vip->getString(quillmove::kVIPNameKey)) std::abort();
        if (auto addresses = vip->get(quillmove::kVIPEmailAddressesKey)) {
            auto list = prim::cast<prim::Array>(addresses);
            if (!list) std::abort();
            for (size_t i = 0; i < list->size(); ++i)
                if (!list->get<prim::String>(i)) std::abort();
        }
    }
    // The converted list is what the VIP file holds: it must write.
    if (!prim::writePlist(*converted.vips, prim::PlistFormat::XML)) std::abort();
    return 0;
}
