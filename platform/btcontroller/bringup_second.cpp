// The second family's bring-up commands: the status and software version
// (0xFE1F), the firmware versions (0xFFF8), the UART speed (0xFF36), the
// device address (0xFC06, most significant byte first) and the random seed
// (0xFE44, 24 bytes). Boot and init images arrive as image packets (0xFF80,
// answered; 0xFF83, taken without an answer, as the tool expects); the chip
// digests every image packet as the HCD file holds it (opcode, length,
// parameters), so the status's SHA-256 equals the file's without indicators.
#include <openssl/evp.h>

#include "platform/btcontroller/bringup.h"
#include "platform/btcontroller/commands.h"
#include "platform/log/log.h"

namespace tessel::btc {

namespace st = hci::status;

namespace {

const log::Logger kLog("com.corvex.btcontroller", "bringup");

constexpr uint16_t kStatus = 0xFE1F;
constexpr uint16_t kFirmwareVersion = 0xFFF8;
constexpr uint16_t kSetBaudRate = 0xFF36;
constexpr uint16_t kSetAddress = 0xFC06;
constexpr uint16_t kRandomSeed = 0xFE44;
constexpr uint16_t kImagePacket = 0xFF80;
constexpr uint16_t kImagePacketNoAnswer = 0xFF83;
// What the chip reports of itself: software 1.11 build 3 of a BGA package.
constexpr uint8_t kSoftwareMajor = 1, kSoftwareMinor = 11, kSoftwareBuild = 3;
constexpr uint8_t kChipRevisionBga = 0x20;
constexpr uint32_t kDefaultBaud = 115200;

bool secondFamily(const Core::Impl& c) { return c.cfg.chipset && *c.cfg.chipset >= 2000 && *c.cfg.chipset <= 3999; }

void refuse(Core::Impl& c, const Command& cmd, const char* why) {
    kLog.error("bring-up command 0x%04x refused: %{public}s", cmd.opcode, why);
    c.host.completeStatus(cmd.opcode, st::kInvalidParameters);
}

// The status answer: versions, then the fields from the chip revision on,
// padded so that its parameters run past 60 bytes, as a chip that reports
// every field does.
void status(Core::Impl& c, const Command& cmd) {
    if (!cmd.params.empty()) return refuse(c, cmd, "the status takes no parameters");
    const uint32_t baud = c.bringup.uartSpeed.value_or(kDefaultBaud);
    Writer w;
    w.u8(kSoftwareMajor).u8(kSoftwareMinor).u8(kSoftwareBuild);
    w.u8(kChipRevisionBga).u8(0x01);              // chip revision, chip mode
    w.u16(0x0040).u8(0x01).u8(0x02).u8(0x00);     // ROOT clock, slow clock, process type, ODP process
    w.u8(0x00).u8(0x01).u8(0x00).u8(0x01);        // deep sleep, whitening, CDC, hopping
    w.u32(baud).u8(0x03).u8(0x19).u16(0x0026);    // baud rate, temperature index and value, FREF/TCXO clock
    w.u8(0x00).u8(0x02).u16(0x0107);              // PLL sharing, RF type, RTL version
    w.u32(0).u32(0).u32(0);                       // FPGA user code, MAC bin id (none), PHY bin id
    for (size_t n = 1 + 38; n < 64; ++n) w.u8(0); // the rest of the report
    c.host.completeSuccess(cmd.opcode, w);
}

void firmwareVersion(Core::Impl& c, const Command& cmd) {
    if (!cmd.params.empty()) return refuse(c, cmd, "the firmware version takes no parameters");
    Writer w;
    w.u16(2).u16(5).u16(1).u16(0);
    c.host.completeSuccess(cmd.opcode, w);
}

void setBaudRate(Core::Impl& c, const Command& cmd) {
    if (cmd.params.size() != 4) return refuse(c, cmd, "the baud rate takes four bytes");
    const uint32_t baud = Reader(cmd.params).u32();
    if (baud == 0) return refuse(c, cmd, "baud rate 0");
    c.bringup.uartSpeed = baud;
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

void setAddress(Core::Impl& c, const Command& cmd) {
    if (cmd.params.size() != 6) return refuse(c, cmd, "the address takes six bytes");
    BdAddr a{};
    for (size_t i = 0; i < 6; ++i) a[5 - i] = cmd.params[i];
    c.bringup.address = a;
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

void randomSeed(Core::Impl& c, const Command& cmd) {
    if (cmd.params.size() != 24) return refuse(c, cmd, "the random seed takes 24 bytes");
    ++c.bringup.randomSeeds;
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

void imagePacket(Core::Impl& c, const Command& cmd, bool answer) {
    BringupState& b = c.bringup;
    const uint8_t header[3] = {uint8_t(cmd.opcode), uint8_t(cmd.opcode >> 8), uint8_t(cmd.params.size())};
    EVP_DigestUpdate(b.imageDigest, header, sizeof header);
    if (!cmd.params.empty()) EVP_DigestUpdate(b.imageDigest, cmd.params.data(), cmd.params.size());
    ++b.imagePackets;
    if (answer) c.host.completeStatus(cmd.opcode, st::kSuccess);
}

} // namespace

bool bringupSecondCommand(Core::Impl& c, const Command& cmd) {
    if (!secondFamily(c)) return false;
    switch (cmd.opcode) {
    case kStatus: status(c, cmd); return true;
    case kFirmwareVersion: firmwareVersion(c, cmd); return true;
    case kSetBaudRate: setBaudRate(c, cmd); return true;
    case kSetAddress: setAddress(c, cmd); return true;
    case kRandomSeed: randomSeed(c, cmd); return true;
    case kImagePacket: imagePacket(c, cmd, true); return true;
    case kImagePacketNoAnswer: imagePacket(c, cmd, false); return true;
    default: return false;
    }
}

std::string bringupSecondStatus(Core::Impl& c) {
    if (!secondFamily(c)) return {};
    const BringupState& b = c.bringup;
    std::string s = " image-packets " + std::to_string(b.imagePackets);
    if (b.imagePackets) {
        // The digest of the packets so far, without ending the running one.
        EVP_MD_CTX* copy = EVP_MD_CTX_new();
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (copy && EVP_MD_CTX_copy_ex(copy, b.imageDigest) && EVP_DigestFinal_ex(copy, md, &n)) {
            static const char* const kHex = "0123456789abcdef";
            std::string hex;
            for (unsigned i = 0; i < n; ++i) hex += {kHex[md[i] >> 4], kHex[md[i] & 15]};
            s += " image " + hex;
        }
        EVP_MD_CTX_free(copy);
    }
    if (b.randomSeeds) s += " random-seeds " + std::to_string(b.randomSeeds);
    return s;
}

} // namespace tessel::btc
