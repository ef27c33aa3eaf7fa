// The first family's bring-up commands. The patch arrives as its HCD file
// holds it: Download Minidriver puts the chip in download mode, Write RAM
// records follow (each a 32-bit address and 1 to 251 bytes), Launch RAM
// ends it and starts the patch. The chip digests every record from the
// first Write RAM to the Launch RAM as the file lays it out (opcode, length,
// parameters), so the status's SHA-256 equals the file's when the file's
// records carry no H4 indicator.
#include "platform/btcontroller/bringup.h"

#include <zlib.h>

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
constexpr uint16_t kSleepMode = 0xFC27;
constexpr uint16_t kTxCalibration = 0xFD18;
constexpr uint16_t kRxCalibration = 0xFD1E;
constexpr uint16_t kExtendedCalibration = 0xFD97;
constexpr uint16_t kRegulatoryTable = 0xFD98;
constexpr uint16_t kRegulatoryChunk = 0xFE0D;

bool firstFamily(const Core::Impl& c) { return c.cfg.chipset && *c.cfg.chipset <= 1999; }


uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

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

void sleepMode(Core::Impl& c, const Command& cmd) {
    if (cmd.params.size() != 12) return refuse(c, cmd, st::kInvalidParameters, "Sleep Mode takes twelve bytes");
    std::string words;
    char two[4];
    for (uint8_t v : cmd.params) {
        std::snprintf(two, sizeof two, "%s%02x", words.empty() ? "" : ",", v);
        words += two;
    }
    c.bringup.sleepMode = words;
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

void txCalibration(Core::Impl& c, const Command& cmd) {
    if (cmd.params.size() != 20 && cmd.params.size() != 42)
        return refuse(c, cmd, st::kInvalidParameters, "transmit calibration pieces are 20 or 42 bytes");
    ++c.bringup.txCalibrationPieces;
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

void rxCalibration(Core::Impl& c, const Command& cmd) {
    if (cmd.params.size() != 206) return refuse(c, cmd, st::kInvalidParameters, "receive calibration is 206 bytes");
    ++c.bringup.rxCalibrations;
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

// An extended block is sound when its header's segment lies inside it and
// both CRC-32s (the segment's own, and the header's over the segment) agree.
bool extendedBlockSound(const std::string& block) {
    const auto* b = reinterpret_cast<const uint8_t*>(block.data());
    if (block.size() < 38) return false;
    const uint64_t s = le32(b + 24), l = le32(b + 28);
    if (l < 4 || s + l > block.size()) return false;
    const uint32_t segment = uint32_t(crc32(0, b + s, uInt(l - 4)));
    const uint32_t header = uint32_t(crc32(0, b + s, uInt(l)));
    return segment == le32(b + s + l - 4) && header == le32(b + 32);
}

void extendedCalibration(Core::Impl& c, const Command& cmd) {
    BringupState& b = c.bringup;
    if (cmd.params.size() != 233 || cmd.params[0] != 0x03)
        return refuse(c, cmd, st::kInvalidParameters, "extended calibration pieces are 03, a count and 230 bytes");
    const int left = cmd.params[1] | cmd.params[2] << 8;
    // Pieces count down to 0; a piece out of turn starts a new block.
    if (b.extendedPiecesLeft < 0 || left != b.extendedPiecesLeft - 1) b.extendedBlock.clear();
    b.extendedBlock.append(reinterpret_cast<const char*>(cmd.params.data() + 3), 230);
    b.extendedPiecesLeft = left;
    uint8_t verdict = 0;
    if (left == 0) {
        const bool sound = extendedBlockSound(b.extendedBlock);
        b.extendedCalibration = sound ? "ok" : "bad-crc";
        verdict = sound ? 0 : 1;
        b.extendedPiecesLeft = -1;
    }
    c.host.completeSuccess(cmd.opcode, Writer().u8(verdict));
}

void regulatoryTable(Core::Impl& c, const Command& cmd) {
    if (cmd.params.size() != 210 && cmd.params.size() != 250)
        return refuse(c, cmd, st::kInvalidParameters, "a regulatory table is 210 or 250 bytes");
    c.bringup.regulatoryTable =
        std::to_string(cmd.params.size()) + ":" + sha256Hex(cmd.params.data(), cmd.params.size());
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

void regulatoryChunk(Core::Impl& c, const Command& cmd) {
    BringupState& b = c.bringup;
    if (cmd.params.size() != 209) return refuse(c, cmd, st::kInvalidParameters, "a table chunk is 209 bytes");
    const int left = cmd.params[0] | cmd.params[1] << 8;
    if (left == 1) b.tableChunks.assign(reinterpret_cast<const char*>(cmd.params.data() + 2), 207);
    else if (left == 0 && b.tableChunks.size() == 207) {
        b.tableChunks.append(reinterpret_cast<const char*>(cmd.params.data() + 2), 171);
        b.regulatoryTable = "378:" + sha256Hex(reinterpret_cast<const uint8_t*>(b.tableChunks.data()), 378);
    } else {
        return refuse(c, cmd, st::kInvalidParameters, "table chunk out of order");
    }
    c.host.completeStatus(cmd.opcode, st::kSuccess);
}

} // namespace

std::string sha256Hex(const uint8_t* data, size_t size) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data, size, md, &len, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}

BringupState::BringupState() : digest(EVP_MD_CTX_new()), imageDigest(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(imageDigest, EVP_sha256(), nullptr);
}
BringupState::~BringupState() {
    EVP_MD_CTX_free(digest);
    EVP_MD_CTX_free(imageDigest);
}

bool bringupCommand(Core::Impl& c, const Command& cmd) {
    if (!firstFamily(c)) return false;
    if (c.bringup.downloading && (cmd.opcode >> 10) == 0x3F && cmd.opcode != kWriteRam && cmd.opcode != kLaunchRam &&
        cmd.opcode != kDownloadMinidriver) {
        // The minidriver takes nothing but the patch's records.
        refuse(c, cmd, st::kCommandDisallowed, "not a patch record during the download");
        return true;
    }
    switch (cmd.opcode) {
    case kDownloadMinidriver: downloadMinidriver(c, cmd); return true;
    case kWriteRam: writeRam(c, cmd); return true;
    case kLaunchRam: launchRam(c, cmd); return true;
    case kWriteBdAddr: writeBdAddr(c, cmd); return true;
    case kUpdateBaudRate: updateBaudRate(c, cmd); return true;
    case kSleepMode: sleepMode(c, cmd); return true;
    case kTxCalibration: txCalibration(c, cmd); return true;
    case kRxCalibration: rxCalibration(c, cmd); return true;
    case kExtendedCalibration: extendedCalibration(c, cmd); return true;
    case kRegulatoryTable: regulatoryTable(c, cmd); return true;
    case kRegulatoryChunk: regulatoryChunk(c, cmd); return true;
    default: break;
    }
    return false;
}

std::string bringupStatus(Core::Impl& c) {
    const BringupState& b = c.bringup;
    std::string s = " patch ";
    s += b.patchSha256 ? *b.patchSha256 : (b.downloading ? "loading" : "none");
    if (b.patchSha256) s += " patch-records " + std::to_string(b.patchRecords);
    if (b.address) s += " bdaddr " + formatAddress(*b.address);
    if (b.uartSpeed) s += " speed " + std::to_string(*b.uartSpeed);
    if (!c.settings.localName().empty()) {
        // The name as one word: the status is a line of words.
        std::string name = c.settings.localName();
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        s += " name " + name;
    }
    if (b.sleepMode) s += " sleep " + *b.sleepMode;
    if (b.txCalibrationPieces || b.rxCalibrations)
        s += " calibration tx:" + std::to_string(b.txCalibrationPieces) + ",rx:" + std::to_string(b.rxCalibrations);
    if (b.extendedCalibration) s += " calibration-ext " + *b.extendedCalibration;
    if (b.regulatoryTable) s += " table " + *b.regulatoryTable;
    return s + bringupSecondStatus(c);
}

} // namespace tessel::btc
