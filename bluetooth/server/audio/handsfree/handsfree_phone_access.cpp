#include "bluetooth/server/audio/handsfree/handsfree_phone_access.h"

#include <cstdint>
#include <map>
#include <mutex>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/system_monitor.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/services/service.h"
#include "bluetooth/stack/profiles/at/at.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Handsfree");

struct CharsetName {
    const char* name;
    uint32_t kind;
};
constexpr CharsetName kCharsets[] = {
    {"IRA", kCharsetIRA}, {"GSM", kCharsetGSM}, {"8859-1", kCharset8859}, {"UCS2", kCharsetUCS2}, {"UTF-8", kCharsetUTF8},
};

// Selections by address: a Device object may be replaced while its unit
// stays connected.
std::mutex gCharsetLock;
std::map<std::array<uint8_t, 6>, uint32_t> gCharsets;

std::mutex gSourceLock;
MemoryDialBook::RecordSource gSource;

std::string unquoted(const std::string& text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

// The maker's voice-assistant commands.
constexpr const char* kVesperStateCommand = "+KELVOXA";
constexpr const char* kEyesFreeCommand = "+ZQVEFM";
constexpr const char* kAudioStateCommand = "+ZQVNRSTAT";

// A whole unsigned decimal of 32 bits.
bool decimalValue(const std::string& text, uint32_t* value) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > UINT32_MAX) return false;
    *value = uint32_t(v);
    return true;
}

} // namespace

uint32_t SelectedCharacterSet(Device* device) {
    if (device == nullptr) return kCharsetASCII;
    std::lock_guard<std::mutex> guard(gCharsetLock);
    auto it = gCharsets.find(device->getAddress());
    return it == gCharsets.end() ? kCharsetASCII : it->second;
}

void SetSelectedCharacterSet(Device* device, uint32_t kind) {
    if (device == nullptr) return;
    std::lock_guard<std::mutex> guard(gCharsetLock);
    gCharsets[device->getAddress()] = kind;
}

void ClearSelectedCharacterSet(Device* device) {
    if (device == nullptr) return;
    std::lock_guard<std::mutex> guard(gCharsetLock);
    gCharsets.erase(device->getAddress());
}

PhoneAccessCommand* PhoneAccessCommand::create(Device* device, const std::string& name, uint32_t form,
                                               const std::vector<std::string>& parameters) {
    if (device == nullptr || name.empty()) return nullptr;
    return new PhoneAccessCommand(name, form, parameters);
}

void PhoneAccessCommand::execute(PhonebookAccessSession&, Device* device) {
    // The manager is made on first need only: it starts watching the voice
    // assistant's settings.
    if (name_ == kVesperStateCommand || name_ == kEyesFreeCommand || name_ == kAudioStateCommand) {
        executeVesper(*VesperInfoManager::instance(), device);
        return;
    }
    if (name_ == "+CSCS") {
        executeCharacterSet(device);
        return;
    }
    // Phone-book storage, reading and finding are not served to units.
    kLog.notice("Phone access command %{public}s is not supported", name_);
    response_ = "\r\nERROR\r\n";
}

void PhoneAccessCommand::executeCharacterSet(Device* device) {
    switch (form_) {
    case ZB_AT_FORM_TEST:
        response_ = "\r\n+CSCS: (\"IRA\",\"GSM\",\"8859-1\",\"UCS2\",\"UTF-8\")\r\n\r\nOK\r\n";
        return;
    case ZB_AT_FORM_READ: {
        uint32_t kind = SelectedCharacterSet(device);
        const char* current = "IRA";
        for (const CharsetName& c : kCharsets)
            if (c.kind == kind) current = c.name;
        response_ = std::string("\r\n+CSCS: \"") + current + "\"\r\n\r\nOK\r\n";
        return;
    }
    default:
        break;
    }
    const std::string wanted = parameters_.empty() ? std::string() : unquoted(parameters_[0]);
    for (const CharsetName& c : kCharsets) {
        if (wanted != c.name) continue;
        SetSelectedCharacterSet(device, c.kind);
        kLog.notice("Character set of device %{private}s is now %{public}s", DescribeDevice(device), c.name);
        response_ = "\r\nOK\r\n";
        return;
    }
    kLog.error("Unknown character set \"%{public}s\" asked for", wanted);
    response_ = "\r\nERROR\r\n";
}

bool PhoneAccessCommand::executeVesper(VesperInfoManager& manager, Device* device) {
    if (name_ == kVesperStateCommand) {
        const uint32_t state = manager.registerDevice(device);
        response_ = state == 0 ? std::string("\r\nERROR\r\n")
                               : std::string("\r\n") + kVesperStateCommand + ":" + std::to_string(state) +
                                     "\r\n\r\nOK\r\n";
        return true;
    }
    void (VesperInfoManager::*store)(Device*, uint32_t) = nullptr;
    if (name_ == kEyesFreeCommand) store = &VesperInfoManager::setEyesFreeMode;
    else if (name_ == kAudioStateCommand) store = &VesperInfoManager::setAudioState;
    else return false;
    uint32_t value = 0;
    if (form_ != ZB_AT_FORM_SET || parameters_.size() != 1 || !decimalValue(parameters_[0], &value)) {
        response_ = "\r\nERROR\r\n";
        return true;
    }
    (manager.*store)(device, value);
    response_ = "\r\nOK\r\n";
    return true;
}

std::string PhoneAccessCommand::responseText(Device* device, const PhoneAccessCommand* command) {
    if (device == nullptr || command == nullptr) return "\r\nERROR\r\n";
    return command->response_;
}

MemoryDialBook::MemoryDialBook(Device* device) {
    bool enabled = device != nullptr && device->isPhonebookSyncEnabled();
    bool overrideOn = false;
    if (DebugSettings::instance()->getBool("PBAP", "PhonebookSyncEnabled", &overrideOn)) {
        kLog.notice("Overriding fPhonebookSyncEnabled to be %s", overrideOn ? "true" : "false");
        enabled = overrideOn;
    }
    usable_ = enabled;
}

void MemoryDialBook::setRecordSource(RecordSource source) {
    std::lock_guard<std::mutex> guard(gSourceLock);
    gSource = std::move(source);
}

std::optional<MemoryDialRecord> MemoryDialBook::entryAt(uint32_t position) const {
    if (!usable_) return std::nullopt;
    RecordSource source;
    {
        std::lock_guard<std::mutex> guard(gSourceLock);
        source = gSource;
    }
    return source ? source(position) : std::nullopt;
}

MemoryDialPhone memoryDialEntryAt(const MemoryDialRecord& record, size_t n) {
    if (n >= record.phones.size()) return {};
    return record.phones[n];
}

} // namespace kelp
