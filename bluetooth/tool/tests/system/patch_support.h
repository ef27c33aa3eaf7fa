// Patch images and files for the system tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/base/paths.h"

namespace chipwright::test {

// A patch of `records` Write RAM records of 200 bytes, then Launch RAM, as
// an HCD file lays them out (no indicators); `seed` varies the bytes.
inline std::vector<uint8_t> makePatch(int records, uint32_t address = 0x00210000, int seed = 7) {
    std::vector<uint8_t> out;
    for (int i = 0; i < records; ++i) {
        out.insert(out.end(), {0x4C, 0xFC, 204, uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16),
                               uint8_t(address >> 24)});
        for (int j = 0; j < 200; ++j) out.push_back(uint8_t(i * seed + j));
        address += 200;
    }
    out.insert(out.end(), {0x4E, 0xFC, 0x04, 0xFF, 0xFF, 0xFF, 0xFF});
    return out;
}

// Writes the bytes to a file of that name under the root: its path.
inline std::string writeFile(const char* name, const std::vector<uint8_t>& b) {
    const std::string path = (tessel::paths::root() / name).string();
    std::ofstream(path, std::fstream::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return path;
}

// Whether a line of a one-shot run failed: the run exits 0 either way, and
// the executor reports a failing command as "NAME returned N".
inline bool anyLineFailed(const std::string& output) {
    static const std::regex kReturned(
        "(^|\n)(\\?|autobaud|device|hci|qmx|bcm|msleep|spam|if|true|false|echo|power|reset|wake) returned -?[0-9]+\n");
    return std::regex_search(output, kReturned);
}

} // namespace chipwright::test
