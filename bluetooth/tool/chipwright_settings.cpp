#include "bluetooth/tool/chipwright_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bluetooth/tool/chipwright.h"
#include "bluetooth/tool/chipwright_identity.h"
#include "bluetooth/tool/chipwright_log.h"

namespace chipwright {

const char* option_value(const char* text, const char* what) {
    if (!text || text[0] != '$') return text;
    const char* value = std::getenv(text + 1);
    if (!value) {
        std::fprintf(stderr, "%s: environment variable %s is not set\n", what, text + 1);
        return nullptr;
    }
    std::fprintf(stderr, "Overriding %s from environment variable: %s = %s\n", what, text + 1, value);
    return value;
}

bool baud_rate_value(const char* text, uint32_t* rate) {
    if (text) {
        text = option_value(text, "baud rate");
        if (!text) return false;
        *rate = uint32_t(std::strtoul(text, nullptr, 0));
        return true;
    }
    *rate = read_device_tree_baud_rate();
    if (*rate == 0) *rate = 2400000;
    return true;
}

int parse_address_text(const char* text, uint8_t out[6]) {
    if (!text || std::strlen(text) < 17) return -1;
    auto hex = [](char c) -> uint8_t {
        if (c >= '0' && c <= '9') return uint8_t(c - '0');
        if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
        return 0;
    };
    for (int i = 0; i < 6; ++i) out[i] = uint8_t(hex(text[3 * i]) << 4 | hex(text[3 * i + 1]));
    return 0;
}

int send_local_name(const char* text) {
    char name[256] = {};
    if (!text) {
        host_name(name, sizeof name - 1);
        toolLog().info("Using host name: %{public}s", name);
    } else if (text[0] == '$') {
        text = option_value(text, "hostname");
        if (!text) return -1;
        std::snprintf(name, sizeof name, "%s", text);
    } else {
        std::fprintf(stderr, "Using passed hostname: %s\n", text);
        std::snprintf(name, sizeof name, "%s", text);
    }
    if (!name[0]) return -1;
    uint8_t packet[252] = {0x01, 0x13, 0x0C, 0xF8};
    std::memcpy(packet + 4, name, std::min<size_t>(std::strlen(name), 248));
    if (device_write_packet(packet, sizeof packet) == -1) {
        toolLog().error("Unable to send local name: %d", -1);
        return -1;
    }
    return qmx_wait_command_complete(0x0C13);
}

} // namespace chipwright
