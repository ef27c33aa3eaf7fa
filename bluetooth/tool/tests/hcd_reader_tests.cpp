// HCD records from hand-built bytes.
#include "bluetooth/tool/hcd_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace chipwright {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads all records of `image`: each record's packet, then the final result.
struct Read {
    std::vector<Bytes> records;
    int end;
    size_t consumed;
};

Read readAll(const Bytes& image, size_t chunk = SIZE_MAX) {
    size_t at = 0;
    HcdByteSource source = [&](uint8_t* out, size_t count) -> long {
        const size_t n = std::min({count, image.size() - at, chunk});
        if (n) std::memcpy(out, image.data() + at, n);
        at += n;
        return long(n);
    };
    Read r{{}, 0, 0};
    uint8_t buffer[kHcdRecordBuffer];
    while (true) {
        int n = hcd_read_record(source, buffer);
        if (n <= 0) {
            r.end = n;
            break;
        }
        r.records.emplace_back(buffer, buffer + n);
    }
    r.consumed = at;
    return r;
}

TEST(HcdReader, RecordsFromHandBuiltBytes) {
    const Bytes writeRam = {0x4C, 0xFC, 0x05, 0x00, 0x10, 0x02, 0x00, 0xAB};
    const Bytes launch = {0x4E, 0xFC, 0x04, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes noParams = {0x2E, 0xFC, 0x00};
    auto packet = [](Bytes b) {
        b.insert(b.begin(), 0x01);
        return b;
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    Bytes longest = {0x4C, 0xFC, 0xFF};
    longest.resize(3 + 255, 0x5A);
    struct Case {
        const char* name;
        Bytes image;
        std::vector<Bytes> records;
        int end;
    } cases[] = {
        {"empty image", {}, {}, 0},
        {"records without indicators", join({writeRam, launch}), {packet(writeRam), packet(launch)}, 0},
        {"records with indicators", join({packet(writeRam), packet(launch)}), {packet(writeRam), packet(launch)}, 0},
        {"a record without parameters keeps the next one whole", join({noParams, launch}),
         {packet(noParams), packet(launch)}, 0},
        {"the longest record", longest, {packet(longest)}, 0},
        {"ends inside a header", join({writeRam, Bytes{0x4E, 0xFC}}), {packet(writeRam)}, -1},
        {"ends inside the parameters", join({writeRam, Bytes{0x4E, 0xFC, 0x04, 0x01}}), {packet(writeRam)}, -1},
        {"not a vendor command", join({writeRam, Bytes{0x03, 0x10, 0x00}}), {packet(writeRam)}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t chunk : {size_t(1), SIZE_MAX}) {
            Read r = readAll(c.image, chunk);
            EXPECT_EQ(r.records, c.records);
            EXPECT_EQ(r.end, c.end);
        }
    }
}

TEST(HcdReader, NeverReadsPastTheFailingRecord) {
    // A record that claims more parameters than follow: the reader asks for
    // exactly what the length says and no more.
    const Bytes image = {0x4C, 0xFC, 0x08, 0x01, 0x02};
    Read r = readAll(image);
    EXPECT_EQ(r.end, -1);
    EXPECT_TRUE(r.records.empty());
    EXPECT_EQ(r.consumed, image.size());
}

} // namespace
} // namespace chipwright
