// `bcm`, the first family's bring-up command: the patch download record by
// record, and the controller settings the boot scripts send after it.
#include <dirent.h>
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/tool/chipwright.h"
#include "bluetooth/tool/chipwright_bcm.h"
#include "bluetooth/tool/chipwright_calibration.h"
#include "bluetooth/tool/chipwright_catalog.h"
#include "bluetooth/tool/chipwright_identity.h"
#include "bluetooth/tool/chipwright_log.h"
#include "bluetooth/tool/chipwright_options.h"
#include "bluetooth/tool/chipwright_pcie.h"
#include "bluetooth/tool/chipwright_settings.h"
#include "bluetooth/tool/chipwright_regulatory.h"
#include "bluetooth/tool/hcd_reader.h"
#include "platform/base/paths.h"
#include "platform/devicetraits/devicetraits.h"

namespace chipwright {

namespace {

constexpr size_t kEventBuffer = 258;
constexpr uint16_t kDownloadMinidriver = 0xFC2E;

std::string g_overrideFirmware;

using Reader = int (*)(uint8_t* buffer, void* context);

// A whole packet through the device. The record and settings packets used
// to go by a plain write to the handle as a descriptor, which is the UART
// alone; the device's own packet write reaches every transport.
int sendPacket(const uint8_t* packet, size_t length) {
    return device_write_packet(packet, length);
}

} // namespace

// The first family's acknowledgement is the same strict check as the
// second's.
int bcm_wait_command_complete(uint16_t opcode) { return qmx_wait_command_complete(opcode); }

// ---- the patch download ----

namespace {

// The launch announcement of the early chips: two ASCII digits.
int readLaunchAnnouncement() {
    uint8_t digits[2] = {};
    size_t got = 0;
    uint32_t waited = 0;
    while (got < 2) {
        // Only a UART has a byte stream to read them from.
        if (!uart_data_ready(chipwright_device.handle)) {
            ::usleep(10000);
            if ((waited += 10) > answer_timeout_ms()) break;
            continue;
        }
        ssize_t n = ::read(int(chipwright_device.handle), digits + got, 2 - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    if (got < 2) {
        toolLog().error("Didn't receive enough data");
        return -1;
    }
    for (uint8_t d : digits)
        if (d < '0' || d > '9') {
            toolLog().error("Bad response from launch anouncement");
            return -1;
        }
    return 0;
}

} // namespace

int bcm_download_patch(Reader reader, void* context) {
    const char* chip = controller_chip_name();
    const std::string chipName = chip ? chip : "";
    uint8_t record[kHcdRecordBuffer];
    if (chipwright_device.pcie_active) return reader(record, context);
    static const uint8_t kStart[4] = {0x01, 0x2E, 0xFC, 0x00};
    if (sendPacket(kStart, sizeof kStart) != 0) {
        toolLog().error("Unable to setup device for config");
        return -1;
    }
    if (int r = bcm_wait_command_complete(kDownloadMinidriver)) {
        toolLog().error("*** Command failed!");
        return r;
    }
    ::usleep(50000);
    if (chipName == "BCM4325" || chipName == "BCM4329B1" || chipName == "BCM4329C0" || chipName == "BCM20710") {
        if (int r = readLaunchAnnouncement()) return r;
    }
    for (int calls = 1;; ++calls) {
        int r = reader(record, context);
        if (calls % 50 == 0) toolLog().notice("Loading segment %d", calls);
        if (r <= 0) return r;
        if (record[0] != 0x01 || record[2] != 0xFC) return -1;
        if (sendPacket(record, size_t(r)) == -1) {
            toolLog().error("FAILED");
            return -1;
        }
        const uint16_t opcode = uint16_t(record[1] | record[2] << 8);
        if (int w = bcm_wait_command_complete(opcode)) {
            toolLog().error("Command result code was hosed!");
            return w;
        }
    }
}

namespace {

// Reads a whole image from `read` for the PCIe transport, which takes it at once.
int sendWholeImage(const HcdByteSource& read, long size, const char* who) {
    if (size <= 0) return -1;
    std::vector<uint8_t> image(static_cast<size_t>(size));
    long got = 0;
    while (got < size) {
        long n = read(image.data() + got, size_t(size - got));
        if (n <= 0) break;
        got += n;
    }
    if (got != size) {
        toolLog().error("%{public}s: expected: %d, returned: %d\n", who, int(size), int(got));
        return -1;
    }
    return pcie_send_image(image.data(), image.size());
}

int bcm_read_file_record(uint8_t* buffer, void* context) {
    FILE* f = static_cast<FILE*>(context);
    HcdByteSource source = [f](uint8_t* out, size_t count) -> long { return long(std::fread(out, 1, count, f)); };
    if (chipwright_device.pcie_active) {
        long size = -1;
        if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
        std::rewind(f);
        return sendWholeImage(source, size, "download_config_fd_pcie");
    }
    return hcd_read_record(source, buffer);
}

int bcm_read_catalog_record(uint8_t* buffer, void*) {
    HcdByteSource source = [](uint8_t* out, size_t count) -> long { return catalog_read_image(out, count); };
    if (chipwright_device.pcie_active) {
        long size = catalog_image_size();
        if (size <= 0 || catalog_rewind_image() != 0) return -1;
        return sendWholeImage(source, size, "readPCIEFWFromMemory");
    }
    return hcd_read_record(source, buffer);
}

uint16_t bcm_read_lmp_subversion() {
    static const uint8_t kReadVersion[3] = {0x01, 0x10, 0x00};
    if (!chipwright_device.is_open) return 0;
    chipwright_device.send_hci_command(chipwright_device.handle, kReadVersion, sizeof kReadVersion);
    uint8_t e[kEventBuffer] = {};
    chipwright_answer_timed_out = false;
    while (true) {
        std::memset(e, 0, sizeof e);
        int r = chipwright_device.get_hci_event(chipwright_device.handle, e, sizeof e, nullptr);
        if (r != 0 && chipwright_answer_timed_out) return 0;
        if (r == 0 && e[0] == 0x0E) break;
    }
    toolLog().info("LMP Subversion: 0x%02X%02x", e[13], e[12]);
    return uint16_t(e[12] | e[13] << 8);
}

// The path for -w: the text itself, or from a list "sub:path,sub:path" the
// path of the controller's LMP subversion; empty when none matches.
std::string bcm_choose_hcd_by_subversion(const char* text) {
    const std::string s = text;
    if (s.find(':') == std::string::npos || s.find(',') == std::string::npos) return s;
    const uint16_t sub = bcm_read_lmp_subversion();
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ':' || s[i] == ',')) ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ':' && s[j] != ',') ++j;
        if (j > i) tokens.push_back(s.substr(i, j - i));
        i = j;
    }
    for (size_t k = 0; k + 1 < tokens.size(); k += 2) {
        if (std::strtoul(tokens[k].c_str(), nullptr, 0) == sub) {
            toolLog().info("Using HCD File: %{public}s", tokens[k + 1].c_str());
            return tokens[k + 1];
        }
    }
    return {};
}

} // namespace

int bcm_load_hcd_file(const char* argument) {
    const std::string path = bcm_choose_hcd_by_subversion(argument);
    FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!f) {
        toolLog().error("Unable to load HCD file");
        std::fprintf(stderr, "Unable to load HCD file %s\n", path.empty() ? argument : path.c_str());
        return -1;
    }
    // The chosen file is what ran: the service reports it, and the
    // regulatory step looks for module names in it.
    set_loaded_firmware_name(path);
    int r = bcm_download_patch(bcm_read_file_record, f);
    std::fclose(f);
    if (r != 0) std::fprintf(stderr, "Patch download from %s failed.\n", path.c_str());
    return r;
}

const char* bcm_find_override_firmware() {
    if (!g_overrideFirmware.empty()) return g_overrideFirmware.c_str();
    const char* chip = controller_chip_name();
    if (!chip) return nullptr;
    if (!release_allows_local_firmware()) return nullptr;
    const std::string dir = (tessel::paths::root() / "etc/chipwright").string();
    DIR* d = ::opendir(dir.c_str());
    if (!d) return nullptr;
    while (dirent* e = ::readdir(d)) {
        toolLog().info("Looking at file %{public}s", e->d_name);
        if (std::strncmp(e->d_name, chip, std::strlen(chip)) != 0) continue;
        const std::string path = dir + "/" + e->d_name;
        toolLog().notice("Looking at firmware file %{public}s", path.c_str());
        if (::access(path.c_str(), R_OK) == 0) {
            toolLog().notice("Have access to file %{public}s", e->d_name);
            ::closedir(d);
            g_overrideFirmware = path;
            return g_overrideFirmware.c_str();
        }
    }
    ::closedir(d);
    return nullptr;
}

namespace {

int defaultPatch() {
    if (const char* path = bcm_find_override_firmware()) {
        toolLog().error("Using non-default firmware %{public}s", path);
        return bcm_load_hcd_file(path);
    }
    if (const char* file = catalog_firmware_file()) set_loaded_firmware_name(file);
    // Without an entry there is nothing to rewind; the download's first read
    // then fails and reports the corrupt image.
    catalog_rewind_image();
    return bcm_download_patch(bcm_read_catalog_record, nullptr);
}

int printFirmwareInfo() {
    const char* product = product_hash_text();
    if (const char* path = bcm_find_override_firmware()) {
        std::printf("File firmware is %s\n", path);
        return 0;
    }
    const std::string script =
        (tessel::paths::root() / "etc/chipwright" / (std::string(product ? product : "") + ".boot.script")).string();
    if (FILE* f = product ? std::fopen(script.c_str(), "r") : nullptr) {
        char line[1024];
        while (std::fgets(line, sizeof line, f)) {
            size_t n = std::strlen(line);
            if (n < 10) continue;
            line[n - 1] = '\0';
            if (std::strncmp(line, "bcm -w ", 7) == 0) std::printf("File firmware is %s\n", line + 7);
        }
        std::fclose(f);
    }
    const char* file = catalog_firmware_file();
    const char* chip = controller_chip_name();
    std::printf("Default firmware is %s\n", file ? file : "(none)");
    std::printf("Chipset is %s\n", chip ? chip : "(unknown)");
    return 0;
}

// ---- settings ----

int setAddress(const char* text) {
    uint8_t packet[10] = {0x01, 0x01, 0xFC, 0x06};
    if (text) {
        text = option_value(text, "BDADDR");
        uint8_t address[6];
        if (parse_address_text(text, address) != 0) return -1;
        for (int i = 0; i < 6; ++i) packet[4 + 5 - i] = address[i];
    } else {
        uint8_t tree[6];
        if (read_local_mac_address(tree) != 0) {
            toolLog().error("Failed to retrieve address from devicetree.");
            return -1;
        }
        for (int i = 0; i < 6; ++i) packet[4 + i] = tree[5 - i];
    }
    if (int r = sendPacket(packet, sizeof packet); r != 0) {
        if (chipwright_device.pcie_active)
            toolLog().error("unable to send BDADDR: %zd\n", ssize_t(r));
        else
            toolLog().error("Unable to send BDADDR: %zd", ssize_t(r));
        return -1;
    }
    return bcm_wait_command_complete(0xFC01);
}

int setBaudRate(const char* text) {
    if (chipwright_device.pcie_active) return 0;
    uint32_t rate = 0;
    if (!baud_rate_value(text, &rate)) return -1;
    const uint8_t packet[10] = {0x01, 0x18, 0xFC, 0x06, 0, 0, uint8_t(rate), uint8_t(rate >> 8), uint8_t(rate >> 16),
                                uint8_t(rate >> 24)};
    if (sendPacket(packet, sizeof packet) != 0) return -1;
    if (int r = bcm_wait_command_complete(0xFC18)) return r;
    chipwright_device.set_speed(chipwright_device.handle, rate);
    return 0;
}

int setSleepMode(const char* text) {
    std::vector<std::string> items;
    std::string s = text;
    size_t start = 0;
    while (true) {
        size_t comma = s.find(',', start);
        items.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (items.size() > 24 || items.size() < 10) {
        std::printf("Sleep mode requires less than 24 parameters\n");
        return -1;
    }
    uint8_t packet[16] = {0x01, 0x27, 0xFC, 0x0C};
    for (size_t i = 0; i < 12 && i < items.size(); ++i) packet[4 + i] = uint8_t(std::strtoul(items[i].c_str(), nullptr, 0));
    if (int r = sendPacket(packet, sizeof packet); r != 0) {
        if (chipwright_device.pcie_active)
            toolLog().error("Unable to send sleep enable command\n");
        else
            toolLog().error("Unable to send command: %zd", ssize_t(r));
        return -1;
    }
    return bcm_wait_command_complete(0xFC27);
}

int sendAndWait(uint16_t opcode, std::initializer_list<uint8_t> params) {
    uint8_t response[255];
    uint64_t n = 0;
    std::vector<uint8_t> p(params);
    return hci_send_and_wait(opcode, p.data(), p.size(), response, &n, 0x0E) == kResultNoAnswer ? kResultNoAnswer : 0;
}

int routeSco(bool pcm) {
    if (int r = sendAndWait(0xFC61, {0x01, 0x09, 0x09, uint8_t(pcm ? 0x08 : 0x09), 0x09})) return r;
    return sendAndWait(0xFC1C, {uint8_t(pcm ? 0x00 : 0x01), 0x00, 0x01, 0x00, 0x00});
}

int i2sGpio() {
    for (uint8_t line : {0x03, 0x04, 0x07})
        if (int r = sendAndWait(0xFC19, {line, 0x09, 0x00})) return r;
    return 0;
}

int writeRam(const char* text) {
    const char* eq = std::strchr(text, '=');
    if (!eq) return -1;
    // Read signed: only an address past 32 bits is refused; a negative one
    // goes as its low 32 bits.
    const long long address = std::strtoll(text, nullptr, 0);
    if (address > 0xFFFFFFFFLL) return -1;
    std::vector<uint8_t> p = {uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16), uint8_t(address >> 24)};
    const char* at = eq + 1;
    while (p.size() < 255) {
        const char* comma = std::strchr(at, ',');
        p.push_back(uint8_t(std::strtoul(at, nullptr, 0)));
        if (!comma) break;
        at = comma + 1;
    }
    uint8_t response[255];
    uint64_t n = 0;
    return hci_send_and_wait(0xFC4C, p.data(), p.size(), response, &n, 0x0E) == kResultNoAnswer ? kResultNoAnswer : 0;
}

int rssiSweep(const char* text) {
    std::vector<std::string> items;
    std::string s = text;
    size_t start = 0;
    while (true) {
        size_t sep = s.find(", ", start);
        items.push_back(s.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
        if (sep == std::string::npos) break;
        start = sep + 2;
    }
    if (items.size() >= 5) {
        std::printf("RSSI Sweep requires 4 arguments -- iterations, F_start F_stop Gain\n");
        return -1;
    }
    long v[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < items.size(); ++i) {
        v[i] = std::strtol(items[i].c_str(), nullptr, 10);
        if (v[i] < 0 || v[i] > 65535) {
            std::printf("Parameter out of range\n");
            return -1;
        }
    }
    std::fprintf(stderr, "RSSI Sweep Results:\n# Iteration: %d\nStart Frequency: %d MHz \nStop Frequency: %d MHz \nGain: %d\n",
                 int(v[0]), int(v[1]), int(v[2]), int(v[3]));
    const uint8_t p[10] = {0x01, uint8_t(v[0]), uint8_t(v[0] >> 8), 0, 0, uint8_t(v[1]), uint8_t(v[1] >> 8),
                           uint8_t(v[2]), uint8_t(v[2] >> 8), uint8_t(v[3])};
    uint8_t response[255] = {};
    uint64_t n = 0;
    if (int r = hci_send_and_wait(0xFCFF, p, sizeof p, response, &n, 0x0E)) return r == kResultNoAnswer ? r : -1;
    if (response[3] != 0) {
        toolLog().error("RSSI Sweep failed! Error code %02X", response[3]);
        std::printf("RSSI Sweep failed! Error code %02X", response[3]);
        return -1;
    }
    // One level per frequency, from parameter byte 7 on, within what arrived.
    for (long f = v[1]; f <= v[2] && uint64_t(7 + (f - v[1])) < n; ++f)
        std::fprintf(stderr, "%d MHz: %d dBm \n", int(f), int(response[7 + (f - v[1])]) - 256);
    std::fputc('\n', stderr);
    return 0;
}

int readPower(char** output) {
    const uint8_t p[2] = {0xF0, 0x03};
    uint8_t response[255] = {};
    uint64_t n = 0;
    if (int r = hci_vendor_send_and_wait(p, sizeof p, response, &n)) return r == kResultNoAnswer ? r : -1;
    if (n != 15 || response[0] != 0xF0 || response[1] != 0x00 || response[2] != 0x03) return -1;
    const uint32_t power =
        (uint32_t(response[3]) | uint32_t(response[4]) << 8 | uint32_t(response[5]) << 16 | uint32_t(response[6]) << 24) * 10;
    toolLog().info("power=%u", power);
    if (output) {
        char text[64];
        std::snprintf(text, sizeof text, "power=%u", power);
        std::free(*output);
        *output = ::strdup(text);
    }
    return 0;
}

int manufacturerTest(const char* text) {
    const int32_t vendor = wifi_module_vendor();
    if (vendor == 0) return 0;
    return vendor == int32_t(std::strtol(text, nullptr, 10)) ? 1 : 0;
}

int rawSequence() {
    static const uint8_t kBytes[5] = {0x07, 0xF0, 0x01, 0x07, 0x00};
    // A record that was never opened has no operations to write with.
    if (!chipwright_device.is_open) {
        std::fputs("Device not open yet, use 'device' to open it.\n", stderr);
        return -1;
    }
    chipwright_device.write_bytes(chipwright_device.handle, kBytes, sizeof kBytes);
    ::usleep(800000);
    chipwright_device.flush(chipwright_device.handle);
    return 0;
}

void help(const char* name) {
    std::fprintf(stderr, "%s - Broadcom Specific Commands\n", name);
    static const char* const kLines[] = {
        "-w    - Download HCD configuration file /path/to/hcd/file.hcd\n",
        "-W    - Download default HCD \n",
        "-v    - prints the default hcd file loaded \n",
        "-a    - Set BDADDR - 00:00:00:00:00:00\n",
        "-A    - Set BDADDR using devicetree\n",
        "-b    - Set the baud rate - Baud Rate\n",
        "-B    - Set the baud rate using a predefined value\n",
        "-P    - Configure I2S PCM and GPIO pins (inactive function/mode)\n",
        "-g    - Setup the I2S GPIO lines\n",
        "-p    - Routes sco over PCM\n",
        "-t    - Routes sco over Transport (HCI)\n",
        "-n    - Set the local name - Local Name\n",
        "-N    - Set the local name to equal the host name\n",
        "-s    - Set the sleep mode - Sleep Mode, (0x09 = H5)\n",
        "                             Idle Threshold Host, (Not applicable to \n",
        "                             Idle Threshold HC,\n",
        "                             BT WAKE Active Mode,\n",
        "                             Host WAKE Active Mode,\n",
        "                             Allow Host Sleep During SCO,\n",
        "                             Combine Sleep Mode and LPM,\n",
        "                             Enable Tristate Control of UART TX Line,\n",
        "                             Active Connection Handling On Suspend,\n",
        "                             Resume Timeout,\n",
        "                             Enable Break to Host,\n",
        "                             Pulsed Host Wake,\n",
        "-m\t\t- Checks manufacturer\n",
        "-R\t\t- Run RSSI sweep (MFG FW required)\n",
        "-r\t\t-  Writes to RAM",
        "-x\t\t- Load regulatory power table",
    };
    for (const char* l : kLines) std::fputs(l, stderr);
    std::fputc('\n', stderr);
}

} // namespace

int chipwright_command_bcm(int argc, char** argv, char** output) {
    reset_option_parser();
    int c;
    while ((c = chipwright_getopt(argc, argv, "hw:Aa:Nn:Bb:s:ptgm:PeWvr:lQR:x")) != -1) {
        switch (c) {
        case 'h': help(argv[0]); return 0;
        case 'w': return bcm_load_hcd_file(optarg);
        case 'W': return defaultPatch();
        case 'v': return printFirmwareInfo();
        case 'x': return bcm_send_regulatory_table();
        case 'a': return setAddress(optarg);
        case 'A': return setAddress(nullptr);
        case 'b': return setBaudRate(optarg);
        case 'B': return setBaudRate(nullptr);
        case 'n': return send_local_name(optarg);
        case 'N': return send_local_name(nullptr);
        case 's': return setSleepMode(optarg);
        case 'p': return routeSco(true);
        case 't': return routeSco(false);
        case 'g': return i2sGpio();
        case 'P': return sendAndWait(0xFFAA, {0, 0, 0, 0, 0});
        case 'r': return writeRam(optarg);
        case 'Q': return bcm_load_calibration();
        case 'm': return manufacturerTest(optarg);
        case 'e': return readPower(output);
        case 'l': return rawSequence();
        case 'R': return rssiSweep(optarg);
        default: std::fprintf(stderr, "Invalid option '%c'\n", optopt ? optopt : c); break;
        }
    }
    return 0;
}

} // namespace chipwright
