#include "bluetooth/tool/chipwright_regulatory.h"

#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/tool/chipwright.h"
#include "bluetooth/tool/chipwright_identity.h"
#include "bluetooth/tool/chipwright_log.h"

namespace chipwright {

namespace {

// The module variants of the BCM4377B2 whose table is the long one.
const char* const kLongTableModules[] = {"Harrier", "Kestrel", "Merlin"};

bool sendsTable(const std::string& chip) {
    for (const char* c : {"BCM4355C0", "BCM43430B1", "BCM4357B1", "BCM4355C1", "BCM4377B1", "BCM4377B2"})
        if (chip == c) return true;
    return false;
}

} // namespace

int regulatory_copy(const char*, uint8_t*) { return kResultNoRegulatoryData; }
int load_ptb_file(size_t, uint8_t*) { return kResultNoRegulatoryData; }

int bcm_send_regulatory_table() {
    const char* chipText = controller_chip_name();
    const std::string chip = chipText ? chipText : "";
    const char* product = product_hash_text();
    const std::string firmware = loaded_firmware_name().substr(0, 1024);
    size_t size = 210;
    if (chip == "BCM4377B2") {
        size = 250;
        for (const char* m : kLongTableModules)
            if (firmware.find(m) != std::string::npos) size = 378;
    }
    toolLog().info("Expected ptb size is %d", int(size));
    std::vector<uint8_t> table(size, 0);
    if (!sendsTable(chip)) return 0;
    int r;
    if (chip == "BCM4377B1" || chip == "BCM4377B2") {
        toolLog().debug("Chipset is %{public}s, load regulatory data from file system", chip.c_str());
        r = load_ptb_file(size, table.data());
    } else {
        r = regulatory_copy(product, table.data());
    }
    if (r != 0) {
        toolLog().error("Unable to get regulatory data");
        std::fprintf(stderr, "No regulatory data for %s.\n", chip.c_str());
        return r;
    }
    uint8_t response[255];
    uint64_t n = 0;
    if (size == 378) {
        int result = 0;
        size_t sent = 0;
        for (unsigned chunk = 1; chunk <= 2; ++chunk) {
            uint8_t p[209] = {uint8_t(2 - chunk), 0};
            const size_t take = std::min<size_t>(207, size - sent);
            toolLog().info("Now sending ptb chunk %u of %u, %u bytes remaining", chunk, 2u, unsigned(size - sent));
            std::memcpy(p + 2, table.data() + sent, take);
            sent += take;
            toolLog().info("Loading %u bytes of ptb data", unsigned(take));
            int x = hci_send_and_wait(0xFE0D, p, sizeof p, response, &n, 0x0E);
            if (x == kResultNoAnswer) return x;
            if (response[3] != 0) {
                toolLog().error("Error in sending regulatory data in chunk %u", chunk);
                result = kResultTableRejected;
            }
        }
        if (result) return result;
    } else {
        int x = hci_send_and_wait(0xFD98, table.data(), size, response, &n, 0x0E);
        if (x == kResultNoAnswer) return x;
        if (response[3] != 0) {
            toolLog().error("Error in sending regulatory data");
            return kResultTableRejected;
        }
    }
    toolLog().info("Regulatory data loaded successfully");
    return 0;
}

} // namespace chipwright
