// The favourites cloud store as another device left it: any property-list
// bytes standing for the store's keys and values. The change set takes only
// dictionaries under 36-character keys (or deletions), and every entry
// either makes a mailbox item or is skipped alone.
#include <cstddef>
#include <cstdint>
#include <span>

#include "mail/app/mailboxes/favorites_manager.h"
#include "platform/primlib/plist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessel;
    if (size < 1) return 0;
    // The first byte picks the change reason (0 to 3) and whether the
    // changed keys are named or the whole store is merged.
    const int64_t reason = data[0] & 3;
    const bool named = (data[0] & 4) != 0;
    auto value = prim::readPlist(std::span<const uint8_t>(data + 1, size - 1));
    if (!value) return 0;
    auto entries = prim::cast<prim::Dictionary>(value.value());
    if (!entries) return 0;
    std::vector<std::string> keys;
    if (named) {
        for (const auto& k : entries->keys())
            if (auto s = prim::cast<prim::String>(k)) keys.push_back(s->value());
        keys.push_back("6A1F3D0C-8B9E-4C57-9E1A-3B2F7D4C5E61"); // a key no longer in the store
    }
    auto changes = quillon::FavoritesManager::cloudChangesFromEntries(*entries, keys, reason);
    for (const auto& change : changes) {
        if (change.key.size() != 36) __builtin_trap();
        if (!change.value) {
            if (reason == 3) __builtin_trap(); // an account change deletes nothing
            continue;
        }
        auto record = prim::deepCopy(change.value);
        record->set("syncKey", change.key);
        if (auto item = quillon::FavoriteItem::itemFromDictionary(*record)) {
            (void)item->syncValue();
            (void)item->description();
        }
    }
    return 0;
}
