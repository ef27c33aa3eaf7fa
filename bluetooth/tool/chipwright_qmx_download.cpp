#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "bluetooth/tool/chipwright.h"
#include "bluetooth/tool/chipwright_catalog.h"
#include "bluetooth/tool/chipwright_identity.h"
#include "bluetooth/tool/chipwright_log.h"
#include "bluetooth/tool/chipwright_qmx.h"
#include "bluetooth/tool/chipwright_regulatory.h"
#include "bluetooth/tool/hcd_reader.h"

namespace chipwright {

namespace {

// The HCD file qmx_load_hcd_file has open.
FILE* g_hcdFile = nullptr;

uint16_t opcodeOf(const uint8_t* packet) { return uint16_t(packet[1] | packet[2] << 8); }

// Reads up to `count` bytes of the catalogue image: the number placed.
long readImage(uint8_t* out, size_t count) {
    size_t got = 0;
    while (got < count) {
        long n = catalog_read_image(out + got, count - got);
        if (n < 0) return got ? long(got) : n;
        if (n == 0) break;
        got += size_t(n);
    }
    return long(got);
}

} // namespace

int qmx_download_hcd(int64_t, QmxPacketReader reader) {
    if (!controller_chip_name()) {
        errno = EBADMSG;
        return -1;
    }
    uint8_t packet[kHcdRecordBuffer];
    for (;;) {
        const int n = reader(packet);
        if (n <= 0) return n;
        if (packet[0] != 0x01) {
            errno = EBADMSG;
            toolLog().error("No HCI command at first byte-0x01, first byte=0x%x", packet[0]);
            return -1;
        }
        if (device_write_packet(packet, size_t(n)) == -1) {
            toolLog().error("FAILED to send Raw Bytes to Device IO");
            return -1;
        }
        const uint16_t opcode = opcodeOf(packet);
        if (opcode == kQmxNoWaitOpcode) {
            ::usleep(3000);
            continue;
        }
        if (int r = qmx_wait_command_complete(opcode)) {
            toolLog().error("Command result code was hosed!");
            return r;
        }
    }
}

int qmx_read_file_packet(uint8_t* buffer) {
    if (!g_hcdFile || !buffer) return 0;
    const size_t header = std::fread(buffer, 1, 4, g_hcdFile);
    if (header < 4) {
        if (std::ferror(g_hcdFile)) {
            std::perror("Error reading command header file");
            return -1;
        }
        return 0;
    }
    const size_t length = buffer[3];
    const size_t got = std::fread(buffer + 4, 1, length, g_hcdFile);
    if (got < length) {
        if (std::ferror(g_hcdFile)) {
            std::perror("Error reading command payload from file");
            return -1;
        }
        // A cut last packet ends the image.
        return 0;
    }
    return int(length + 4);
}

int qmx_read_builtin_packet(uint8_t* buffer) {
    if (!buffer) return 0;
    // The first byte says whether the packet carries its indicator; the
    // header is then read to its own end, so a packet without indicator or
    // parameters never takes the next packet's first byte.
    uint8_t first = 0;
    const long n = readImage(&first, 1);
    if (n == 0) return 0;
    buffer[0] = 0x01;
    size_t held = 1;
    long rest = -1;
    if (n == 1) {
        if (first != 0x01) buffer[held++] = first;
        rest = readImage(buffer + held, 4 - held);
    }
    if (rest != long(4 - held)) {
        // The header bytes that arrived, or the reader's failure.
        const long count = n < 0 ? n : rest < 0 ? rest : 1 + rest;
        if (count >= 0) errno = EBADMSG;
        toolLog().error("Can't read HCI command header 4 bytes, from HCD file!!! result=%zd", ssize_t(count));
        return -1;
    }
    const size_t total = 4 + size_t(buffer[3]);
    const long body = total > 4 ? readImage(buffer + 4, total - 4) : 0;
    if (body != long(total - 4)) {
        if (body >= 0) errno = EBADMSG;
        toolLog().error("Packet read FAILED");
        return -1;
    }
    return int(total);
}

int qmx_log_file_info(const char* path) {
    struct stat st {};
    const int r = ::stat(path, &st);
    toolLog().info("stat_result=%d file path=%{public}s", r, path);
    if (r == 0) {
        char when[32] = {};
        ::ctime_r(&st.st_ctime, when);
        toolLog().info("File last changed:%{public}s File size=%lld Bytes", when, (long long)st.st_size);
    }
    return r;
}

int qmx_load_hcd_file(int64_t handle, const char* path) {
    // The download goes on without the file's facts; opening it decides.
    if (qmx_log_file_info(path) != 0) std::perror("stat ");
    g_hcdFile = std::fopen(path, "rb");
    if (!g_hcdFile) {
        toolLog().error("Unable to load HCD, file path=%{public}s", path);
        std::fprintf(stderr, "Unable to load HCD file %s.\n", path);
        return -1;
    }
    set_loaded_firmware_name(path);
    const int result = qmx_download_hcd(handle, qmx_read_file_packet);
    std::fclose(g_hcdFile);
    g_hcdFile = nullptr;
    return result;
}

int qmx_send_power_table_packets(const uint8_t* table, size_t length) {
    size_t at = 0;
    while (at < length) {
        const uint8_t* packet = table + at;
        if (packet[0] != 0x01) {
            errno = EBADMSG;
            toolLog().error("qmx_download_power_tables: No HCI command at first byte-0x01, first byte=0x%x", packet[0]);
            return kResultBadTablePacket;
        }
        // The table's last packet must end within it: nothing past its
        // length is read or sent.
        if (length - at < 4 || length - at < 4 + size_t(packet[3])) {
            errno = EBADMSG;
            toolLog().error("qmx_download_power_tables: packet at byte %zu runs past the table's %zu bytes", at, length);
            return kResultBadTablePacket;
        }
        const size_t size = 4 + size_t(packet[3]);
        if (device_write_packet(packet, size) == -1) {
            toolLog().error("qmx_download_power_tables: FAILED to send Raw Bytes to Device IO");
            return kResultTableSendFailed;
        }
        const uint16_t opcode = opcodeOf(packet);
        toolLog().info("qmx_download_power_tables: Handle opcode 0x%04x", opcode);
        if (opcode == kQmxNoWaitOpcode) {
            ::usleep(3000);
        } else if (qmx_wait_command_complete(opcode) != 0) {
            toolLog().error("qmx_download_power_tables: Command result code was hosed!");
            return kResultTablePacketRefused;
        } else {
            toolLog().info("qmx_download_power_tables: opcode 0x%04x pass", opcode);
        }
        at += size;
    }
    toolLog().notice("Power tables download Done!");
    return 0;
}

int qmx_download_power_tables() {
    const char* product = product_hash_text();
    const char* chip = controller_chip_name();
    const long registered = product ? regulatory_length(product) : -1;
    std::vector<uint8_t> table(registered > 0 ? size_t(registered) : 0, 0);
    int result = 0;
    const bool haveTable = registered > 0 && regulatory_copy(product, table.data()) == 0;
    const size_t sendLength = std::min(table.size(), kQmxPowerTableLength);
    if (!haveTable) {
        toolLog().error("Failed to find platform specific Regulatory Data");
        result = kResultNoRegulatoryData;
    } else {
        toolLog().info("Regulatory Data: %{public}s", hex_bytes(table.data(), sendLength).c_str());
    }
    chipwright_device.flush(chipwright_device.handle);
    if (haveTable) {
        toolLog().info("Power tables exist for this device");
        if (!chip) {
            errno = EBADMSG;
            result = kResultNoChipName;
        } else {
            result = qmx_send_power_table_packets(table.data(), sendLength);
        }
    }
    if (result != 0) toolLog().error("Power tables download failed!!!");
    // The country code is set whatever became of the table.
    const uint8_t country = 0;
    uint8_t response[256] = {};
    uint64_t n = 0;
    // A controller that does not answer has not set it either.
    if (hci_send_and_wait(0xFD31, &country, 1, response, &n, 0x0E) != 0 || response[3] != 0)
        toolLog().error("Unable to set country code");
    else toolLog().debug("CC0 set successfully");
    return result & 0xFF;
}

} // namespace chipwright
