// `qmx`, the second family's bring-up command: boot and init images, the
// baud rate, address and local name, voice routing, status and versions,
// the random seed, the power table, and two raw capture aids.
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/tool/chipwright.h"
#include "bluetooth/tool/chipwright_catalog.h"
#include "bluetooth/tool/chipwright_identity.h"
#include "bluetooth/tool/chipwright_log.h"
#include "bluetooth/tool/chipwright_options.h"
#include "bluetooth/tool/chipwright_qmx.h"
#include "bluetooth/tool/chipwright_scripts.h"
#include "bluetooth/tool/chipwright_settings.h"
#include "platform/base/paths.h"

namespace chipwright {

int qmx_sw_version_major = 8;
int qmx_sw_version_minor = 32;

namespace {

constexpr size_t kEventBuffer = 258;
constexpr uint16_t kStatusOpcode = 0xFE1F;
constexpr int kFailed = 65535;
constexpr const char* kBootImage = "/etc/chipwright/qmx_boot.hcd";
constexpr const char* kInitImage = "/etc/chipwright/qmx_init.hcd";
constexpr const char* kBinIdFile = "/etc/chipwright/bin_id.qmx";

// Paths of the device under the root.
std::string rooted(const char* path) { return tessel::paths::resolve(path + 1).string(); }

const char* platformName(int platform) {
    switch (platform) {
    case 0: return "FPGA";
    case 1: return "BGA";
    case 2: return "WREN";
    default: return "UNKNOWN";
    }
}

int platformOf(uint8_t revision) { return revision == 0x20 ? 1 : revision == 0x0F ? 2 : 0; }

// Software versions above 1.10 carry a build number before the chip revision.
size_t revisionPosition(int major, int minor) { return (major > 1 || (major == 1 && minor >= 11)) && !(major == 8 && minor == 32) ? 9 : 8; }

bool needDevice() {
    if (chipwright_device.is_open) return true;
    std::fputs("First open the port with device -D command\n", stderr);
    return false;
}

int writePacket(const uint8_t* packet, size_t length) { return device_write_packet(packet, length); }

// Reads events until a Command Complete: false when the controller stops
// answering (the exchange used to wait for ever).
bool readComplete(uint8_t* e, size_t* length) {
    for (;;) {
        std::memset(e, 0, kEventBuffer);
        size_t n = 0;
        if (chipwright_device.get_hci_event(chipwright_device.handle, e, kEventBuffer, &n) != 0) return false;
        if (e[0] == 0x0E) {
            if (length) *length = n;
            return true;
        }
    }
}

// The status answer checked and its software version stored: the chip
// revision's position, or 0 for a wrong answer.
size_t takeStatus(const uint8_t* e) {
    if (e[2] != 1 || e[3] != 0x1F || e[4] != 0xFE || e[5] != 0) {
        errno = EBADMSG;
        toolLog().error("EVNT: Invalid opcode Got:[0x%x 0x%x 0x%x 0x%x 0x%x 0x%x], waiting for [0x%x] !", e[0], e[1],
                        e[2], e[3], e[4], e[5], kStatusOpcode);
        return 0;
    }
    qmx_sw_version_major = e[6];
    qmx_sw_version_minor = e[7];
    const size_t r = revisionPosition(e[6], e[7]);
    if (e[6] == 8 && e[7] == 32)
        toolLog().info("Default QMX BGA SW version: %d.%d, chip revision: %d, chip mode=%d", e[6], e[7], e[8], e[9]);
    else if (r == 9)
        toolLog().info("SW version: %d.%d.%d, chip revision: %d, chip mode=%d", e[6], e[7], e[8], e[9], e[10]);
    else
        toolLog().info("SW version: %d.%d, chip revision: %d, chip mode=%d", e[6], e[7], e[8], e[9]);
    return r;
}

const uint8_t kStatusCommand[4] = {0x01, 0x1F, 0xFE, 0x00};

int setBaudRate(const char* text) {
    uint32_t rate = 0;
    if (!baud_rate_value(text, &rate)) return -1;
    const uint8_t packet[8] = {0x01, 0x36, 0xFF, 0x04, uint8_t(rate), uint8_t(rate >> 8), uint8_t(rate >> 16),
                               uint8_t(rate >> 24)};
    if (int r = writePacket(packet, sizeof packet); r != 0) {
        if (r > 0) errno = EIO;
        return -1;
    }
    if (qmx_wait_command_complete(0xFF36) != 0) return -1;
    chipwright_device.set_speed(chipwright_device.handle, rate);
    return 0;
}

int setAddress(const char* text) {
    uint8_t packet[10] = {0x01, 0x06, 0xFC, 0x06};
    if (text) {
        text = option_value(text, "BDADDR");
        toolLog().error("strlen(bdaddr_s) = %lu", (unsigned long)(text ? std::strlen(text) : 0));
        // Sent as written, the first pair first.
        if (parse_address_text(text, packet + 4) != 0) return -1;
    } else {
        uint8_t tree[6];
        if (read_local_mac_address(tree) != 0) {
            toolLog().error("Failed to retrieve address from devicetree.");
            return -1;
        }
        std::memcpy(packet + 4, tree, 6);
    }
    if (int r = writePacket(packet, sizeof packet); r != 0) {
        toolLog().error("Unable to send BDADDR: %zd", ssize_t(r));
        if (r > 0) errno = EIO;
        return -1;
    }
    return qmx_wait_command_complete(0xFC06);
}

int routeSco(bool pcm) {
    const uint8_t params[5] = {uint8_t(pcm ? 0x00 : 0x01), 0x78, 0xFF, 0x01, 0x01};
    // Its answer is read (and its status not judged): left unread it would
    // pass for the answer to the next command.
    uint8_t response[256];
    uint64_t n = 0;
    hci_send_and_wait(0xFE10, params, sizeof params, response, &n, 0x0E);
    return 0;
}

int randomSeed() {
    uint8_t packet[28] = {0x01, 0x44, 0xFE, 0x18};
    if (RAND_bytes(packet + 4, 24) != 1) return kFailed;
    if (writePacket(packet, sizeof packet) == -1) {
        toolLog().error("FAILED");
        return kFailed;
    }
    return qmx_wait_command_complete(0xFE44) == 0 ? 0 : kFailed;
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

int systemStatus() {
    (void)controller_chip_name();
    uint8_t e[kEventBuffer];
    const uint8_t version[3] = {0xF8, 0xFF, 0x00};
    chipwright_device.send_hci_command(chipwright_device.handle, version, sizeof version);
    uint16_t mac[4] = {};
    if (readComplete(e, nullptr))
        for (int i = 0; i < 4; ++i) mac[i] = uint16_t(e[6 + 2 * i] | e[7 + 2 * i] << 8);
    set_loaded_firmware_name("");
    if (writePacket(kStatusCommand, sizeof kStatusCommand) == -1) {
        toolLog().error("FAILED");
        return kFailed;
    }
    size_t n = 0;
    if (!readComplete(e, &n)) return kFailed;
    std::printf("pktlen %lu\n", (unsigned long)n);
    const size_t r = takeStatus(e);
    if (!r) return kFailed;
    if (e[r] == 0x0F) std::puts("CHIP is: WREN");
    else if (e[r] == 0xFF) std::puts("CHIP is: FPGA");
    else if (e[r] == 0x20) std::puts("CHIP is: BGA");
    std::printf("MAC FW Version:              %d.%d.%d.%d\n", mac[0], mac[1], mac[2], mac[3]);
    std::printf("PHY FW Version:              %d.%d.%d.%d\n", 0, 0, 0, 0);
    std::printf("Chip Revision:               %02x\n", e[r]);
    std::printf("Chip mode:                   %02x\n", e[r + 1]);
    std::printf("ROOT Clock:                  %02x%02x\n", e[r + 3], e[r + 2]);
    std::printf("Slow Clock used:             %02x\n", e[r + 4]);
    std::printf("Process Type:                %02x\n", e[r + 5]);
    std::printf("ODP proccess:                %02x\n", e[r + 6]);
    if (n > 60) {
        std::printf("Deep Sleep Mode:             %02x\n", e[r + 7]);
        std::printf("Whitening Mode:              %02x\n", e[r + 8]);
        std::printf("CDC Mode:                    %02x\n", e[r + 9]);
        std::printf("Hopping Mode:                %02x\n", e[r + 10]);
        std::printf("HCI UART Baud Rate:          %02x%02x%02x%02x\n", e[r + 14], e[r + 13], e[r + 12], e[r + 11]);
        std::printf("Temperature Index:           %02x\n", e[r + 15]);
        std::printf("Detected Temperature:        %02x\n", e[r + 16]);
        std::printf("FREF/TCXO Clock:             %02x%02x\n", e[r + 18], e[r + 17]);
        std::printf("PLL Sharing Running Mode:    %02x\n", e[r + 19]);
        std::printf("RF Type:                     %02x\n", e[r + 20]);
        std::printf("RTL Version:                 %02x%02x\n", e[r + 22], e[r + 21]);
        std::printf("FPGA User Code:              %02x%02x%02x%02x\n", e[r + 26], e[r + 25], e[r + 24], e[r + 23]);
        std::printf("MAC bin id:                  %02x%02x%02x%02x\n", e[r + 30], e[r + 29], e[r + 28], e[r + 27]);
        std::printf("PHY bin id:                  %02x%02x%02x%02x\n", e[r + 34], e[r + 33], e[r + 32], e[r + 31]);
    }
    const uint8_t readAddress[3] = {0x09, 0x10, 0x00};
    chipwright_device.send_hci_command(chipwright_device.handle, readAddress, sizeof readAddress);
    if (!readComplete(e, nullptr)) return kFailed;
    std::printf("Bluetooth Address:           %02x:%02x:%02x:%02x:%02x:%02x\n", e[11], e[10], e[9], e[8], e[7], e[6]);
    return 0;
}

uint32_t cpfBinId() {
    const std::string path = rooted(kBinIdFile);
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        toolLog().error("Unable to open file path=%{public}s", path.c_str());
        return 0;
    }
    char line[32] = {};
    uint32_t id = 0;
    if (std::fgets(line, sizeof line, f)) id = uint32_t(std::strtoul(line, nullptr, 10));
    std::fclose(f);
    toolLog().info("CPF bin id: 0x%08x.\n", id);
    return id;
}

int bootSequence() {
    chipwright_device.flush(chipwright_device.handle);
    ::sleep(2);
    const int platform = qmx_read_platform();
    uint16_t manufacturer = 0;
    hci_read_local_version(&manufacturer, nullptr, nullptr, nullptr, nullptr, 0);
    toolLog().error("manufacturer = %d, qmx_platform=%d", manufacturer, platform);
    const char* name = platformName(platform);
    toolLog().info("QMX %{public}s chip with sw version major=%d, minor=%d.\n", name, qmx_sw_version_major,
                   qmx_sw_version_minor);
    const uint32_t mac = qmx_read_mac_bin_id();
    const uint32_t cpf = cpfBinId();
    if (mac != 0 && mac == cpf) {
        toolLog().info("QMX %{public}s chip BIN_ID=%08x equals CPF bin_id -> Skip the boot.\n", name, mac);
        return 0;
    }
    toolLog().info("QMX %{public}s chip BIN_ID %08x differ from CPF bin_id %08x -> Go boot.\n", name, mac, cpf);
    if (platform != 0 && platform != 1) {
        toolLog().error("No boot script for the platform- qmx_platform=%d\n", platform);
        return 0;
    }
    const std::string image = rooted(kBootImage);
    if (qmx_log_file_info(image.c_str()) == 0 && qmx_load_hcd_file(chipwright_device.handle, image.c_str()) != 0) {
        toolLog().error("BOOT failed!!! for the platform- qmx_platform=%d\n", platform);
        return 0;
    }
    chipwright_execute_line("power off", nullptr);
    ::usleep(50000);
    chipwright_execute_line("power on", nullptr);
    ::usleep(50000);
    chipwright_execute_line("device -D", nullptr);
    if (platform == 0) ::sleep(2);
    chipwright_execute_line("qmx -B", nullptr);
    ::usleep(50000);
    chipwright_execute_line("hci info", nullptr);
    chipwright_execute_line("hci cmd 0xfe1f", nullptr);
    toolLog().info("BOOT Done! for qmx_platform=%d\n", platform);
    return 0;
}

int initSequence() {
    chipwright_device.flush(chipwright_device.handle);
    const int platform = qmx_read_platform();
    toolLog().info("qmx_platform=%d\n", platform);
    if (platform != 0 && platform != 1) {
        toolLog().error("No init script for the platform- qmx_platform=%d\n", platform);
        return 0;
    }
    const std::string image = rooted(kInitImage);
    int result;
    if (qmx_log_file_info(image.c_str()) == 0) {
        toolLog().info("Using non-default init file: %{public}s\n", image.c_str());
        result = qmx_load_hcd_file(chipwright_device.handle, image.c_str());
    } else {
        toolLog().info("Using default init file\n");
        if (const char* file = catalog_firmware_file()) set_loaded_firmware_name(file);
        result = catalog_rewind_image() == 0 ? qmx_download_hcd(chipwright_device.handle, qmx_read_builtin_packet) : -1;
    }
    if (result == 0) toolLog().info("INIT Done! for qmx_platform=%d\n", platform);
    else toolLog().error("INIT failed!!! for the platform- qmx_platform=%d\n", platform);
    return 0;
}

int scoOverHci() {
    // Read BD_ADDR; page and inquiry scan; accept connections from anyone;
    // voice over HCI; the vendor's 0xFE11.
    static const std::vector<std::vector<const char*>> kLines = {
        {"hci", "cmd", "0x1009"},
        {"hci", "cmd", "0xc1a", "0x03"},
        {"hci", "cmd", "0xc05", "0x02", "0x00", "0x03"},
        {"hci", "cmd", "0xfe10", "0x01", "0x78", "0xff", "0x01", "0xff"},
        {"hci", "cmd", "0xfe11"},
    };
    for (const auto& line : kLines) {
        std::vector<char*> argv;
        for (const char* w : line) argv.push_back(const_cast<char*>(w));
        argv.push_back(nullptr);
        chipwright_command_hci(int(line.size()), argv.data(), nullptr);
    }
    setAddress("06:05:04:03:02:01");
    return 0;
}

// The captures read the UART's byte stream; other transports have none, and
// their handle is no descriptor to read.
bool uartStream() {
    if (std::strncmp(chipwright_device.name, "UART", 4) == 0) return true;
    std::fputs("Capture needs the UART device.\n", stderr);
    return false;
}

// One byte within `attempts` tries 1 ms apart.
bool readByte(uint8_t* out, int attempts) {
    for (int i = 0; i < attempts; ++i) {
        if (chipwright_device.data_ready(chipwright_device.handle) && ::read(int(chipwright_device.handle), out, 1) == 1)
            return true;
        ::usleep(1000);
    }
    return false;
}

bool readBytes(uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!readByte(out + i, 29999)) return false;
    return true;
}

FILE* debugFile(const char* name) {
    const auto dir = tessel::paths::resolve("var/tmp");
    if (!tessel::paths::ensureDirectory(dir)) return nullptr;
    return std::fopen((dir / name).c_str(), "w");
}

int captureAcl() {
    if (!uartStream()) return 1;
    chipwright_device.flush(chipwright_device.handle);
    FILE* f = debugFile("acl_data.txt");
    uint8_t first = 0;
    readByte(&first, int(answer_timeout_ms()));
    int result = 0;
    uint8_t header[4];
    if (first != 2) {
        std::fprintf(stderr, "No ACL data, first byte=%d\n", first);
    } else if (readBytes(header, 4)) {
        std::fprintf(stderr, "ACL data header 4 bytes=0x%x, 0x%x, 0x%x, 0x%x\n", header[0], header[1], header[2], header[3]);
        const size_t length = size_t(header[2] | header[3] << 8);
        std::fprintf(stderr, "ACL data length=%zu\n", length);
        // At most what the help promises.
        if (length > 256) {
            std::fprintf(stderr, "ACL data length %zu is over 256 bytes.\n", length);
            result = 1;
        }
        for (size_t i = 0; i < length && result == 0; ++i) {
            uint8_t b;
            if (!readByte(&b, 29999)) break;
            std::fprintf(stderr, "Data %zu = 0x%x\n", i, b);
            if (f) std::fprintf(f, "%d", b);
        }
    }
    if (f) std::fclose(f);
    return result;
}

int captureSco() {
    if (!uartStream()) return 1;
    chipwright_device.flush(chipwright_device.handle);
    FILE* f = debugFile("sco_data.txt");
    int result = 0;
    uint8_t type = 0;
    while (!readByte(&type, 1)) {
    }
    for (int count = 1;; ++count) {
        std::fprintf(stderr, "header=0x%x\n", type);
        uint8_t header[3], payload[256];
        if (type == 3) {
            if (!readBytes(header, 3) || !readBytes(payload, header[2])) {
                result = 1;
                break;
            }
            std::fprintf(stderr, "count = %d, length=%d\n", count, header[2]);
            if (f) std::fwrite(payload, 1, header[2], f);
        } else if (type == 4) {
            if (!readBytes(header, 2) || !readBytes(payload, header[1])) {
                result = 1;
                break;
            }
            std::fprintf(stderr, "Event opcode=0x%x, length=%d\n", header[0], header[1]);
            for (int i = 0; i < header[1]; ++i) std::fprintf(stderr, "R: 0x%02x\n", payload[i]);
        } else {
            std::fprintf(stderr, "No H4 data, first byte=%d, finish reading\n", type);
            break;
        }
        if (!readByte(&type, 29999)) {
            result = 1;
            break;
        }
    }
    if (f) std::fclose(f);
    return result;
}

void help(const char* command) {
    std::fprintf(stderr, "%s - QMX Specific Commands\n", command);
    static const char* const kLines[] = {
        "-V    - Print QMX version information\n",
        "-W    - Download QMX init script internally or from /etc/chipwright/\n",
        "-w    - Download HCD file from /path/to/hcd/file.hcd\n",
        "-b    - Set the baud rate - Baud Rate (UART only)\n",
        "-B    - Set the baud rate using a predefined value (UART only)\n",
        "-a    - Set BDADDR - 00:00:00:00:00:00\n",
        "-A    - Set BDADDR using devicetree\n",
        "-n    - Set the local name - Local Name\n",
        "-p    - Routes sco over PCM\n",
        "-t    - Routes sco over Transport (HCI)\n",
        "-c    - Get ACL data, up to 256 bytes\n",
        "-s    - Get SCO data to file\n",
        "-S    - Set device for SCO over HCI, Set Event filter to accept any connection and change the bT address to "
        "123456\n",
        "-o    - For QMX options: \n\t addr1- to change BT address to 123456, \n\t hcivoice- for voice over HCI (UART), "
        "\n\t pcmvoice- for voice over PCM include Wren L codec configuration script\n",
        "-O    - Sleep delay after \"power on\", adapted to different QMX chipsets (BGA, FPGA, etc...)\n",
        "-F    - Download FW RAM image HCD file from /etc/chipwright/\n",
        "-U    - Get System Status \n",
        "-R    - Set Rand Seed \n",
        "-Q    - Download MSF from ioreg\n",
        "-q    - Download MSF from /path/to/msf/msf.bin\n",
        "-K    - Download power regulatory HCD file internally\n",
        "\n",
    };
    for (const char* l : kLines) std::fputs(l, stderr);
}

} // namespace

int qmx_read_platform() {
    if (writePacket(kStatusCommand, sizeof kStatusCommand) == -1) {
        toolLog().error("FAILED");
        return 255;
    }
    uint8_t e[kEventBuffer];
    if (!readComplete(e, nullptr)) return 255;
    const size_t r = takeStatus(e);
    return r ? platformOf(e[r]) : 255;
}

uint32_t qmx_read_mac_bin_id() {
    const uint8_t command[3] = {0x1F, 0xFE, 0x00};
    chipwright_device.send_hci_command(chipwright_device.handle, command, sizeof command);
    uint8_t e[kEventBuffer];
    size_t n = 0;
    if (!readComplete(e, &n) || n < 61) return 0;
    const uint32_t id = le32(e + 36);
    toolLog().info("MAC bin id: 0x%08x.\n", id);
    return id;
}

int chipwright_command_qmx(int argc, char** argv, char**) {
    reset_option_parser();
    const bool kernel = transport_id() == kTransportKernelHci;
    int c;
    // -n takes its name, as its help and -N's counterpart in bcm say.
    while ((c = chipwright_getopt(argc, argv, "rhAa:Nn:Bb:FptWcsSo:OURVQKw:q:")) != -1) {
        switch (c) {
        case 'V':
            std::printf(kernel ? "Using QMX Chipset changes (QMX_BT_SW_%d_%04d_%04d, transport CorvexBTHci)\n\n"
                               : "Using QMX Chipset changes (QMX_BT_SW_%d_%04d_%04d)\n\n",
                        9, 27, 25);
            return 0;
        case 'h': help(argv[0]); return 0;
        case 'o': return 0;
        case 'r': return run_builtin_script(1);
        case 'w': return qmx_load_hcd_file(chipwright_device.handle, optarg);
        case 'Q':
        case 'q': {
            const char* chip = controller_chip_name();
            std::fprintf(stderr, "No MSF supported for chip %s\n", chip ? chip : "UNKNOWN");
            return 0;
        }
        default: break;
        }
        const bool sends = !((c == 'b' || c == 'B') && kernel);
        if (std::strchr("FWOURSptcsKaAnNbB", c) && sends && !needDevice()) return 1;
        switch (c) {
        case 'W': return initSequence();
        case 'F': return bootSequence();
        case 'b': return kernel ? 0 : setBaudRate(optarg);
        case 'B': return kernel ? 0 : setBaudRate(nullptr);
        case 'a': return setAddress(optarg);
        case 'A': return setAddress(nullptr);
        case 'n': return send_local_name(optarg);
        case 'N': return send_local_name(nullptr);
        case 'p': return routeSco(true);
        case 't': return routeSco(false);
        case 'c': return captureAcl();
        case 's': return captureSco();
        case 'S': return scoOverHci();
        case 'O': {
            const char* chip = controller_chip_name();
            ::usleep(chip && std::strcmp(chip, "QMXFPGA") == 0 ? 2000000 : 50000);
            return 0;
        }
        case 'U': return systemStatus();
        case 'R': return randomSeed();
        case 'K': return qmx_download_power_tables();
        default: std::fprintf(stderr, "Invalid option '%c'\n", optopt ? optopt : c); break;
        }
    }
    return 0;
}

} // namespace chipwright
