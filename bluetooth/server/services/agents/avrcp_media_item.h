// The AVRCP browsing items (media players, folders, media elements) and the
// attribute values of media elements, with their wire encoders: the AVRCP
// profile builds its GetFolderItems and GetItemAttributes responses from
// them. The items are read from the media service's replies here too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/hopwire/hopwire.h"

namespace kelp {

inline constexpr uint16_t kAVRCPCharsetUTF8 = 106;

// The AVRCP media attribute ids.
enum AVRCPMediaAttribute : uint32_t {
    kAVRCPAttributeTitle = 1,
    kAVRCPAttributeArtist = 2,
    kAVRCPAttributeAlbum = 3,
    kAVRCPAttributeTrackNumber = 4,
    kAVRCPAttributeTrackCount = 5,
    kAVRCPAttributeGenre = 6,
    kAVRCPAttributePlayingTime = 7,
};

struct AVRCPAttributeValue {
    uint16_t charset = kAVRCPCharsetUTF8;
    uint32_t attributeId = 0;
    std::string value;

    // Attribute id (4), character set (2), value length (2), value, the
    // length cut to the capacity less 8; the octets written (0 when not even
    // the fixed part fits).
    uint16_t encode(uint8_t* buffer, uint16_t capacity) const;
    uint32_t encodedSize() const { return 8u + static_cast<uint32_t>(value.size()); }
};

class AVRCPMediaItem {
public:
    enum Type : uint8_t { kPlayer = 1, kFolder = 2, kMediaElement = 3 };

    virtual ~AVRCPMediaItem() = default;
    // Sizes past 16 bits read as 0xFFFF.
    virtual uint16_t encodedSize() const = 0;
    // The octets written; 0 when the capacity does not hold the item's
    // fixed part.
    virtual uint16_t encode(uint8_t* buffer, uint16_t capacity) const = 0;

    uint16_t charset = kAVRCPCharsetUTF8;
    uint8_t itemType;
    uint64_t uid = 0;
    std::string name;

protected:
    explicit AVRCPMediaItem(uint8_t type) : itemType(type) {}
};

class AVRCPPlayerItem final : public AVRCPMediaItem {
public:
    static const uint8_t kBrowsableFeatures[16];
    static const uint8_t kPlainFeatures[16];

    AVRCPPlayerItem() : AVRCPMediaItem(kPlayer) {}
    uint16_t encodedSize() const override;
    uint16_t encode(uint8_t* buffer, uint16_t capacity) const override;

    uint16_t playerId = 0;
    uint8_t majorType = 1; // audio
    uint32_t subType = 0;
    uint8_t playStatus = 0;
    uint8_t features[16] = {};
};

class AVRCPFolderItem final : public AVRCPMediaItem {
public:
    AVRCPFolderItem() : AVRCPMediaItem(kFolder) {}
    uint16_t encodedSize() const override;
    uint16_t encode(uint8_t* buffer, uint16_t capacity) const override;

    uint8_t folderType = 0;
    uint8_t isPlayable = 0;
};

class AVRCPMediaElementItem final : public AVRCPMediaItem {
public:
    AVRCPMediaElementItem() : AVRCPMediaItem(kMediaElement) {}
    uint16_t encodedSize() const override;
    // Attribute values are written while the rest of the capacity holds each
    // whole; the first that does not fit ends the list.
    uint16_t encode(uint8_t* buffer, uint16_t capacity) const override;

    uint8_t mediaType = 0; // audio
    std::vector<AVRCPAttributeValue> attributes;
};

using AVRCPMediaItems = std::vector<std::unique_ptr<AVRCPMediaItem>>;

// The attribute strings of a reply or of a media element's "kAttributes",
// in attribute id order; none for a missing dictionary.
std::vector<AVRCPAttributeValue> parseAttributeValues(const tessel::hopwire::Ref<tessel::hopwire::Dictionary>& args);
// The media items of a "GetFolderItems" reply's "kItems" for the scope
// (0: the media player list); elements that are not dictionaries are
// skipped.
AVRCPMediaItems mediaItemsFromArray(const tessel::hopwire::Ref<tessel::hopwire::Array>& items, int64_t scope);

// Reading the service's integers: an int64 or a uint64, else 0.
int64_t AVRCPIntegerValue(const tessel::hopwire::Dictionary& d, const char* key);

} // namespace kelp
