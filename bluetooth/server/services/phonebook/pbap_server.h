// The phone-book access server above the stack's PBAP server: PBAPProfile
// registers the server when the service starts, accepts a car kit whose
// phone-book synchronisation is on, and answers its sizes, listings, phone
// books and entries from the contacts source (the device's sync group and
// favourites for the main phone book, the call history only with recents
// on). PhonebookServerService owns the profile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bluetooth/server/services/phonebook/vcard_record.h"
#include "bluetooth/server/services/profile.h"
#include "bluetooth/server/services/service.h"
#include "bluetooth/stack/profiles/pbap/pbap.h"
#include "platform/dispatch/dispatch.h"

namespace kelp {

inline constexpr uint32_t kPhonebookServiceMask = 0x2;
// The credential store's service of the OBEX passwords of phone-book
// clients (account: the client's address as BTCSAccountOf writes it), and
// the password used for a client without one.
inline constexpr const char* kPbapPasswordService = "com.corvex.bluetooth.pbap";
inline constexpr const char* kDefaultPbapPassword = "0000";

// One object the client reads: its whole text, read from `at` on.
struct PBAPObject {
    std::string text;
    size_t at = 0;
};

class PBAPProfile final : public Profile {
public:
    static PBAPProfile* instance();

    bool canConnectOutgoing(Device*) override { return false; }
    int32_t registerWithStack() override;
    int32_t deregisterFromStack() override;
    int32_t connectDevice(Device*) override { return 2; } // the server never connects out
    int32_t disconnectDevice(Device* device) override;

    // The stack's indications (stack lock held).
    // A client that challenged us (authRequested) is answered with its
    // OBEX password rather than a plain accept.
    void connectionIndication(const uint8_t* address, bool authRequested, uint16_t handle);
    void disconnectionIndication(uint16_t handle);
    void sizeIndication(uint16_t handle, uint32_t repository, uint32_t book);

    // The objects of the device's phone books (the stack's book indices);
    // null when the book is not served to it or the entry does not exist.
    // `mask` is the client's property filter (0: every property), `format`
    // 0 vCard 2.1, 1 vCard 3.0.
    std::unique_ptr<PBAPObject> listing(Device* device, uint32_t book, uint8_t order, uint8_t searchAttribute,
                                        const std::string& searchValue, uint16_t maxListCount, uint16_t offset);
    std::unique_ptr<PBAPObject> phoneBook(Device* device, uint32_t book, uint32_t mask, uint8_t format,
                                          uint16_t maxListCount, uint16_t offset);
    std::unique_ptr<PBAPObject> entry(Device* device, uint32_t book, uint32_t index, uint32_t mask, uint8_t format);
    // The number of entries of the book; false when it is not served.
    bool size(Device* device, uint32_t book, uint16_t* size);
    // The entries [offset, offset + count) of the book as the device is
    // served it (contacts in `order`); null when there are none.
    std::unique_ptr<VCardEntryList> window(Device* device, uint32_t book, int32_t order, uint32_t offset,
                                           uint32_t count, bool withNumbers);
    // Runs `work` on the profile's queue with the device of the
    // connection (null when it has none); called with the stack lock held.
    void post(std::function<void(PBAPProfile*, Device*)> work, uint16_t handle);

private:
    PBAPProfile();
    tessel::dispatch::QueuePtr queue_;
};

class PhonebookServerService final : public Service {
public:
    static PhonebookServerService* instance();
    void updateServiceSupport(Device*) override {}

private:
    PhonebookServerService();
};

} // namespace kelp
