// Contact records of the phone-book features and the vCard text written
// from them (vCard 2.1 and 3.0, the properties a phone-book property mask
// selects), and the base of the entry lists handed to the phone-book
// servers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelp {

// The vCard versions of toText.
inline constexpr int32_t kVCardVersion21 = 0;
inline constexpr int32_t kVCardVersion30 = 1;

// Property mask bits (the phone-book access filter bits). A mask of 0
// selects every property.
inline constexpr uint32_t kVCardPropertyVersion = 1u << 0;
inline constexpr uint32_t kVCardPropertyFN = 1u << 1;
inline constexpr uint32_t kVCardPropertyN = 1u << 2;
inline constexpr uint32_t kVCardPropertyPhoto = 1u << 3;
inline constexpr uint32_t kVCardPropertyAdr = 1u << 5;
inline constexpr uint32_t kVCardPropertyTel = 1u << 7;
inline constexpr uint32_t kVCardPropertyEmail = 1u << 8;
inline constexpr uint32_t kVCardPropertyTitle = 1u << 12;
inline constexpr uint32_t kVCardPropertyOrg = 1u << 16;
inline constexpr uint32_t kVCardPropertyUrl = 1u << 20;
inline constexpr uint32_t kVCardPropertyUid = 1u << 21;
inline constexpr uint32_t kVCardPropertyNickname = 1u << 23;
inline constexpr uint32_t kVCardPropertyCallDateTime = 1u << 28;
inline constexpr uint32_t kVCardPropertiesAll = kVCardPropertyVersion | kVCardPropertyFN | kVCardPropertyN |
                                                kVCardPropertyPhoto | kVCardPropertyAdr | kVCardPropertyTel |
                                                kVCardPropertyEmail | kVCardPropertyTitle | kVCardPropertyOrg |
                                                kVCardPropertyUrl | kVCardPropertyUid | kVCardPropertyNickname |
                                                kVCardPropertyCallDateTime;

// Label codes of phone numbers and addresses.
enum VCardLabelCode : int32_t {
    kVCardLabelOther = 0,
    kVCardLabelMobile = 1,
    kVCardLabelKestrel = 2, // the maker's phone
    kVCardLabelHome = 3,
    kVCardLabelWork = 4,
    kVCardLabelMain = 5,
    kVCardLabelFax = 6,
};

struct VCardPhone {
    std::string number;
    int32_t type = kVCardLabelOther;
    std::string label;
    bool operator==(const VCardPhone&) const = default;
};

struct VCardAddress {
    std::string street, city, state, postalCode, country;
    int32_t type = kVCardLabelOther;
    bool operator==(const VCardAddress&) const = default;
};

class VCardRecord {
public:
    VCardRecord() = default;
    VCardRecord(const VCardRecord&) = default;
    VCardRecord& operator=(const VCardRecord&) = default;
    virtual ~VCardRecord() = default;

    // A deep copy of the same kind.
    virtual std::unique_ptr<VCardRecord> copy() const { return std::make_unique<VCardRecord>(*this); }

    // "BEGIN:VCARD" to "END:VCARD\r\n" with CRLF line ends: VERSION and N
    // always, FN too in 3.0, TEL always (empty without a number), the
    // others as the mask selects and the record holds. Version 0 is "2.1",
    // anything else "3.0". No flags are defined; pass 0.
    std::string toText(int32_t version, uint32_t mask, uint32_t flags = 0) const;

    uint32_t handle = 0;
    std::string displayName;
    std::string familyName, givenName, middleName, namePrefix, nameSuffix;
    std::string phoneticFamilyName, phoneticGivenName;
    std::string photo; // Base64 text
    std::vector<VCardPhone> phones;
    std::vector<VCardAddress> addresses;
    std::vector<std::string> emails;
    std::string jobTitle, organisation, department;
    std::vector<std::string> urls;
    std::string nickname;

protected:
    // Properties a derived record adds before END:VCARD.
    virtual void appendProperties(std::string& out, int32_t version, uint32_t mask) const;
};

// A call of the call history: dialled, received or missed, at a date.
inline constexpr int32_t kCallTypeDialled = 0;
inline constexpr int32_t kCallTypeReceived = 1;
inline constexpr int32_t kCallTypeMissed = 2;

class CallHistoryVCardRecord final : public VCardRecord {
public:
    std::unique_ptr<VCardRecord> copy() const override { return std::make_unique<CallHistoryVCardRecord>(*this); }

    int32_t callType = kCallTypeDialled;
    std::string callDate; // "yyyyMMddTHHmmss"

protected:
    // "X-IRMC-CALL-DATETIME;DIALED:" (RECEIVED, MISSED) and the date.
    void appendProperties(std::string& out, int32_t version, uint32_t mask) const override;
};

// The entries of one phone book window, read one at a time.
class VCardEntryList {
public:
    explicit VCardEntryList(uint16_t count) : count_(count) {}
    virtual ~VCardEntryList() = default;
    VCardEntryList(const VCardEntryList&) = delete;
    VCardEntryList& operator=(const VCardEntryList&) = delete;

    uint16_t count() const { return count_; }
    // How many phone numbers the entries hold, cut to 16 bits.
    virtual uint16_t phoneNumberCount() = 0;
    // A new record of the entry (null when there is none), its fields those
    // of the mask; label texts filled in when asked for.
    virtual std::unique_ptr<VCardRecord> entryAt(uint32_t index, uint32_t mask, bool withLabelTexts) = 0;

protected:
    uint16_t count_;
};

// Base64 (RFC 4648, with padding, no line breaks).
std::string VCardBase64(const std::string& bytes);

} // namespace kelp
