// A "MailboxCollections.plist" as it may be found on disk: any bytes. A file
// that reads as favourites must write collections that read back the same.
#include <cstddef>
#include <cstdint>
#include <span>

#include "mail/app/mailboxes/favorites_manager.h"
#include "platform/primlib/plist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessel;
    auto collections = quillon::FavoritesManager::collectionsFromFileData(std::span<const uint8_t>(data, size));
    if (!collections) return 0;
    auto list = prim::array();
    for (const auto& collection : *collections) {
        if (!collection) __builtin_trap();
        (void)collection->visibleItems();
        (void)collection->description();
        list->append(collection->dictionaryRepresentation());
    }
    auto top = prim::dict({{"collections", list}, {"version", prim::num(1)}});
    auto bytes = prim::writePlist(*top, prim::PlistFormat::Binary);
    if (!bytes) return 0; // a name the binary writer refuses
    auto again = quillon::FavoritesManager::collectionsFromFileData(bytes.value());
    if (!again || again->size() != collections->size()) __builtin_trap();
    for (size_t i = 0; i < again->size(); ++i) {
        if ((*again)[i]->type() != (*collections)[i]->type()) __builtin_trap();
        if ((*again)[i]->items().size() != (*collections)[i]->items().size()) __builtin_trap();
    }
    return 0;
}
