/*
 * Turns the media service's replies into item objects and writes those objects out as octets for
 * AVRCP responses. Reading starts in mediaItemsFromArray, which picks an item class for each
 * dictionary and fills it through the integer and attribute readers. An item encoder checks the
 * capacity against its fixed part, fills fields at fixed offsets, gives the name the room that is
 * left, and writes the header last, once the total is known. Numbers go most significant octet
 * first, except uids. An item that does not fit whole is shortened, as long as its fixed part
 * fits.
 */
#include "bluetooth/server/services/agents/avrcp_media_item.h"

#include <algorithm>
#include <cstring>

namespace kelp {

namespace hw = tessel::hopwire;

namespace {

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The profile reads uids back in this order, so they go least significant
// first.
void putUid(uint8_t* p, uint64_t uid) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(uid >> (8 * i));
}

// Caps instead of wrapping: a bare cast would make 0x10005 read as 5.
uint16_t clampSize(size_t size) { return static_cast<uint16_t>(std::min<size_t>(size, 0xFFFF)); }

// A displayable name at `p` with `capacity` octets left for it (at least
// 2): its 2-octet length, cut to what remains, then its octets. The octets
// written.
uint16_t putName(uint8_t* p, uint16_t capacity, const std::string& name) {
    // A capacity under 2 would wrap the subtraction. The item encoders' own minimums leave at
    // least 2 here: 31 - 29 for players, 17 - 15 for folders and media elements.
    const uint16_t length = clampSize(std::min<size_t>(name.size(), capacity - 2u));
    put16(p, length);
    std::memcpy(p + 2, name.data(), length);
    return static_cast<uint16_t>(length + 2);
}

// The length field leaves out the type octet and itself, hence the 3. A folder named "Albums"
// takes 17 + 6 = 23 octets and carries 20.
void putHeader(uint8_t* p, uint8_t type, uint16_t total) {
    p[0] = type;
    put16(p + 1, static_cast<uint16_t>(total - 3));
}

} // namespace

const uint8_t AVRCPPlayerItem::kBrowsableFeatures[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0xB7, 0x01, 0x1C,
                                                         0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const uint8_t AVRCPPlayerItem::kPlainFeatures[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0xB7, 0x01, 0x00,
                                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

uint16_t AVRCPAttributeValue::encode(uint8_t* buffer, uint16_t capacity) const {
    if (capacity < 8) return 0;
    // The check above keeps the subtraction from wrapping, and length + 8 never passes the
    // capacity. At capacity 64, a value of 100 octets is cut to 56.
    const uint16_t length = clampSize(std::min<size_t>(value.size(), capacity - 8u));
    put32(buffer, attributeId);
    put16(buffer + 4, charset);
    put16(buffer + 6, length);
    std::memcpy(buffer + 8, value.data(), length);
    return static_cast<uint16_t>(length + 8);
}

uint16_t AVRCPPlayerItem::encodedSize() const { return clampSize(31 + name.size()); }

uint16_t AVRCPPlayerItem::encode(uint8_t* buffer, uint16_t capacity) const {
    // The name starts after 29 octets of fields and its 2-octet length, so 31 is the size with an
    // empty name.
    if (capacity < 31) return 0;
    put16(buffer + 3, playerId);
    buffer[5] = majorType;
    put32(buffer + 6, subType);
    buffer[10] = playStatus;
    std::memcpy(buffer + 11, features, sizeof features);
    put16(buffer + 27, charset);
    const uint16_t total = static_cast<uint16_t>(29 + putName(buffer + 29, static_cast<uint16_t>(capacity - 29), name));
    putHeader(buffer, itemType, total);
    return total;
}

uint16_t AVRCPFolderItem::encodedSize() const { return clampSize(17 + name.size()); }

uint16_t AVRCPFolderItem::encode(uint8_t* buffer, uint16_t capacity) const {
    if (capacity < 17) return 0;
    putUid(buffer + 3, uid);
    buffer[11] = folderType;
    buffer[12] = isPlayable;
    put16(buffer + 13, charset);
    const uint16_t total = static_cast<uint16_t>(15 + putName(buffer + 15, static_cast<uint16_t>(capacity - 15), name));
    putHeader(buffer, itemType, total);
    return total;
}

uint16_t AVRCPMediaElementItem::encodedSize() const {
    // The sum is kept in size_t so that the clamp sees the true size, not a wrapped one.
    size_t size = 17 + name.size();
    for (const auto& a : attributes) size += a.encodedSize();
    return clampSize(size);
}

uint16_t AVRCPMediaElementItem::encode(uint8_t* buffer, uint16_t capacity) const {
    if (capacity < 17) return 0;
    putUid(buffer + 3, uid);
    buffer[11] = mediaType;
    put16(buffer + 12, charset);
    // The name leaves one octet for the attribute count.
    uint16_t at = static_cast<uint16_t>(14 + putName(buffer + 14, static_cast<uint16_t>(capacity - 15), name));
    // Raised only after a value is written, so the count matches the list even when the loop stops
    // early.
    uint8_t* count = buffer + at++;
    *count = 0;
    for (const auto& a : attributes) {
        // The count is one octet and would wrap to 0 after 255. The size is checked first because
        // encode would cut a value to fit. At capacity 40 with a 4-octet name, 19 octets remain: a
        // value of 11 fits, one of 12 ends the list.
        if (*count == 0xFF || a.encodedSize() > static_cast<uint32_t>(capacity - at)) break;
        at = static_cast<uint16_t>(at + a.encode(buffer + at, static_cast<uint16_t>(capacity - at)));
        ++*count;
    }
    putHeader(buffer, itemType, at);
    return at;
}

int64_t AVRCPIntegerValue(const hw::Dictionary& d, const char* key) {
    auto v = d.get(key);
    if (tessel::prim::cast<hw::Int64>(v)) return d.getInt64(key);
    // A number past the int64 range turns negative but keeps its bits, so casting it back to
    // uint64_t, as is done for uids, restores it.
    if (tessel::prim::cast<hw::UInt64>(v)) return static_cast<int64_t>(d.getUInt64(key));
    return 0;
}

std::vector<AVRCPAttributeValue> parseAttributeValues(const hw::Ref<hw::Dictionary>& args) {
    static constexpr struct {
        const char* key;
        uint32_t id;
    } kKeys[] = {
        {"kTitle", kAVRCPAttributeTitle},
        {"kArtist", kAVRCPAttributeArtist},
        {"kAlbum", kAVRCPAttributeAlbum},
        {"kTrackNumber", kAVRCPAttributeTrackNumber},
        {"kTrackCount", kAVRCPAttributeTrackCount},
        {"kGenre", kAVRCPAttributeGenre},
        {"kPlayingTime", kAVRCPAttributePlayingTime},
    };
    std::vector<AVRCPAttributeValue> values;
    if (!args) return values;
    for (const auto& k : kKeys) {
        if (const char* s = args->getString(k.key)) values.push_back({kAVRCPCharsetUTF8, k.id, s});
    }
    return values;
}

AVRCPMediaItems mediaItemsFromArray(const hw::Ref<hw::Array>& items, int64_t scope) {
    AVRCPMediaItems out;
    if (!items) return out;
    for (size_t i = 0; i < items->count(); ++i) {
        auto d = items->getDictionary(i);
        if (!d) continue;
        std::unique_ptr<AVRCPMediaItem> item;
        // Scope 0 decides before "kIsFolder" is looked at, so the same dictionary can become a
        // player or a folder.
        if (scope == 0) {
            auto player = std::make_unique<AVRCPPlayerItem>();
            // Keeps the low 16 bits: 0x10007 becomes 7.
            player->playerId = static_cast<uint16_t>(AVRCPIntegerValue(*d, "kPlayerId"));
            player->playStatus = static_cast<uint8_t>(AVRCPIntegerValue(*d, "kPlaybackState"));
            std::memcpy(player->features,
                        d->getBool("kIsBrowsable") ? AVRCPPlayerItem::kBrowsableFeatures
                                                   : AVRCPPlayerItem::kPlainFeatures,
                        sizeof player->features);
            item = std::move(player);
        } else if (d->getBool("kIsFolder")) {
            auto folder = std::make_unique<AVRCPFolderItem>();
            folder->folderType = static_cast<uint8_t>(AVRCPIntegerValue(*d, "kFolderType"));
            item = std::move(folder);
        } else {
            auto element = std::make_unique<AVRCPMediaElementItem>();
            element->attributes = parseAttributeValues(d->getDictionary("kAttributes"));
            item = std::move(element);
        }
        // Players keep uid 0; their encoder writes playerId instead.
        if (scope != 0) item->uid = static_cast<uint64_t>(AVRCPIntegerValue(*d, "kUid"));
        if (const char* name = d->getString("kName")) item->name = name;
        out.push_back(std::move(item));
    }
    return out;
}

} // namespace kelp
