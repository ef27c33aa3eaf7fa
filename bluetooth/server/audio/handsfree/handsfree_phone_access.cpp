#include "bluetooth/server/audio/handsfree/handsfree_phone_access.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>

#include "bluetooth/server/audio/handsfree/handsfree_audio_gateway.h"
#include "bluetooth/server/core/system_monitor.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/services/phonebook/phonebook_sync.h"
#include "bluetooth/server/services/service.h"
#include "bluetooth/stack/profiles/at/at.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Handsfree");

// A registered device hears of the voice assistant's changes through the
// gateway; the core's manager of those states sits below it.
void installVesperStatusSender() {
    static std::once_flag once;
    std::call_once(once, [] {
        SetVesperStatusSender([](Device* device, const std::string& text) {
            HandsfreeAudioGateway::instance()->sendVesperStatus(device, text);
        });
    });
}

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

std::mutex gBookLock;
PhoneBookSource gBook;

// The phone books a unit may select, in the order AT+CPBS=? lists them.
constexpr const char* kStorages[] = {"ME", "DC", "MC", "RC"};
constexpr const char* kDefaultStorage = "ME";
// The longest number and text AT+CPBR=? announces.
constexpr int kNumberLength = 40;
constexpr int kTextLength = 64;


// UTF-8 to the UTF-16 code units of UCS2's hexadecimal form; a broken
// sequence becomes U+FFFD.
std::string ucs2Hex(const std::string& text) {
    std::string out;
    auto put = [&](uint32_t unit) {
        char b[5];
        std::snprintf(b, sizeof b, "%04X", unsigned(unit));
        out += b;
    };
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0xFFFD;
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > text.size()) {
            n = 1;
        } else {
            cp = n == 1 ? c : c & (0x7F >> n);
            for (size_t k = 1; k < n; ++k) {
                const auto cc = static_cast<unsigned char>(text[i + k]);
                if ((cc >> 6) != 2) {
                    cp = 0xFFFD;
                    n = k;
                    break;
                }
                cp = cp << 6 | (cc & 0x3F);
            }
        }
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 | cp >> 10);
            put(0xDC00 | (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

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

void PhoneAccessCommand::setPhoneBookSource(PhoneBookSource source) {
    std::lock_guard<std::mutex> guard(gBookLock);
    gBook = std::move(source);
}

void PhoneAccessCommand::execute(PhonebookAccessSession& session, Device* device) {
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
    const bool book = name_ == "+CPBS" || name_ == "+CPBR" || name_ == "+CPBF";
    if (!book) {
        kLog.notice("Phone access command %{public}s is not supported", name_);
        response_ = "\r\nERROR\r\n";
        return;
    }
    // A unit that reads the phone book can take it: the user may be offered
    // the synchronisation.
    if (device != nullptr && !device->supportsPhonebookSync()) device->setSupportsPhonebookSync();
    PhoneBookSource source;
    {
        std::lock_guard<std::mutex> guard(gBookLock);
        source = gBook;
    }
    if (!source.size || !source.read || !PhonebookSyncAllowed(device)) {
        kLog.notice("Phone access command %{public}s refused: phone-book synchronisation is off for device %{private}s",
                    name_, DescribeDevice(device));
        response_ = "\r\nERROR\r\n";
        return;
    }
    if (session.storage.empty()) session.storage = kDefaultStorage;
    if (name_ == "+CPBS") executeStorage(session, device, source);
    else if (name_ == "+CPBR") executeRead(session, device, source);
    else executeFind(session, device, source);
}

void PhoneAccessCommand::executeStorage(PhonebookAccessSession& session, Device* device, const PhoneBookSource& source) {
    if (form_ == ZB_AT_FORM_TEST) {
        response_ = "\r\n+CPBS: (\"ME\",\"DC\",\"MC\",\"RC\")\r\n\r\nOK\r\n";
        return;
    }
    if (form_ == ZB_AT_FORM_READ) {
        const int32_t size = source.size(device, session.storage);
        if (size < 0) {
            response_ = "\r\nERROR\r\n";
            return;
        }
        response_ = "\r\n+CPBS: \"" + session.storage + "\"," + std::to_string(size) + "," + std::to_string(size) +
                    "\r\n\r\nOK\r\n";
        return;
    }
    const std::string wanted = parameters_.empty() ? std::string() : unquoted(parameters_[0]);
    for (const char* storage : kStorages) {
        if (wanted != storage) continue;
        if (source.size(device, wanted) < 0) break; // the call lists only with recents on
        session.storage = wanted;
        session.readerOpen = false;
        response_ = "\r\nOK\r\n";
        return;
    }
    kLog.error("Phone book \"%{public}s\" cannot be selected", wanted);
    response_ = "\r\nERROR\r\n";
}

void PhoneAccessCommand::executeRead(PhonebookAccessSession& session, Device* device, const PhoneBookSource& source) {
    const int32_t size = source.size(device, session.storage);
    if (size < 0) {
        response_ = "\r\nERROR\r\n";
        return;
    }
    if (form_ == ZB_AT_FORM_TEST) {
        response_ = "\r\n+CPBR: (1-" + std::to_string(std::max<int32_t>(size, 1)) + ")," +
                    std::to_string(kNumberLength) + "," + std::to_string(kTextLength) + "\r\n\r\nOK\r\n";
        return;
    }
    uint32_t first = 0, last = 0;
    auto number = [](const std::string& text, uint32_t* out) {
        if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
        *out = uint32_t(std::stoul(text));
        return true;
    };
    if (form_ != ZB_AT_FORM_SET || parameters_.empty() || parameters_.size() > 2 || !number(parameters_[0], &first) ||
        (parameters_.size() == 2 && !number(parameters_[1], &last))) {
        response_ = "\r\nERROR\r\n";
        return;
    }
    if (parameters_.size() == 1) last = first;
    // 27.007: an index outside the book is an invalid index.
    if (first == 0 || last < first || first > uint32_t(size)) {
        response_ = "\r\n+CME ERROR: 21\r\n";
        return;
    }
    last = std::min<uint32_t>(last, uint32_t(size));
    session.readerOpen = true;
    std::string lines;
    for (const PhoneBookEntry& entry : source.read(device, session.storage, first, last))
        lines += entryLine(device, entry);
    session.readerOpen = false;
    response_ = lines + "\r\nOK\r\n";
}

void PhoneAccessCommand::executeFind(PhonebookAccessSession& session, Device* device, const PhoneBookSource& source) {
    if (form_ == ZB_AT_FORM_TEST) {
        response_ = "\r\n+CPBF: " + std::to_string(kNumberLength) + "," + std::to_string(kTextLength) +
                    "\r\n\r\nOK\r\n";
        return;
    }
    // Names are found among the contacts only.
    if (form_ != ZB_AT_FORM_SET || parameters_.size() != 1 || session.storage != kDefaultStorage || !source.find) {
        response_ = "\r\nERROR\r\n";
        return;
    }
    std::string lines;
    for (const PhoneBookEntry& entry : source.find(device, unquoted(parameters_[0]))) lines += entryLine(device, entry);
    response_ = lines + "\r\nOK\r\n";
}

std::string PhoneAccessCommand::entryLine(Device* device, const PhoneBookEntry& entry) const {
    std::string number = entry.number.substr(0, kNumberLength);
    std::string name = entry.name.substr(0, kTextLength);
    // Quotes cannot be carried inside a quoted field.
    std::erase(number, '"');
    std::erase(name, '"');
    if (SelectedCharacterSet(device) == kCharsetUCS2) name = ucs2Hex(name);
    const char* prefix = name_ == "+CPBF" ? "+CPBF: " : "+CPBR: ";
    return std::string("\r\n") + prefix + std::to_string(entry.index) + ",\"" + number + "\"," +
           (number.rfind('+', 0) == 0 ? "145" : "129") + ",\"" + name + "\"\r\n";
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
        installVesperStatusSender();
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

MemoryDialBook::MemoryDialBook(Device* device) : usable_(PhonebookSyncAllowed(device)) {}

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
