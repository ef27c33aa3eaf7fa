// The second family's image and power-table download against a device that
// records what it is sent and answers each command with its Command
// Complete, as a chip of the family does.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bluetooth/tool/chipwright.h"
#include "bluetooth/tool/chipwright_bcm.h"
#include "bluetooth/tool/chipwright_catalog.h"
#include "bluetooth/tool/chipwright_identity.h"
#include "bluetooth/tool/chipwright_qmx.h"
#include "bluetooth/tool/chipwright_regulatory.h"
#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"
#include "platform/log/log.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"

namespace chipwright {
namespace {

using Bytes = std::vector<uint8_t>;

// The fake chip: every packet sent, the opcodes it refuses, and the events
// it still owes.
struct FakeChip {
    std::vector<Bytes> sent;
    std::set<uint16_t> refused;
    std::deque<Bytes> events;
    int reads = 0;
    // The status answer's return parameters after its status byte.
    Bytes status = {1, 11, 1, 0x20, 0x01};
};
FakeChip* g_chip = nullptr;

void answer(const uint8_t* command, size_t length) {
    const uint16_t opcode = uint16_t(command[0] | command[1] << 8);
    g_chip->sent.emplace_back(command, command + length);
    if (opcode == kQmxNoWaitOpcode) return;
    Bytes e = {0x0E, 4, 1, command[0], command[1], uint8_t(g_chip->refused.count(opcode) ? 0x0C : 0)};
    if (opcode == 0x1001) {
        // Read Local Version Information: a chip of the family's maker (76).
        e.insert(e.end(), {0x09, 0x00, 0x00, 0x09, 76, 0x00, 0x00, 0x00});
        e[1] = uint8_t(e.size() - 2);
    }
    if (opcode == 0xFE1F) {
        // By default software 1.11 build 1, a BGA package (0x20).
        e.insert(e.end(), g_chip->status.begin(), g_chip->status.end());
        e[1] = uint8_t(e.size() - 2);
    }
    g_chip->events.push_back(e);
}

class QmxTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_chip = &chip_;
        chipwright_device_reset("fake");
        chipwright_device.is_open = 1;
        chipwright_device.write_packet = [](int64_t, const uint8_t* p, size_t n) {
            // The indicator is the device's business; the chip sees the command.
            answer(p + 1, n - 1);
            return 0;
        };
        chipwright_device.send_hci_command = [](int64_t, const uint8_t* p, size_t n) {
            answer(p, n);
            return 0;
        };
        chipwright_device.get_hci_event = [](int64_t, uint8_t* buffer, size_t size, size_t* length) {
            ++g_chip->reads;
            if (g_chip->events.empty()) {
                chipwright_answer_timed_out = true;
                return -1;
            }
            Bytes e = g_chip->events.front();
            g_chip->events.pop_front();
            const size_t n = std::min(size, e.size());
            std::memcpy(buffer, e.data(), n);
            if (length) *length = n;
            return 0;
        };
        chipwright_device.flush = [](int64_t) {};
    }
    void TearDown() override {
        chipwright_device_reset("<NONE>");
        g_chip = nullptr;
    }
    // The packets the image sent, without the queries that name the chip.
    std::vector<Bytes> imagePackets() const {
        std::vector<Bytes> out;
        for (const Bytes& p : chip_.sent)
            if (!(p[0] == 0x01 && p[1] == 0x10) && !(p[0] == 0x1F && p[1] == 0xFE)) out.push_back(p);
        return out;
    }
    static std::string writeFile(const char* name, const Bytes& b) {
        const std::string path = (tessel::paths::root() / name).string();
        std::ofstream(path, std::fstream::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        return path;
    }
    FakeChip chip_;
};

TEST_F(QmxTest, HcdFilesPacketByPacket) {
    const Bytes reset = {0x01, 0x03, 0x0C, 0x00};
    const Bytes noWait = {0x01, 0x83, 0xFF, 0x02, 0xAA, 0xBB};
    const Bytes vendor = {0x01, 0x01, 0xFE, 0x03, 1, 2, 3};
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    Bytes cut = join({vendor, reset});
    cut.insert(cut.end(), {0x01, 0x02, 0xFE, 0x05, 9, 9});
    struct Case {
        const char* name;
        Bytes file;
        int result;
        std::vector<Bytes> sent; // as the chip saw them (no indicator)
    } cases[] = {
        {"an empty file downloads nothing", {}, 0, {}},
        {"0xFF83 is not waited for", join({noWait, reset}), 0, {Bytes(noWait.begin() + 1, noWait.end()), Bytes(reset.begin() + 1, reset.end())}},
        {"a cut last packet ends the image", cut, 0, {Bytes(vendor.begin() + 1, vendor.end()), Bytes(reset.begin() + 1, reset.end())}},
        {"a packet without its indicator", {0x03, 0x0C, 0x00, 0x01, 0x03, 0x0C, 0x00}, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip_ = FakeChip{};
        EXPECT_EQ(qmx_load_hcd_file(0, writeFile("image.hcd", c.file).c_str()), c.result);
        EXPECT_EQ(imagePackets(), c.sent);
        EXPECT_TRUE(chip_.events.empty()) << "a completion was left unread";
    }
    EXPECT_EQ(qmx_load_hcd_file(0, (tessel::paths::root() / "missing.hcd").c_str()), -1);
}

TEST_F(QmxTest, ARefusedPacketStopsTheDownload) {
    chip_.refused.insert(0xFE01);
    const Bytes file = {0x01, 0x01, 0xFE, 0x00, 0x01, 0x03, 0x0C, 0x00};
    EXPECT_NE(qmx_load_hcd_file(0, writeFile("image.hcd", file).c_str()), 0);
    EXPECT_EQ(imagePackets(), (std::vector<Bytes>{{0x01, 0xFE, 0x00}}));
}

TEST_F(QmxTest, BuiltinImagesMayLeaveTheIndicatorOut) {
    // With and without indicators; one packet without indicator or parameters.
    static const uint8_t kImage[] = {0x01, 0x01, 0xFE, 0x02, 7, 8, 0x03, 0x0C, 0x00, 0x02, 0xFE, 0x01, 5};
    const char* const script[] = {"true", nullptr};
    // The device is the product "1111…" (its "ProductHash").
    namespace prim = tessel::prim;
    ASSERT_TRUE(tessel::deviceports::writeDescription(
                    *prim::dict({{"Traits", prim::dict({{"ProductHash", prim::Data::make(Bytes(20, 0x11))}})}}))
                    .ok());
    const std::string product(40, '1');
    const char* p = product.c_str();
    catalog_reset_for_tests();
    catalog_add_entry(p, "QMXBGA", "ALL", script, script, script, "qmx.hcd", nullptr, int32_t(sizeof kImage), kImage,
                      nullptr);
    ASSERT_EQ(catalog_rewind_image(), 0);
    EXPECT_EQ(qmx_download_hcd(0, qmx_read_builtin_packet), 0);
    EXPECT_EQ(imagePackets(), (std::vector<Bytes>{{0x01, 0xFE, 0x02, 7, 8}, {0x03, 0x0C, 0x00}, {0x02, 0xFE, 0x01, 5}}));

    // An image that ends inside a header or a packet fails after the good ones.
    static const uint8_t kCut[] = {0x03, 0x0C, 0x00, 0x01, 0x02};
    catalog_reset_for_tests();
    catalog_add_entry(p, "QMXBGA", "ALL", script, script, script, "qmx.hcd", nullptr, int32_t(sizeof kCut), kCut, nullptr);
    ASSERT_EQ(catalog_rewind_image(), 0);
    chip_ = FakeChip{};
    EXPECT_EQ(qmx_download_hcd(0, qmx_read_builtin_packet), -1);
    EXPECT_EQ(imagePackets(), (std::vector<Bytes>{{0x03, 0x0C, 0x00}}));
    catalog_reset_for_tests();
}

TEST_F(QmxTest, PowerTablePacketsEndWithinTheTable) {
    // 187 bytes: packets of 4 + 59, 4 + 59 and 4 + 57 bytes.
    Bytes exact;
    for (int i = 0; i < 3; ++i) {
        const uint8_t length = i < 2 ? 59 : 57;
        exact.insert(exact.end(), {0x01, uint8_t(0x20 + i), 0xFE, length});
        exact.insert(exact.end(), length, uint8_t(i));
    }
    ASSERT_EQ(exact.size(), kQmxPowerTableLength);
    Bytes overrun = exact;
    overrun[2 * 63 + 3] = 58; // the last packet claims a byte past the table
    Bytes zeroFirst = exact;
    zeroFirst[0] = 0x00;
    struct Case {
        const char* name;
        Bytes table;
        int result;
        size_t packets;
    } cases[] = {
        {"ends exactly at byte 187", exact, 0, 3},
        {"a packet past the end is not sent", overrun, kResultBadTablePacket, 2},
        {"a table that does not start with a command", zeroFirst, kResultBadTablePacket, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip_ = FakeChip{};
        EXPECT_EQ(qmx_send_power_table_packets(c.table.data(), c.table.size()), c.result);
        EXPECT_EQ(chip_.sent.size(), c.packets);
    }
    chip_ = FakeChip{};
    chip_.refused.insert(0xFE21);
    EXPECT_EQ(qmx_send_power_table_packets(exact.data(), exact.size()), kResultTablePacketRefused);
    EXPECT_EQ(chip_.sent.size(), 2u);
}

// The product is read once per process and a table once registered stays,
// so the case with a table follows the one without in the same test.
TEST_F(QmxTest, WithoutATableTheCountryCodeIsStillSet) {
    namespace prim = tessel::prim;
    ASSERT_TRUE(tessel::deviceports::writeDescription(
                    *prim::dict({{"Traits", prim::dict({{"ProductHash", prim::Data::make(Bytes(20, 0x11))}})}}))
                    .ok());
    EXPECT_EQ(qmx_download_power_tables(), 22);
    ASSERT_FALSE(chip_.sent.empty());
    EXPECT_EQ(chip_.sent.back(), (Bytes{0x31, 0xFD, 0x01, 0x00}));

    // A registered table is logged, as much of it as is sent, before it is sent.
    Bytes table(210);
    for (size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(i * 7 + 1);
    regulatory_add(std::string(40, '1').c_str(), table.data(), int32_t(table.size()));
    std::string dump;
    for (size_t i = 0; i < kQmxPowerTableLength; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", table[i]);
        dump += pair;
    }
    tessel::testing::FileMark log(tessel::log::logFilePath());
    chip_ = FakeChip{};
    qmx_download_power_tables();
    EXPECT_TRUE(tessel::testing::waitFor([&] { return log.has("Regulatory Data: " + dump + "\n"); })) << log.text();
}

TEST_F(QmxTest, ThePackageComesFromTheChipRevisionWhereTheVersionPutsIt) {
    struct Case {
        const char* name;
        Bytes status;
        int platform;
    } cases[] = {
        {"1.10 has no build number: revision at 8", {1, 10, 0x20, 0x01}, 1},
        {"1.11 has one: revision at 9", {1, 11, 7, 0x20, 0x01}, 1},
        {"8.32, the default BGA software: revision at 8", {8, 32, 0xFF, 0x01}, 0},
        {"a WREN", {2, 0, 7, 0x0F, 0x01}, 2},
        {"an unlisted revision is an FPGA", {2, 0, 7, 0x33, 0x01}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip_ = FakeChip{};
        chip_.status = c.status;
        EXPECT_EQ(qmx_read_platform(), c.platform);
        EXPECT_EQ(qmx_sw_version_major, c.status[0]);
        EXPECT_EQ(qmx_sw_version_minor, c.status[1]);
    }
    chip_ = FakeChip{};
    chip_.refused.insert(0xFE1F);
    EXPECT_EQ(qmx_read_platform(), 255);
    EXPECT_EQ(chip_name_for(76, 0, nullptr, 0), std::string("QMXFPGA"));
    EXPECT_EQ(chip_name_for(13, 0, nullptr, 1), std::string("QMXBGA"));
}

// A command of the tool run with these words, as the line executor runs it.
int runCommand(int (*command)(int, char**, char**), std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return command(int(words.size()), argv.data(), nullptr);
}
int qmx(std::vector<std::string> words) { return runCommand(chipwright_command_qmx, std::move(words)); }
int bcm(std::vector<std::string> words) { return runCommand(chipwright_command_bcm, std::move(words)); }

TEST_F(QmxTest, SettingOptions) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        int result;
        std::vector<Bytes> sent;
    } cases[] = {
        {"only the first option acts", {"qmx", "-V", "-U"}, 0, {}},
        {"an address of 16 characters", {"qmx", "-a", "0A:1b:2C:3d:4E:5"}, -1, {}},
        {"the address as written", {"qmx", "-a", "0A:1b:2C:3d:4E:5f"}, 0, {{0x06, 0xFC, 0x06, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}}},
        {"the baud rate, low byte first", {"qmx", "-b", "921600"}, 0, {{0x36, 0xFF, 0x04, 0x00, 0x10, 0x0E, 0x00}}},
    };
    chipwright_device.set_speed = [](int64_t, uint32_t) { return 0; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip_ = FakeChip{};
        EXPECT_EQ(qmx(c.words), c.result);
        EXPECT_EQ(chip_.sent, c.sent);
    }
    chip_ = FakeChip{};
    EXPECT_EQ(qmx({"qmx", "-n", std::string(300, 'x')}), 0);
    ASSERT_EQ(chip_.sent.size(), 1u);
    EXPECT_EQ(chip_.sent[0].size(), 3u + 248u);
    EXPECT_EQ(chip_.sent[0][3 + 247], 'x');

    chipwright_device.is_open = 0;
    chip_ = FakeChip{};
    EXPECT_EQ(qmx({"qmx", "-U"}), 1);
    EXPECT_TRUE(chip_.sent.empty());
}

// A RAM write: the address's low 32 bits, then one byte per value; only an
// address past 32 bits or a text without "=" is refused.
TEST_F(QmxTest, RamWritesTakeTheAddressesLow32Bits) {
    struct Case {
        const char* text;
        int result;
        std::vector<Bytes> sent;
    } cases[] = {
        {"16=1,2,3", 0, {{0x4C, 0xFC, 0x07, 0x10, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03}}},
        {"0x200=1,", 0, {{0x4C, 0xFC, 0x06, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00}}},
        {"-1=7", 0, {{0x4C, 0xFC, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x07}}},
        {"16", -1, {}},
        {"0x100000000=1", -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        chip_ = FakeChip{};
        EXPECT_EQ(bcm({"bcm", "-r", c.text}), c.result);
        EXPECT_EQ(chip_.sent, c.sent);
    }
}

// A chip named while the device was open keeps its name; once the device
// is gone the downloads and settings fail instead of writing through a
// record that has no operations.
TEST_F(QmxTest, AClosedDeviceFailsTheDownloadsItOnceNamed) {
    forget_controller_chip_name();
    ASSERT_NE(controller_chip_name(), nullptr);
    const std::string path = writeFile("closed.hcd", {0x01, 0x03, 0x0C, 0x00});
    chipwright_device_reset("<NONE>");
    chip_ = FakeChip{};
    EXPECT_EQ(qmx({"qmx", "-w", path}), -1);
    EXPECT_EQ(bcm({"bcm", "-w", path}), -1);
    tessel::testing::FileMark log(tessel::log::logFilePath());
    EXPECT_EQ(bcm({"bcm", "-a", "00:11:22:33:44:55"}), -1);
    EXPECT_TRUE(tessel::testing::waitFor([&] { return log.has("Unable to send BDADDR: -1"); })) << log.text();
    EXPECT_EQ(bcm({"bcm", "-s", "1,0,0,1,1,0,1,0,0,0,0,1"}), -1);
    EXPECT_TRUE(tessel::testing::waitFor([&] { return log.has("Unable to send command: -1"); })) << log.text();
    EXPECT_EQ(bcm({"bcm", "-e"}), -1);
    EXPECT_EQ(bcm({"bcm", "-l"}), -1);
    EXPECT_TRUE(chip_.sent.empty());
    forget_controller_chip_name();
}

// The override firmware is found once per process, so both checks are one case.
TEST_F(QmxTest, DefaultPatchWithoutAnEntryAndOverrideFirmwareByReleaseType) {
    namespace prim = tessel::prim;
    auto describe = [](prim::Ref<prim::Dictionary> traits) {
        ASSERT_TRUE(tessel::deviceports::writeDescription(*prim::dict({{"Traits", traits}})).ok());
    };
    forget_controller_chip_name();
    catalog_reset_for_tests();

    // No catalogue entry: the download starts and its first read fails.
    describe(prim::dict({}));
    tessel::testing::FileMark log(tessel::log::logFilePath());
    EXPECT_EQ(bcm({"bcm", "-W"}), -1);
    EXPECT_EQ(chip_.sent, (std::vector<Bytes>{{0x01, 0x10, 0x00}, {0x1F, 0xFE, 0x00}, {0x2E, 0xFC, 0x00}}));
    EXPECT_TRUE(tessel::testing::waitFor([&] { return log.has("HCD file corrupt!"); }));

    std::filesystem::create_directories(tessel::paths::root() / "etc/chipwright");
    writeFile("etc/chipwright/QMXBGA_test.hcd", {});
    struct Case {
        const char* name;
        prim::Ref<prim::Dictionary> traits;
        bool used;
    } cases[] = {
        {"an internal build of a customer release", prim::dict({{"InternalBuild", true}, {"ReleaseType", "Customer"}}), false},
        {"no release type", prim::dict({{"InternalBuild", true}}), false},
        {"a vendor release", prim::dict({{"InternalBuild", false}, {"ReleaseType", "Vendor"}}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        describe(c.traits);
        const char* path = bcm_find_override_firmware();
        EXPECT_EQ(path != nullptr, c.used);
        if (path) EXPECT_EQ(std::string(path), (tessel::paths::root() / "etc/chipwright/QMXBGA_test.hcd").string());
    }
    forget_controller_chip_name();
}

} // namespace
} // namespace chipwright
