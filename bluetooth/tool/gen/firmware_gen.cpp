// Makes the catalogue's firmware at build time: small HCD patch images (Write
// RAM records of pseudo-random bytes, then Launch RAM) as C++ arrays, and
// the ".bin" firmware files with their SHA-256. None of it is a maker's
// firmware; the bytes only have to be what the simulated chip checks.
//   firmware_gen <images.inc> <firmware dir>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/btcontroller/bringup.h"

namespace {

struct Lcg {
    uint32_t state;
    uint8_t next() {
        state = state * 1664525u + 1013904223u;
        return uint8_t(state >> 24);
    }
};

std::vector<uint8_t> hcdImage(uint32_t seed, int records, int dataBytes) {
    Lcg rng{seed};
    std::vector<uint8_t> out;
    uint32_t address = 0x00210000;
    for (int i = 0; i < records; ++i) {
        out.insert(out.end(), {0x4C, 0xFC, uint8_t(4 + dataBytes), uint8_t(address), uint8_t(address >> 8),
                               uint8_t(address >> 16), uint8_t(address >> 24)});
        for (int j = 0; j < dataBytes; ++j) out.push_back(rng.next());
        address += uint32_t(dataBytes);
    }
    out.insert(out.end(), {0x4E, 0xFC, 0x04, 0xFF, 0xFF, 0xFF, 0xFF});
    return out;
}


void array(std::ofstream& out, const char* name, const std::vector<uint8_t>& bytes) {
    out << "const uint8_t " << name << "[" << bytes.size() << "] = {";
    for (size_t i = 0; i < bytes.size(); ++i) out << (i % 24 ? "" : "\n") << unsigned(bytes[i]) << ",";
    out << "\n};\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::ofstream inc(argv[1]);
    inc << "// Made by firmware_gen; do not edit.\n";
    // Four images from 265 to 385 records: the smallest an image may be and
    // one that is clearly larger, for the download benchmark.
    const int records[] = {265, 300, 340, 385};
    for (int i = 0; i < 4; ++i) {
        auto image = hcdImage(0xC0FFEE00u + uint32_t(i), records[i], 200);
        array(inc, ("kCatalogImage" + std::to_string(i)).c_str(), image);
    }
    std::filesystem::create_directories(argv[2]);
    const char* const files[] = {"BCM4377B1_Tessel_C_MUR.bin", "BCM4377B2_Tessel_C_MUR.bin"};
    for (int i = 0; i < 2; ++i) {
        Lcg rng{0xB1B1B100u + uint32_t(i)};
        std::vector<uint8_t> bin(size_t(99101 + 1000 * i));
        for (auto& b : bin) b = rng.next();
        std::ofstream(std::filesystem::path(argv[2]) / files[i], std::fstream::binary)
            .write(reinterpret_cast<const char*>(bin.data()), std::streamsize(bin.size()));
        inc << "constexpr int32_t kFirmwareFileSize" << i << " = " << bin.size() << ";\n";
        inc << "constexpr const char* kFirmwareFileSha" << i << " = \"" << tessel::btc::sha256Hex(bin.data(), bin.size()) << "\";\n";
    }
    return inc.good() ? 0 : 1;
}
