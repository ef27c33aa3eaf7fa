// Where the phone-book features get their entries: counts, windows and
// single entries of the phone's contacts (the owner's card first, the
// favourites when asked for) and of the call history, as vCard records.
// Every call reads the contact store afresh; the call history comes from
// the outside phone-book service through PBAPAgent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/services/phonebook/pbap_agent.h"
#include "bluetooth/server/services/phonebook/vcard_record.h"
#include "platform/contacts/cn_contact_book.h"

namespace kelp {

// Group selectors.
inline constexpr int32_t kContactsGroupAll = -1;
inline constexpr int32_t kContactsGroupNone = -2; // the owner's card and, with favourites, the favourites
// Orders.
inline constexpr int32_t kContactsOrderLegacyIdentifier = 1;
inline constexpr int32_t kContactsOrderUserDefault = 2;
// Handles: the owner's card; 1 is never an entry; a contact's is its
// legacy identifier + 2.
inline constexpr uint32_t kContactsOwnerHandle = 0;
inline constexpr uint32_t kContactsHandleOffset = 2;
// The owner's card's number when the phone does not know its own.
inline constexpr const char* kOwnNumberPlaceholder = "**CORVEX**";

// A list over one reading of the contact store, which keeps the fetch keys
// of the last property mask it served.
class ContactStoreList : public VCardEntryList {
protected:
    ContactStoreList(uint16_t count, std::shared_ptr<const tessel::contacts::CNContactBookStore> store)
        : VCardEntryList(count), store_(std::move(store)) {}
    const std::vector<std::string>& keysFor(uint32_t mask);

    std::shared_ptr<const tessel::contacts::CNContactBookStore> store_; // null when it could not be opened
private:
    bool haveKeys_ = false;
    uint32_t keysMask_ = 0;
    std::vector<std::string> keys_;
};

// The owner's card entries (none or handle 0) followed by contacts.
class ContactsList final : public ContactStoreList {
public:
    ContactsList(std::shared_ptr<const tessel::contacts::CNContactBookStore> store, std::vector<uint32_t> ownerEntries,
                 std::vector<tessel::contacts::CNContactRef> contacts);
    uint16_t phoneNumberCount() override;
    std::unique_ptr<VCardRecord> entryAt(uint32_t index, uint32_t mask, bool withLabelTexts) override;

    const std::vector<uint32_t>& ownerEntries() const { return ownerEntries_; }
    const std::vector<tessel::contacts::CNContactRef>& contacts() const { return contacts_; }

private:
    std::vector<uint32_t> ownerEntries_;
    std::vector<tessel::contacts::CNContactRef> contacts_;
};

// One window of one call list, open from creation to destruction.
class RecentCallsList final : public ContactStoreList {
public:
    // Takes the agent (null: an empty list).
    explicit RecentCallsList(PBAPAgent* agent);
    ~RecentCallsList() override;
    uint16_t phoneNumberCount() override { return count_; }
    std::unique_ptr<VCardRecord> entryAt(uint32_t index, uint32_t mask, bool withLabelTexts) override;

    // "yyyyMMdd'T'HHmmss" in the local time zone of nanoseconds since 1970;
    // 20070109T094100 when it cannot be written.
    static std::string callDateText(int64_t nanoseconds);

private:
    PBAPAgent* agent_;
};

// One record, copied out whatever the index.
class SingleEntryList final : public VCardEntryList {
public:
    explicit SingleEntryList(std::unique_ptr<VCardRecord> record) : VCardEntryList(1), record_(std::move(record)) {}
    uint16_t phoneNumberCount() override { return uint16_t(record_->phones.size()); }
    std::unique_ptr<VCardRecord> entryAt(uint32_t, uint32_t, bool) override { return record_->copy(); }
    const VCardRecord& record() const { return *record_; }

private:
    std::unique_ptr<VCardRecord> record_;
};

class ContactsSource {
public:
    static ContactsSource* instance();
    virtual ~ContactsSource() = default;

    // The group's contacts (after the favourites step when asked for) + 1.
    virtual int32_t countContacts(int32_t group, bool withFavourites);
    virtual int32_t countRecentCalls(int32_t kind);
    // The window [offset, offset + count) of the owner's card followed by
    // the group's contacts; the favourites step runs after the window.
    virtual std::unique_ptr<ContactsList> listContacts(int32_t group, bool withFavourites, int32_t order,
                                                       uint32_t offset, uint32_t count, bool withPhoneNumbers);
    virtual std::unique_ptr<RecentCallsList> listRecentCalls(int32_t kind, uint32_t offset, uint32_t count);
    virtual std::unique_ptr<SingleEntryList> ownNumberCard();
    virtual std::unique_ptr<VCardRecord> contactByLegacyIdentifier(uint32_t legacyIdentifier, uint32_t mask);
    virtual std::unique_ptr<SingleEntryList> entryForHandle(uint32_t handle, uint32_t mask);
    // Null when the store cannot be read.
    virtual std::unique_ptr<ContactsList> searchByName(const std::string& text, int32_t order, uint32_t offset,
                                                       uint32_t count);
    virtual std::unique_ptr<ContactsList> searchByNumber(const std::string& text, int32_t order, uint32_t offset,
                                                         uint32_t count);
    // The favourite at the index when it is an audio call with the phone
    // application: a record with its number only.
    virtual std::unique_ptr<VCardRecord> favouriteCard(uint32_t index);
    // The owner's nickname, else given name, else empty.
    virtual std::string ownerName();

    // Label codes of the store's labels and of the phone-book service's
    // label texts (compared exactly).
    static int32_t labelCode(const std::string& storeLabel);
    static int32_t labelCodeForText(const std::string& text);
    // The store keys a property mask needs.
    static std::vector<std::string> keysForMask(uint32_t mask);
    // Sets the record's fields from the contact's values the mask selects.
    static void fillRecord(VCardRecord& record, const tessel::contacts::CNContact& contact, uint32_t mask,
                           bool withLabelTexts, tessel::contacts::CNContactSortOrder userOrder);
    // The owner's card (handle 0), the number from the telephony adapter.
    static std::unique_ptr<VCardRecord> ownCard();

protected:
    ContactsSource() = default;
};

} // namespace kelp
