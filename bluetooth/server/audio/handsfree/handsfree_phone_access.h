// The phone-book side of a hands-free unit's AT dialogue, as far as the
// gateway needs it: the phone-access commands and the memory-dial view of
// the contacts. AT+CSCS selects the character set in which the gateway
// sends names to the unit; AT+CPBS selects a phone book ("ME" the contacts,
// "DC" dialled, "RC" received, "MC" missed calls), AT+CPBR reads entries of
// it by index and AT+CPBF finds contacts by name, all only while the unit's
// phone-book synchronisation is on. Other commands answer "ERROR".
// The same path carries the maker's voice-assistant commands (AT+KELVOXA,
// AT+ZQVEFM, AT+ZQVNRSTAT), kept by the voice-assistant state manager.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/audio/handsfree/handsfree_device_state.h"

namespace kelp {

class Device;
class VesperInfoManager;

// The character-set kinds a unit selects with AT+CSCS.
inline constexpr uint32_t kCharsetIRA = 1;
inline constexpr uint32_t kCharsetGSM = 2;
inline constexpr uint32_t kCharsetASCII = 4; // until the unit selects one
inline constexpr uint32_t kCharset8859 = 8;
inline constexpr uint32_t kCharsetUCS2 = 16;
inline constexpr uint32_t kCharsetUTF8 = 32;

// The kind the unit at `device` selected; kCharsetASCII when none.
uint32_t SelectedCharacterSet(Device* device);
void SetSelectedCharacterSet(Device* device, uint32_t kind);
// Forgets the selection (the unit's link went).
void ClearSelectedCharacterSet(Device* device);

// One phone-book entry as the unit reads it.
struct PhoneBookEntry {
    uint32_t index = 0; // from 1
    std::string number;
    std::string name;
};

// Where the phone-access commands read the phone books: kelpd installs the
// phone-book server's accessor. Unset, no phone book is served.
struct PhoneBookSource {
    // The number of entries; -1 when the book is not served to the device.
    std::function<int32_t(Device* device, const std::string& storage)> size;
    // Entries [first, last] (from 1).
    std::function<std::vector<PhoneBookEntry>(Device* device, const std::string& storage, uint32_t first,
                                              uint32_t last)>
        read;
    // The contacts whose names match `text`.
    std::function<std::vector<PhoneBookEntry>(Device* device, const std::string& text)> find;
};

class PhoneAccessCommand {
public:
    static void setPhoneBookSource(PhoneBookSource source);
    // Null without a device.
    static PhoneAccessCommand* create(Device* device, const std::string& name, uint32_t form,
                                      const std::vector<std::string>& parameters);
    void execute(PhonebookAccessSession& session, Device* device);
    // AT+KELVOXA records the unit with `manager` and answers the voice
    // assistant's state (1 on, 2 off; "ERROR" when it cannot be read);
    // AT+ZQVEFM and AT+ZQVNRSTAT store the unit's eyes-free mode and audio
    // state there. False when the command is none of these.
    bool executeVesper(VesperInfoManager& manager, Device* device);
    // The whole response, final result code included; "\r\nERROR\r\n"
    // when there is no device or no command.
    static std::string responseText(Device* device, const PhoneAccessCommand* command);
    static void destroy(PhoneAccessCommand* command) { delete command; }

private:
    PhoneAccessCommand(std::string name, uint32_t form, std::vector<std::string> parameters)
        : name_(std::move(name)), form_(form), parameters_(std::move(parameters)) {}
    void executeCharacterSet(Device* device);
    void executeStorage(PhonebookAccessSession& session, Device* device, const PhoneBookSource& source);
    void executeRead(PhonebookAccessSession& session, Device* device, const PhoneBookSource& source);
    void executeFind(PhonebookAccessSession& session, Device* device, const PhoneBookSource& source);
    std::string entryLine(Device* device, const PhoneBookEntry& entry) const;

    std::string name_;
    uint32_t form_;
    std::vector<std::string> parameters_;
    std::string response_ = "\r\nERROR\r\n";
};

// One phone entry of a contact record.
struct MemoryDialPhone {
    std::string label;
    int32_t kind = 0;
    std::string number;
};

struct MemoryDialRecord {
    std::vector<MemoryDialPhone> phones;
};

// The phone's contacts as the unit's memory-dial list. Usable only when
// phone-book synchronisation is on for the device. The records come from
// the phone-book source, which registers itself when it runs; without one
// no position holds a record.
class MemoryDialBook {
public:
    using RecordSource = std::function<std::optional<MemoryDialRecord>(uint32_t position)>;
    // Null unregisters.
    static void setRecordSource(RecordSource source);

    explicit MemoryDialBook(Device* device);
    bool usable() const { return usable_; }
    // The record at `position` (from 0); none when there is none.
    std::optional<MemoryDialRecord> entryAt(uint32_t position) const;

private:
    bool usable_ = false;
};

// Phone entry `n` of `record`; an empty entry when `n` is out of range.
MemoryDialPhone memoryDialEntryAt(const MemoryDialRecord& record, size_t n);

} // namespace kelp
