// The browsing items' wire encodings, the attribute values and the items
// read from the media service's replies.
#include "bluetooth/server/services/agents/avrcp_media_item.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kelp {
namespace {

namespace hw = tessel::hopwire;

// Encodes into a buffer eight octets longer than the capacity, so that an overrun lands on the
// 0xEE guards and is reported. The buffer is then trimmed to the count encode() returned, which is
// why the tests read size() as that result.
std::vector<uint8_t> encoded(const AVRCPMediaItem& item, uint16_t capacity) {
    std::vector<uint8_t> buffer(capacity + 8, 0xEE); // guard octets past the capacity
    const uint16_t n = item.encode(buffer.data(), capacity);
    for (size_t i = capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << "written past the capacity";
    buffer.resize(n);
    return buffer;
}

// Reads two octets, most significant first, without a bounds check; the tests assert the size
// before they call it.
uint16_t be16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

TEST(AVRCPMediaItems, LayoutsAndSizes) {
    AVRCPPlayerItem unnamed;
    unnamed.playerId = 0x0102;
    unnamed.playStatus = 1;
    std::memcpy(unnamed.features, AVRCPPlayerItem::kBrowsableFeatures, 16);
    // The copy differs from the unnamed player in its name alone, so the length field grows from
    // 28 to 33 by the five letters of "Music".
    AVRCPPlayerItem named = unnamed;
    named.name = "Music";
    AVRCPFolderItem folder;
    // Eight different octets make the order visible: the expected bytes below start with 8 and end
    // with 1.
    folder.uid = 0x0102030405060708ull;
    folder.folderType = 1;
    folder.name = "Albums";
    AVRCPMediaElementItem element;
    element.uid = 0x11;
    element.name = "Song";
    element.attributes = {{106, 1, "Song"}, {106, 2, "Band"}};

    struct Case {
        const char* what;
        const AVRCPMediaItem* item;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"unnamed player", &unnamed,
         {1, 0, 28, 0x01, 0x02, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0xB7, 0x01, 0x1C, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 106, 0,
          0}},
        {"named player", &named,
         {1, 0, 33, 0x01, 0x02, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0xB7, 0x01, 0x1C, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 106, 0,
          5, 'M', 'u', 's', 'i', 'c'}},
        {"folder", &folder,
         {2, 0, 20, 8, 7, 6, 5, 4, 3, 2, 1, 1, 0, 0, 106, 0, 6, 'A', 'l', 'b', 'u', 'm', 's'}},
        {"media element", &element,
         {3, 0, 42, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 106, 0, 4, 'S', 'o', 'n', 'g', 2,
          0, 0, 0, 1, 0, 106, 0, 4, 'S', 'o', 'n', 'g', 0, 0, 0, 2, 0, 106, 0, 4, 'B', 'a', 'n', 'd'}},
    };
    // In each expected encoding the two octets after the type count what follows them. The folder
    // has 23 octets and carries 20.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.item->encodedSize(), c.bytes.size());
        EXPECT_EQ(encoded(*c.item, 512), c.bytes);
    }
    EXPECT_EQ(unnamed.encodedSize(), 31);
}

TEST(AVRCPMediaItems, ACapacityCutsNamesAndEndsTheAttributeList) {
    AVRCPMediaElementItem element;
    element.name = "Song";
    element.attributes = {{106, 1, "Title"}, {106, 2, "Artist"}};
    // Room for the first value (13 octets) but not the second (14).
    auto bytes = encoded(element, 21 + 13 + 13);
    // The item with its four-letter name takes 21 octets, the last of them the value count at
    // index 20. After the first value 13 octets are left, one too few for the second, which is
    // dropped whole and not cut.
    ASSERT_EQ(bytes.size(), 21u + 13);
    EXPECT_EQ(bytes[20], 1) << "count of the values written";
    EXPECT_EQ(be16(bytes, 1), bytes.size() - 3);

    // The name gets the capacity less 15, keeping the count octet.
    element.attributes.clear();
    // Sixteen octets come before the name and the count octet follows it, so 19 leaves room for
    // two of the four letters and the count moves to index 18.
    bytes = encoded(element, 19);
    ASSERT_EQ(bytes.size(), 19u);
    EXPECT_EQ(be16(bytes, 14), 2);
    EXPECT_EQ(bytes[18], 0);

    AVRCPPlayerItem player;
    player.name = "A long player name";
    // A player's fixed part is 31 octets, so four letters of the name fit into 35, and the length
    // field says 35 - 3 = 32.
    bytes = encoded(player, 35);
    ASSERT_EQ(bytes.size(), 35u);
    EXPECT_EQ(be16(bytes, 29), 4);
    EXPECT_EQ(be16(bytes, 1), 32);

    AVRCPFolderItem folder;
    folder.name = "Folder";
    // The folder's 17 fixed octets leave room for three letters.
    EXPECT_EQ(encoded(folder, 20).size(), 20u);

    // Too small for the fixed part: nothing is written.
    EXPECT_EQ(encoded(player, 30).size(), 0u);
    // These capacities are one octet short: a folder needs 17, and so does an element without a
    // name or values, its count octet included.
    EXPECT_EQ(encoded(folder, 16).size(), 0u);
    EXPECT_EQ(encoded(element, 16).size(), 0u);
}

TEST(AVRCPMediaItems, AttributeValues) {
    const AVRCPAttributeValue value{106, 7, "215000"};
    uint8_t buffer[32];
    // A value has an eight-octet head and six octets of text here. Capacity 10 keeps "21", 8 keeps
    // the head alone, and 7 cannot hold the head, so nothing is written.
    struct Case {
        uint16_t capacity;
        uint16_t written;
    } cases[] = {{32, 14}, {14, 14}, {10, 10}, {8, 8}, {7, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        // Cleared for each case, so that octets left by a longer case cannot satisfy the
        // comparison.
        std::memset(buffer, 0, sizeof buffer);
        ASSERT_EQ(value.encode(buffer, c.capacity), c.written);
        if (c.written == 0) continue;
        // The head carries the length of the cut text, not of the whole one: 2 for the capacity of
        // 10.
        const uint8_t head[] = {0, 0, 0, 7, 0, 106, 0, static_cast<uint8_t>(c.written - 8)};
        EXPECT_EQ(std::memcmp(buffer, head, sizeof head), 0);
        EXPECT_EQ(std::memcmp(buffer + 8, "215000", c.written - 8), 0);
    }
}

TEST(AVRCPMediaItems, ItemsFromTheServicesReply) {
    auto players = hw::array({hw::dict({{"kName", "Radio"}, {"kPlayerId", 0x10005}, {"kPlaybackState", 0x102},
                                        {"kIsBrowsable", true}}),
                              "not a dictionary", hw::dict({{"kPlayerId", 3}})});
    // The text entry is skipped. Numbers keep their low bits to fit the wire fields: player id
    // 0x10005 becomes 5 and playback state 0x102 becomes 2.
    auto items = mediaItemsFromArray(players, 0);
    ASSERT_EQ(items.size(), 2u);
    auto* p = static_cast<AVRCPPlayerItem*>(items[0].get());
    EXPECT_EQ(p->itemType, AVRCPMediaItem::kPlayer);
    EXPECT_EQ(p->playerId, 5);
    EXPECT_EQ(p->playStatus, 2);
    EXPECT_EQ(p->name, "Radio");
    EXPECT_EQ(std::memcmp(p->features, AVRCPPlayerItem::kBrowsableFeatures, 16), 0);
    // Without "kIsBrowsable" a player gets the plain feature mask.
    EXPECT_EQ(std::memcmp(static_cast<AVRCPPlayerItem*>(items[1].get())->features, AVRCPPlayerItem::kPlainFeatures, 16),
              0);

    auto browse = hw::array(
        {hw::dict({{"kName", "Albums"}, {"kIsFolder", true}, {"kUid", 9}, {"kFolderType", 0x103}}),
         hw::dict({{"kName", "Song"},
                   {"kUid", 10},
                   {"kAttributes", hw::dict({{"kPlayingTime", "1000"}, {"kTitle", "Song"}, {"kGenre", 5},
                                             {"kArtist", "Band"}})}}),
         hw::dict({{"kName", "Bare"}})});
    items = mediaItemsFromArray(browse, 1);
    // An entry without "kIsFolder" becomes a media element, even when it holds nothing but a name.
    ASSERT_EQ(items.size(), 3u);
    auto* f = static_cast<AVRCPFolderItem*>(items[0].get());
    EXPECT_EQ(f->itemType, AVRCPMediaItem::kFolder);
    EXPECT_EQ(f->uid, 9u);
    EXPECT_EQ(f->folderType, 3);
    auto* e = static_cast<AVRCPMediaElementItem*>(items[1].get());
    EXPECT_EQ(e->itemType, AVRCPMediaItem::kMediaElement);
    EXPECT_EQ(e->uid, 10u);
    ASSERT_EQ(e->attributes.size(), 3u); // the genre is no string
    // The values come out in ascending attribute id, although the dictionary above lists the
    // playing time first.
    EXPECT_EQ(e->attributes[0].attributeId, 1u);
    EXPECT_EQ(e->attributes[1].attributeId, 2u);
    EXPECT_EQ(e->attributes[2].attributeId, 7u);
    EXPECT_EQ(e->attributes[2].value, "1000");
    EXPECT_TRUE(static_cast<AVRCPMediaElementItem*>(items[2].get())->attributes.empty());
    EXPECT_TRUE(mediaItemsFromArray(nullptr, 1).empty());
    EXPECT_TRUE(parseAttributeValues(nullptr).empty());
}

} // namespace
} // namespace kelp
