#include "bluetooth/tool/chipwright_calibration.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/tool/chipwright.h"
#include "bluetooth/tool/chipwright_identity.h"
#include "bluetooth/tool/chipwright_log.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/primlib/values.h"

namespace chipwright {

namespace {

// The device models whose BCM4355C0 blocks were made for the old range.
const char* const kOldRangeModels[] = {"D10AP", "D11AP", "D20AP", "D21AP"};

const struct {
    uint8_t channel;
    float slope, intercept;
} kCoefficients[] = {
    {0, 0.9607f, 1.1257f},  {5, 0.957f, 1.2436f},   {9, 0.9591f, 0.9132f},  {10, 0.9601f, 0.729f},
    {15, 0.9552f, 0.865f},  {16, 0.952f, 1.2523f},  {18, 0.9571f, 0.8269f}, {24, 0.9593f, 0.6751f},
    {26, 0.9757f, -0.6444f}, {33, 0.9633f, 0.657f}, {35, 0.962f, 0.8137f},  {36, 0.9603f, 1.0213f},
    {37, 0.9632f, 0.6924f}, {39, 0.9635f, 0.9001f}, {40, 0.9605f, 1.1623f}, {45, 0.9713f, 0.3025f},
    {48, 0.9572f, 1.2787f}, {50, 0.9638f, 0.8305f}, {53, 0.9591f, 0.9149f}, {54, 0.9558f, 1.3334f},
    {55, 0.9669f, 0.5775f}, {59, 0.9581f, 1.0789f}, {60, 0.956f, 1.2613f},  {64, 0.963f, 0.7875f},
    {65, 0.961f, 0.9004f},  {68, 0.9578f, 1.0612f}, {70, 0.9539f, 1.2826f}, {73, 0.9634f, 0.6696f},
    {74, 0.9534f, 1.2045f}, {76, 0.9608f, 0.9115f}, {78, 0.9544f, 1.103f},
};

constexpr size_t kHeaderSize = 38;
constexpr size_t kRows = 15;

uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool hasExtendedCalibration(const std::string& chip) {
    for (const char* c : {"BCM4355B3", "BCM4355C0", "BCM43430B1", "BCM4357B1", "BCM4355C1", "BCM4377B1", "BCM4377B2"})
        if (chip == c) return true;
    return false;
}

bool oldRangeModel() {
    auto model = tessel::devicetraits::hardwareModel();
    if (!model) return false;
    for (const char* m : kOldRangeModels)
        if (*model == m) return true;
    return false;
}

// The named data property of the Bluetooth node: 0, or 6 when absent.
int readCalibration(const char* property, std::vector<uint8_t>* out) {
    for (const char* entry : {"halyard-bt", "bluetooth"}) {
        bool found = false;
        auto value = device_tree_property(entry, property, &found);
        if (!found) continue;
        if (!value) return 6;
        if (auto data = tessel::prim::cast<tessel::prim::Data>(value)) out->assign(data->bytes().begin(), data->bytes().end());
        return 0;
    }
    return 6;
}

void send(uint16_t opcode, const uint8_t* params, size_t length, uint8_t* response) {
    uint64_t n = 0;
    hci_send_and_wait(opcode, params, length, response, &n, 0x0E);
}

void sendExtended(const std::vector<uint8_t>& block) {
    const size_t pieces = (block.size() + 229) / 230;
    uint8_t response[255] = {};
    for (size_t c = 0; c < pieces; ++c) {
        uint8_t p[233] = {0x03};
        const size_t after = pieces - 1 - c;
        p[1] = uint8_t(after);
        p[2] = uint8_t(after >> 8);
        const size_t at = c * 230;
        std::memcpy(p + 3, block.data() + at, std::min<size_t>(230, block.size() - at));
        std::memset(response, 0, sizeof response);
        send(0xFD97, p, sizeof p, response);
        if (response[4] != 0)
            toolLog().error("CRC error in Cal data %{public}s", response[4] == 5 ? "Wrong MSF version" : "");
    }
}

// A power row's first 13 bytes, after a title line.
void logRow(const char* title, const uint8_t* row) {
    toolLog().debug("%{public}s", title);
    for (size_t i = 0; i < 13; ++i) toolLog().debug("%x", unsigned(row[i]));
}

} // namespace

bool bcm_adjust_power_range(uint8_t* b, size_t size) {
    toolLog().debug("Msf file with old power range detected. Generate cal data for 13.5dBm");
    if (size < kHeaderSize) return false;
    const uint64_t s = get32(b + 24), l = get32(b + 28);
    // The header must keep every row, the channel columns and the CRC
    // inside the block; anything else is refused unread.
    if (l < 4 || s + l > size || 46 + 40 * kRows > l || s + 20 > size) return false;
    size_t row = kRows;
    for (size_t r = 0; r < kRows; ++r)
        if (b[s + 46 + 40 * r] == 0x26) {
            row = r;
            break;
        }
    if (row == kRows) {
        toolLog().error("Error in SW calibration : %d", 20);
        return false;
    }
    uint8_t* r = b + s + 46 + 40 * row;
    toolLog().notice("9.5dBm found : %d at row : %d", int(r[0]), int(row));
    toolLog().debug("Updated calibration offset index : %d", int(s + 46 + 40 * row));
    logRow("old calibration EDR data", r);
    r[0] = 0x36;
    r[1] = 10;
    for (size_t i = 0; i < 9; ++i) {
        const uint8_t channel = b[s + 11 + i];
        const uint8_t old = r[4 + i];
        const int8_t p = int8_t(old);
        int32_t v = old;
        for (auto& c : kCoefficients) {
            if (c.channel != channel) continue;
            v = int32_t(std::lround(c.slope * float(p) + c.intercept));
            if (v - p >= 11 || p - v >= 11) {
                toolLog().error("This should NEVER happen. Something went horribly wrong");
                v = old;
            }
            break;
        }
        if (uint32_t(v) >= 151) {
            toolLog().debug("Capping pad value to 150 for Temp compensation");
            v = 150;
        }
        r[4 + i] = uint8_t(v);
    }
    put32(b + s + l - 4, uint32_t(crc32(0, b + s, uInt(l - 4))));
    put32(b + 32, uint32_t(crc32(0, b + s, uInt(l))));
    logRow("new calibration EDR data", r);
    for (size_t i = 0; i < 4; ++i) toolLog().debug("Updated crc in tx segment : %x", unsigned(b[s + l - 4 + i]));
    for (size_t i = 0; i < 4; ++i) toolLog().debug("Updated header segment crc : %x", unsigned(b[32 + i]));
    return true;
}

int bcm_load_calibration() {
    const char* chipText = controller_chip_name();
    const std::string chip = chipText ? chipText : "";
    toolLog().debug("Chipset is %{public}s", chip.c_str());
    std::vector<uint8_t> extended;
    if (hasExtendedCalibration(chip) && readCalibration(kExtendedCalibrationProperty, &extended) == 0) {
        if (chip == "BCM4355C0" && oldRangeModel() && extended.size() >= kHeaderSize && extended[37] == 0)
            bcm_adjust_power_range(extended.data(), extended.size());
        sendExtended(extended);
        return 0;
    }
    // Only a chip that has an extended block and lacks it is worth a note.
    if (hasExtendedCalibration(chip))
        toolLog().notice("Loading standard calibration");
    else
        toolLog().debug("Loading standard calibration");
    std::vector<uint8_t> rx, tx;
    int r = readCalibration("bluetooth-rx-calibration", &rx);
    if (r == 0) r = readCalibration(chip == "BCM4355B3" ? "bluetooth-tx-calibration-ext" : "bluetooth-tx-calibration", &tx);
    if (r != 0) {
        toolLog().error("No cal data here, move along: %d", r);
        return 0;
    }
    if (tx.size() != 20 && tx.size() != 320 && tx.size() != 1360) {
        toolLog().error("Invalid TX calibration data size.");
        return 0;
    }
    if (rx.size() != 206) {
        toolLog().error("Invalid RX calibration data size.");
        return 0;
    }
    uint8_t response[255];
    if (chip == "BCM4355B3") {
        const uint32_t v = get32(tx.data() + 8);
        // 32 pieces of 42 bytes from byte 12 need the whole 1360-byte block.
        if (v != 32 || tx.size() < 12 + 32 * 42) {
            toolLog().error("Invalid calibration data size for 4355B3 : 0x%x", v);
            return 0;
        }
        for (size_t i = 0; i < 32; ++i) send(0xFD18, tx.data() + 12 + 42 * i, 42, response);
    } else {
        for (size_t at = 0; at < tx.size(); at += 20) send(0xFD18, tx.data() + at, 20, response);
    }
    send(0xFD1E, rx.data(), rx.size(), response);
    return 0;
}

} // namespace chipwright
