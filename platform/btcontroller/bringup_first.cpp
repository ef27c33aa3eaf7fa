// The first family's bring-up commands. The patch arrives as its HCD file
// holds it: Download Minidriver puts the chip in download mode, Write RAM
// records follow (each a 32-bit address and 1 to 251 bytes), Launch RAM
// ends it and starts the patch. The chip digests every record from the
// first Write RAM to the Launch RAM as the file lays it out (opcode, length,
// parameters), so the status's SHA-256 equals the file's when the file's
// records carry no H4 indicator.
#include "platform/btcontroller/bringup.h"

#include <cstdio>

#include "platform/btcontroller/commands.h"
#include "platform/log/log.h"

namespace tessel::btc {

namespace st = hci::status;

namespace {

const log::Logger kLog("com.corvex.btcontroller", "bringup");

constexpr uint16_t kDownloadMinidriver = 0xFC2E;
constexpr uint16_t kWriteRam = 0xFC4C;
constexpr uint16_t kLaunchRam = 0xFC4E;
constexpr uint16_t kWriteBdAddr = 0xFC01;
constexpr uint16_t kUpdateBaudRate = 0xFC18;
constexpr size_t kMaxRamData = 251;

bool firstFamily(const Core::Impl& c) { return c.cfg.chipset && *c.cfg.chipset <= 1999; }

void digestRecord(BringupState& b, const Command& cmd) {
    const uint8_t header[3] = {uint8_t(cmd.opcode), uint8_t(cmd.opcode >> 8), uint8_t(cmd.params.size())};
    EVP_DigestUpdate(b.digest, header, sizeof header);
    if (!cmd.params.empty()) EVP_DigestUpdate(b.digest, cmd.params.data(), cmd.params.size());
}

void refuse(Core::Impl& c, const Command& cmd, uint8_t status, const char* why) {
    kLog.error("bring-up command 0x%04x refused: %{public}s", cmd.opcode, why);
    c.host.completeStatus(cmd.opcode, status);
}

void downloadMinidriver(Core::Impl& c, const Command& cmd) {
    if (!cmd.params.empty()) return refuse(c, cmd, st::kInvalidParameters, "Download Minidriver takes no parameters");
    BringupState& b = c.bringup;
    // A new download replaces whatever ran: the chip starts over in its ROM.
    EVP_DigestInit_ex(b.digest, EVP_sha256(), nullptr);
    b.downloading = true;
    b.records = 0;
    b.haveAddress = false;
    b.patchSha256.reset();
    b.patchRecords = 0;
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

void writeRam(Core::Impl& c, const Command& cmd) {
    BringupState& b = c.bringup;
    if (!b.downloading) return refuse(c, cmd, st::kCommandDisallowed, "Write RAM outside download mode");
    if (cmd.params.size() < 5 || cmd.params.size() > 4 + kMaxRamData)
        return refuse(c, cmd, st::kInvalidParameters, "Write RAM needs an address and 1 to 251 bytes");
    Reader r(cmd.params);
    const uint32_t address = r.u32();
    // Records are written in the order of the image: never back over what
    // an earlier one wrote.
    if (b.haveAddress && address < b.nextAddress)
        return refuse(c, cmd, st::kInvalidParameters, "Write RAM address goes backwards");
    b.haveAddress = true;
    b.nextAddress = address + uint32_t(cmd.params.size() - 4);
    digestRecord(b, cmd);
    ++b.records;
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

void launchRam(Core::Impl& c, const Command& cmd) {
    BringupState& b = c.bringup;
    if (!b.downloading) return refuse(c, cmd, st::kCommandDisallowed, "Launch RAM outside download mode");
    if (cmd.params.size() != 4) return refuse(c, cmd, st::kInvalidParameters, "Launch RAM takes an address");
    if (b.records == 0) return refuse(c, cmd, st::kCommandDisallowed, "Launch RAM before any Write RAM");
    digestRecord(b, cmd);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(b.digest, md, &len);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    b.patchSha256 = hex;
    b.patchRecords = b.records + 1;
    b.downloading = false;
    kLog.notice("patch launched: %u records, sha-256 %{public}s", b.patchRecords, hex.c_str());
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

void writeBdAddr(Core::Impl& c, const Command& cmd) {
    if (cmd.params.size() != 6) return refuse(c, cmd, st::kInvalidParameters, "Write BD_ADDR takes six bytes");
    BdAddr a{};
    for (size_t i = 0; i < 6; ++i) a[i] = cmd.params[i];
    c.bringup.address = a;
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

void updateBaudRate(Core::Impl& c, const Command& cmd) {
    if (cmd.params.size() != 6) return refuse(c, cmd, st::kInvalidParameters, "Update Baud Rate takes six bytes");
    Reader r(cmd.params);
    r.u16();
    const uint32_t baud = r.u32();
    if (baud == 0) return refuse(c, cmd, st::kInvalidParameters, "baud rate 0");
    c.bringup.uartSpeed = baud;
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

} // namespace

BringupState::BringupState() : digest(EVP_MD_CTX_new()) {}
BringupState::~BringupState() { EVP_MD_CTX_free(digest); }

bool bringupCommand(Core::Impl& c, const Command& cmd) {
    if (!firstFamily(c)) return false;
    switch (cmd.opcode) {
    case kDownloadMinidriver: downloadMinidriver(c, cmd); return true;
    case kWriteRam: writeRam(c, cmd); return true;
    case kLaunchRam: launchRam(c, cmd); return true;
    case kWriteBdAddr: writeBdAddr(c, cmd); return true;
    case kUpdateBaudRate: updateBaudRate(c, cmd); return true;
    default: break;
    }
    if (c.bringup.downloading && (cmd.opcode >> 10) == 0x3F) {
        // The minidriver takes nothing but the patch's records.
        refuse(c, cmd, st::kCommandDisallowed, "not a patch record during the download");
        return true;
    }
    return false;
}

std::string bringupStatus(const Core::Impl& c) {
    const BringupState& b = c.bringup;
    std::string s = " patch ";
    s += b.patchSha256 ? *b.patchSha256 : (b.downloading ? "loading" : "none");
    if (b.patchSha256) s += " patch-records " + std::to_string(b.patchRecords);
    if (b.address) s += " bdaddr " + formatAddress(*b.address);
    if (b.uartSpeed) s += " speed " + std::to_string(*b.uartSpeed);
    return s;
}

} // namespace tessel::btc
