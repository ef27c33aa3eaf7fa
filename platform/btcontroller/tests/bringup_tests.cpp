// A first-family chip taking its bring-up: the patch download's order and
// lengths, the digest it records, the calibration block's CRC-32s.
#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/btcontroller/bringup.h"
#include "platform/btcontroller/tests/core_harness.h"

namespace tessel::btc {
namespace {

using testing::Harness;

ControllerConfig firstFamily() {
    ControllerConfig cfg;
    cfg.chipset = 7;
    return cfg;
}

// The status byte of the one Command Complete the command got.
int statusOf(Harness& h, uint16_t opcode, const Bytes& params) {
    h.host.clear();
    h.command(opcode, params);
    if (h.host.size() != 1 || h.host[0].bytes.size() < 6 || h.host[0].bytes[0] != 0x0E) return -1;
    return h.host[0].bytes[5];
}

Bytes writeRam(uint32_t address, size_t n) {
    Bytes p{uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16), uint8_t(address >> 24)};
    p.resize(4 + n, 0x5A);
    return p;
}

TEST(BringupTest, PatchDownloadChecksOrderAndLengths) {
    Harness h(firstFamily());
    const Bytes launch = {0xFF, 0xFF, 0xFF, 0xFF};
    struct Step {
        const char* name;
        uint16_t opcode;
        Bytes params;
        int status;
    } steps[] = {
        {"Write RAM before download mode", 0xFC4C, writeRam(0x1000, 8), 0x0C},
        {"Launch before download mode", 0xFC4E, launch, 0x0C},
        {"download mode", 0xFC2E, {}, 0x00},
        {"Launch before any record", 0xFC4E, launch, 0x0C},
        {"a record", 0xFC4C, writeRam(0x1000, 200), 0x00},
        {"the next record", 0xFC4C, writeRam(0x10C8, 251), 0x00},
        {"a record going backwards", 0xFC4C, writeRam(0x1000, 8), 0x12},
        {"a record without data", 0xFC4C, writeRam(0x2000, 0), 0x12},
        {"another vendor command mid-download", 0xFC27, Bytes(12, 0), 0x0C},
        {"launch", 0xFC4E, launch, 0x00},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(statusOf(h, s.opcode, s.params), s.status);
    }
    // The digest covers the accepted records and the launch, as the file has them.
    Bytes file;
    for (const Bytes& p : {writeRam(0x1000, 200), writeRam(0x10C8, 251)}) {
        file.insert(file.end(), {0x4C, 0xFC, uint8_t(p.size())});
        file.insert(file.end(), p.begin(), p.end());
    }
    file.insert(file.end(), {0x4E, 0xFC, 0x04, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_NE(h.core.bringupStatus().find(" patch " + sha256Hex(file.data(), file.size()) + " patch-records 3"),
              std::string::npos)
        << h.core.bringupStatus();
}

TEST(BringupTest, GenericControllersHaveNoBringup) {
    Harness h;
    EXPECT_EQ(statusOf(h, 0xFC2E, {}), 0x01);
}

// An extended calibration block of two pieces with its CRC-32s.
Bytes calibrationBlock(bool goodCrc) {
    Bytes b(460, 0);
    const uint32_t s = 64, l = 300;
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    put(24, s);
    put(28, l);
    for (uint32_t i = 0; i < l - 4; ++i) b[s + i] = uint8_t(i * 13);
    put(s + l - 4, uint32_t(crc32(0, b.data() + s, l - 4)));
    put(32, uint32_t(crc32(0, b.data() + s, l)) ^ (goodCrc ? 0 : 1));
    return b;
}

TEST(BringupTest, ExtendedCalibrationIsCheckedByItsCrcs) {
    for (bool good : {true, false}) {
        SCOPED_TRACE(good ? "sound block" : "bad header CRC");
        Harness h(firstFamily());
        const Bytes block = calibrationBlock(good);
        for (int piece = 0; piece < 2; ++piece) {
            Bytes p = {0x03, uint8_t(1 - piece), 0x00};
            p.insert(p.end(), block.begin() + 230 * piece, block.begin() + 230 * (piece + 1));
            h.host.clear();
            h.command(0xFD97, p);
            ASSERT_EQ(h.host.size(), 1u);
            // Status, then the verdict: 0 until the block is whole.
            EXPECT_EQ(h.host[0].bytes[5], 0x00);
            EXPECT_EQ(h.host[0].bytes[6], piece == 1 && !good ? 1 : 0);
        }
        EXPECT_NE(h.core.bringupStatus().find(good ? " calibration-ext ok" : " calibration-ext bad-crc"),
                  std::string::npos)
            << h.core.bringupStatus();
    }
}

} // namespace
} // namespace tessel::btc
