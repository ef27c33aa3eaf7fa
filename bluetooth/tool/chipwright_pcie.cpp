// The PCIe transport is not reached yet: opening it fails, so `device -D`
// on a PCIe platform answers "Unable to open device.".
#include "bluetooth/tool/chipwright_pcie.h"

#include <cstdio>

#include "bluetooth/tool/chipwright_log.h"

namespace chipwright {

int pcie_open() {
    toolLog().error("PCIe transport is not available");
    return -1;
}

void pcie_print_help(const char* command) {
    std::fprintf(stderr, "%s - Pick a device\n", command);
    std::fputs("-D           - Open the default device.\n", stderr);
    std::fputs("\n", stderr);
}

int pcie_send_image(const uint8_t*, size_t) { return -1; }

void pcie_function_level_reset() {}

} // namespace chipwright
