// What the gateway makes of a hands-free unit's AT arguments: the phone-
// access commands (AT+CSCS and the phone-book commands, with their forms
// and quoted parameters), the AT+CHLD value as the stack passes it, dial
// strings, and names converted to the character set the unit chose.
// Input: records of one operation byte, one form or kind byte, a length n
// and n argument bytes. Operations: 0 a phone-access command (the first
// argument byte picks the command, the rest are parameters split at ','),
// 1 AT+CHLD with the argument's first four bytes as its value, 2 a dial
// string, 3 a memory-dial location, 4 a name conversion.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bluetooth/server/audio/handsfree/fuzz/handsfree_fuzz_support.h"
#include "bluetooth/server/audio/handsfree/handsfree_audio_gateway.h"
#include "bluetooth/server/audio/handsfree/handsfree_phone_access.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"

namespace {

constexpr uint16_t kHandle = 1;
const char* const kCommands[] = {"+CSCS", "+CPBS", "+CPBR", "+CPBF", "+CPBW", "+CNUM", ""};
constexpr uint32_t kKinds[] = {kelp::kCharsetIRA, kelp::kCharsetGSM,  kelp::kCharsetASCII, kelp::kCharset8859,
                               kelp::kCharsetUCS2, kelp::kCharsetUTF8, 0, 64};

std::vector<std::string> splitParameters(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelp::HandsfreeAudioGateway& g = kelp::fuzzing::fuzzGateway();
    kelp::Device* unit = kelp::DeviceManager::instance()->getDevice(kelp::BdAddr{0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x51}, true);
    g.trackDevice(unit, kHandle);
    while (size >= 3) {
        const uint8_t op = data[0];
        const uint8_t form = data[1];
        const size_t n = data[2] <= size - 3 ? data[2] : size - 3;
        const std::string argument(reinterpret_cast<const char*>(data + 3), n);
        data += 3 + n;
        size -= 3 + n;
        switch (op % 5) {
        case 0: {
            const std::string name = argument.empty() ? std::string() : kCommands[uint8_t(argument[0]) % 7];
            const std::vector<std::string> parameters =
                argument.size() > 1 ? splitParameters(argument.substr(1)) : std::vector<std::string>();
            kelp::PhoneAccessCommand* command = kelp::PhoneAccessCommand::create(unit, name, form % 4, parameters);
            kelp::PhonebookAccessSession session;
            if (command != nullptr) command->execute(session, unit);
            const std::string text = kelp::PhoneAccessCommand::responseText(unit, command);
            kelp::PhoneAccessCommand::destroy(command);
            if (text.size() < 4 || text.compare(text.size() - 2, 2, "\r\n") != 0) __builtin_trap();
            break;
        }
        case 1: {
            uint32_t value = 0;
            for (size_t i = 0; i < argument.size() && i < 4; ++i) value |= uint32_t(uint8_t(argument[i])) << (8 * i);
            (void)g.handleCallHold(kHandle, value);
            break;
        }
        case 2: {
            kelp::HandsfreeStackEvent e;
            e.kind = ZB_HFAG_EVENT_DIAL;
            e.handle = kHandle;
            e.text = argument;
            (void)g.handleDialingEvent(e);
            break;
        }
        case 3: {
            kelp::HandsfreeStackEvent e;
            e.kind = ZB_HFAG_EVENT_DIAL_MEMORY;
            e.handle = kHandle;
            e.first = argument.size() >= 2 ? uint32_t(uint8_t(argument[0])) | uint32_t(uint8_t(argument[1])) << 8 : 0;
            (void)g.handleDialingEvent(e);
            break;
        }
        default:
            (void)kelp::HandsfreeAudioGateway::convertName(argument, kKinds[form % 8], (form & 0x80) != 0);
            (void)g.convertNameForDevice(argument, unit);
            break;
        }
    }
    kelp::ClearSelectedCharacterSet(unit);
    g.removeDevice(unit, kHandle);
    return 0;
}
