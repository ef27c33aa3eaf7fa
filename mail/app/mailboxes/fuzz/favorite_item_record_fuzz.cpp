// An item record as the favourites file or another device's cloud entry
// holds it: any property-list bytes. A record that makes an item must write
// back a record that reads as an item of the same kind.
#include <cstddef>
#include <cstdint>
#include <span>

#include "mail/app/mailboxes/favorite_item.h"
#include "platform/primlib/plist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessel;
    auto value = prim::readPlist(std::span<const uint8_t>(data, size));
    if (!value) return 0;
    auto record = prim::cast<prim::Dictionary>(value.value());
    if (!record) return 0;
    auto item = quillon::FavoriteItem::itemFromDictionary(*record);
    if (!item) return 0;
    auto written = item->dictionaryRepresentation();
    if (!written) __builtin_trap();
    if (written->empty()) return 0; // an account that lost its identifier writes nothing
    auto again = quillon::FavoriteItem::itemFromDictionary(*written);
    if (!again || again->type() != item->type()) __builtin_trap();
    // The outbox compares by identity; every other kind by what it stands for.
    if (item->type() != quillon::ItemTypeOutbox && !again->isEqual(*item)) __builtin_trap();
    (void)item->syncValue();
    (void)item->description();
    return 0;
}
