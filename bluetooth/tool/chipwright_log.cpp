#include "bluetooth/tool/chipwright_log.h"

namespace chipwright {

const tessel::log::Logger& toolLog() {
    static const tessel::log::Logger log("com.corvex.bluetooth", "Chipwright");
    return log;
}

const tessel::log::Logger& hciClientLog() {
    static const tessel::log::Logger log("com.corvex.bluetooth", "corvexbt_hci");
    return log;
}

std::string hex_bytes(const uint8_t* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return out;
}

} // namespace chipwright
