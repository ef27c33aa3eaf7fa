#include "bluetooth/tool/chipwright_scripts.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bluetooth/tool/chipwright.h"
#include "bluetooth/tool/chipwright_identity.h"
#include "bluetooth/tool/chipwright_log.h"
#include "platform/base/paths.h"
#include "platform/devicetraits/devicetraits.h"

namespace chipwright {

#define CW_UART_BOOT_HEAD(baud)                                                                                  \
    "device -D", "wake on", "power off", "msleep 100", "power on", "msleep 100", "hci reset", baud, "msleep 200 ", \
        "bcm -W", "msleep 200 ", "device -s 115200", "msleep 200 ", baud, "msleep 200 "
#define CW_SLEEP_PULSED "bcm -s 0x01,0x00,0x00,0x01,0x01,0x00,0x01,0x00,0x00,0x00,0x00,0x01"
#define CW_SLEEP_PLAIN "bcm -s 0x01,0x00,0x00,0x01,0x01,0x00,0x01,0x00,0x00,0x00,0x00,0x00"
#define CW_SLEEP_PCIE "bcm -s 0x0f,0x00,0x02,0x00,0x01,0x00,0x00,0x00,0x00,0x00,0x00,0x00"

const char* const kScriptU1[] = {CW_UART_BOOT_HEAD("bcm -B"), "bcm -A", "bcm -N", "bcm -Q", CW_SLEEP_PULSED,
                                 "msleep 200", "quit", nullptr};
const char* const kScriptU2[] = {CW_UART_BOOT_HEAD("bcm -B"), "hci reset", "bcm -A", "bcm -N", "bcm -Q",
                                 CW_SLEEP_PULSED, "msleep 200", "quit", nullptr};
const char* const kScriptU3[] = {CW_UART_BOOT_HEAD("bcm -B"), "bcm -A", "bcm -N", "bcm -Q", "bcm -x",
                                 CW_SLEEP_PULSED, "msleep 200", "quit", nullptr};
const char* const kScriptU4[] = {CW_UART_BOOT_HEAD("bcm -B"), "bcm -A", "bcm -N", "bcm -Q", "bcm -x",
                                 CW_SLEEP_PLAIN, "msleep 200", "quit", nullptr};
// U5's first baud rate step is a fixed one; the second is the predefined rate.
const char* const kScriptU5[] = {"device -D", "wake on", "power off", "msleep 100", "power on", "msleep 100",
                                 "hci reset", "bcm -b 1500000", "msleep 200 ", "bcm -W", "msleep 200 ",
                                 "device -s 115200", "msleep 200 ", "bcm -B", "msleep 200 ", "bcm -A", "bcm -N",
                                 "bcm -Q", "bcm -x", CW_SLEEP_PLAIN, "msleep 200", "quit", nullptr};
const char* const kScriptP1[] = {"power off", "device -D", "bcm -W", "bcm -A", "bcm -N", "bcm -Q", "bcm -x",
                                 CW_SLEEP_PCIE, "quit", nullptr};
const char* const kScriptD1[] = {"device -D -S", "wake on", "hci reset", CW_SLEEP_PULSED, "wake off", "quit", nullptr};
const char* const kScriptD2[] = {"device -D -S", "wake on", "hci reset", CW_SLEEP_PLAIN, "wake off", "quit", nullptr};
const char* const kScriptD3[] = {"device -D", "hci reset", CW_SLEEP_PCIE, "quit", nullptr};
const char* const kScriptI1[] = {"quit", nullptr};

namespace {

// Between selections while the Wi-Fi module vendor is unknown.
constexpr unsigned kRetryPauseMs = 500;

const char* kindText(int kind) { return kind == 1 ? "boot" : kind == 2 ? "init" : "deepsleep"; }

// A script file: every non-empty line runs, whatever it returns.
bool runScriptFile(const std::string& path, bool announce) {
    if (::access(path.c_str(), F_OK) != 0) return false;
    if (announce) toolLog().error("Using alternate script %{public}s", path.c_str());
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    char line[1024];
    while (std::fgets(line, sizeof line, f)) {
        size_t n = std::strlen(line);
        if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
        if (n > 0) chipwright_execute_line(line, nullptr);
    }
    std::fclose(f);
    return true;
}

std::string scriptPath(const std::string& name, int kind) {
    std::string path = (tessel::paths::root() / "etc/chipwright").string() + "/" + name + "." + kindText(kind) + ".script";
    return path;
}

} // namespace

int run_builtin_script(int kind) {
    const char* product = product_hash_text();
    const char* chip = controller_chip_name();
    const char* vendor = module_vendor_text();
    if (!product) {
        std::fputs("No product identifier for this device.\n", stderr);
        return kResultNoFirmware;
    }
    if (release_allows_local_firmware()) {
        // The alternate script's name is a device property; without it the
        // product's own file is the candidate.
        if (auto alternate = tessel::devicetraits::stringTrait("ChipwrightAlternateScript");
            alternate && alternate->find('/') == std::string::npos && !alternate->empty()) {
            if (runScriptFile(scriptPath(*alternate, kind), true)) return 0;
        }
        if (runScriptFile(scriptPath(product, kind), false)) return 0;
    }
    int index = catalog_find_entry(product, chip, vendor);
    int32_t code = wifi_module_vendor();
    for (int retry = 0; index < 0 && retry < 10; ++retry) {
        toolLog().error("No WiFi - Iteration %d", retry);
        ::usleep(kRetryPauseMs * 1000);
        code = wifi_module_vendor();
        vendor = module_vendor_text_for(code);
        index = catalog_find_entry(product, chip, vendor);
        if (code != -1) break;
    }
    if (index < 0) {
        toolLog().error("Error - no firmware for this platform.  Looking for %{public}s %{public}s %{public}s", product,
                        chip ? chip : "(null)", vendor);
        std::fprintf(stderr, "No firmware for product %s, chip %s, vendor %s.\n", product, chip ? chip : "(none)",
                     vendor);
        return code == -1 ? kResultNoWifiVendor : kResultNoFirmware;
    }
    if (kind < 1 || kind > 3) return kResultBadScriptKind;
    const FirmwareCatalogEntry* e = catalog_entry(size_t(index));
    BuiltinScript script = kind == 1 ? e->boot_script : kind == 2 ? e->init_script : e->deepsleep_script;
    if (!script) return kResultNoScript;
    int result = 0;
    for (BuiltinScript line = script; *line; ++line) {
        result = chipwright_execute_line(*line, nullptr);
        if (result != 0) return result;
    }
    return result;
}

} // namespace chipwright
