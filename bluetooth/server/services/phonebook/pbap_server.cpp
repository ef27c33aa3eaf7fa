/*
 * Answers the stack's PBAP server callbacks with text objects built from the contacts and the call
 * history. Connection indications are settled at once, while size and open requests go through
 * post() to the profile's queue, where the data is read first and the stack lock is taken only for
 * the answer. A finished PBAPObject passes to the stack as a raw pointer, is read in chunks by
 * readObject and is deleted by closeObject. For call lists, size() decides whether the book is
 * served, and the listing, phone-book, entry and window methods go by its answer.
 */
#include "bluetooth/server/services/phonebook/pbap_server.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/le/credstore_keys.h"
#include "bluetooth/server/services/phonebook/contacts_source.h"
#include "bluetooth/server/services/phonebook/pbap_agent.h"
#include "bluetooth/server/services/phonebook/phonebook_sync.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "platform/credstore/credstore.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.PBAP");

// The call lists of the stack's books "ich", "och", "mch" and "cch".
int32_t callKind(uint32_t book) {
    // The results are the numbers of RecentCallsKind. 0 is none of them, so size() can take it to
    // mean that the book is no call list.
    switch (book) {
    case ZB_PBAP_ICH: return 3;
    case ZB_PBAP_OCH: return 4;
    case ZB_PBAP_MCH: return 5;
    case ZB_PBAP_CCH: return 7;
    default: return 0;
    }
}

// The client's Order (0 indexed, 1 alphabetical, 2 phonetic) as the
// contacts source orders.
int32_t contactsOrder(uint8_t order) { return order == 0 ? kContactsOrderLegacyIdentifier : kContactsOrderUserDefault; }

// The client's filter; none asks for everything.
uint32_t propertyMask(uint32_t filterLow) { return filterLow == 0 ? kVCardPropertiesAll : filterLow; }

// Builds one card of a listing. The handle is written in upper-case hex, so 26 becomes "1A.vcf".
// The name is "family;given"; with no family name the semicolon stays in front, so the given name
// is not taken for a family name, and the display name serves only when both are empty. The name
// is escaped because it ends up inside an XML attribute.
std::string listingLine(uint32_t handle, const VCardRecord& record) {
    std::string name = record.familyName;
    if (!record.givenName.empty()) name += ";" + record.givenName;
    if (name.empty()) name = record.displayName;
    // A 32-bit handle needs at most 8 hex digits and the NUL, so it always fits.
    char h[16];
    std::snprintf(h, sizeof h, "%X", unsigned(handle));
    return std::string("<card handle=\"") + h + ".vcf\" name=\"" + XmlEscapeString(name) + "\"/>\n";
}

// Wraps cards that must already be escaped, as listingLine leaves them. An empty string gives a
// complete listing without cards, which differs from a null object: that one is answered with
// ZB_OBEX_NOT_FOUND.
std::unique_ptr<PBAPObject> listingObject(const std::string& cards) {
    auto o = std::make_unique<PBAPObject>();
    o->text = "<?xml version=\"1.0\"?>\n<!DOCTYPE vcard-listing SYSTEM \"vcard-listing.dtd\">\n"
              "<vCard-listing version=\"1.0\">\n" +
              cards + "</vCard-listing>\n";
    return o;
}

// The contacts of the device's main phone book: its first sync group.
int32_t syncGroup(Device* device) { return device->getPhonebookSyncGroup(0); }

bool recentsServed(Device* device) { return device->isPhonebookSyncRecentsEnabled(); }

// The password a car kit that challenges us is answered with: the one kept
// for it in the credential store, else the setting "PBAP" / "DefaultPassword",
// else the fixed code most car kits use.
std::string obexPassword(const uint8_t* address) {
    // A password kept for this address wins outright. The setting is passed over when it is empty
    // or holds a NUL, since connectionIndication hands the password on as a C string, which would
    // end at the first NUL.
    std::optional<std::string> kept = tessel::credstore::copyPassword(kPbapPasswordService, BTCSAccountOf(address));
    if (kept) return *kept;
    std::string setting;
    if (DebugSettings::instance()->getString("PBAP", "DefaultPassword", &setting) && !setting.empty() &&
        setting.find('\0') == std::string::npos)
        return setting;
    return kDefaultPbapPassword;
}

void connectInd(const uint8_t* address, bool authRequested, const uint8_t*, uint8_t, uint16_t handle) {
    PBAPProfile::instance()->connectionIndication(address, authRequested, handle);
}
void disconnectInd(uint16_t handle) { PBAPProfile::instance()->disconnectionIndication(handle); }
void sizeInd(uint16_t handle, uint32_t repository, uint32_t book) {
    PBAPProfile::instance()->sizeIndication(handle, repository, book);
}

// The store and the call history are read off the stack thread; the open
// is answered under the stack lock when the object is made.
ZB_STATUS openLater(uint16_t handle, ZB_PBAP_OPEN_DONE_CB done,
                    std::function<std::unique_ptr<PBAPObject>(PBAPProfile*, Device*)> make) {
    // The work runs after this function has returned, so it owns its copies of done and make.
    // Without a device, make is not called and the null object leads to the not-found answer.
    PBAPProfile::instance()->post([done, make = std::move(make)](PBAPProfile* profile, Device* device) {
        std::unique_ptr<PBAPObject> object = device != nullptr ? make(profile, device) : nullptr;
        // Taken only after the object is made, so that reading the store does not hold up the
        // stack. The state test and the answer then share one hold of the lock. On the early
        // return the unique_ptr frees the object.
        StackLockGuard stack;
        const uint32_t state = ZB_PBAPServer_GetState();
        // The client went while the object was being made.
        if (state != ZB_PBAP_PHONEBOOK_OPEN && state != ZB_PBAP_LISTING_OPEN && state != ZB_PBAP_ENTRY_OPEN) return;
        if (!object) {
            done(nullptr, ZB_OBEX_NOT_FOUND);
            return;
        }
        // Ownership leaves the unique_ptr here; from now on closeObject has to delete the object.
        done(object.release(), ZB_OK);
    }, handle);
    // Says only that the request was taken. The outcome, not found included, reaches the stack
    // through done.
    return ZB_OK;
}

ZB_STATUS openListing(uint32_t repository, uint32_t book, uint8_t order, uint8_t searchAttribute,
                      const uint8_t* searchValue, uint8_t searchValueLength, uint16_t maxListCount, uint16_t offset,
                      ZB_PBAP_OPEN_DONE_CB done, uint16_t handle) {
    if (repository != ZB_PBAP_REPOSITORY_LOCAL) return ZB_OBEX_NOT_FOUND;
    // Copied by its length into a string, because the search runs later on the queue, after this
    // call has returned. A null value becomes an empty search, which listing() treats as no search
    // at all.
    std::string search =
        searchValue != nullptr ? std::string(reinterpret_cast<const char*>(searchValue), searchValueLength) : "";
    // Clients send the text with its terminating NUL.
    while (!search.empty() && search.back() == '\0') search.pop_back();
    return openLater(handle, done, [=](PBAPProfile* profile, Device* device) {
        return profile->listing(device, book, order, searchAttribute, search, maxListCount, offset);
    });
}
ZB_STATUS openPhoneBook(uint32_t repository, uint32_t book, uint32_t, uint32_t filterLow, uint8_t format,
                        uint16_t maxListCount, uint16_t offset, ZB_PBAP_OPEN_DONE_CB done, uint16_t handle) {
    if (repository != ZB_PBAP_REPOSITORY_LOCAL) return ZB_OBEX_NOT_FOUND;
    return openLater(handle, done, [=](PBAPProfile* profile, Device* device) {
        return profile->phoneBook(device, book, filterLow, format, maxListCount, offset);
    });
}
ZB_STATUS openEntry(uint32_t repository, uint32_t book, uint32_t index, uint32_t, uint32_t filterLow, uint8_t format,
                    ZB_PBAP_OPEN_DONE_CB done, uint16_t handle) {
    if (repository != ZB_PBAP_REPOSITORY_LOCAL) return ZB_OBEX_NOT_FOUND;
    return openLater(handle, done, [=](PBAPProfile* profile, Device* device) {
        return profile->entry(device, book, index, filterLow, format);
    });
}
// Counterpart of the release() in openLater. The void pointer carries no type, so the cast must
// name the very type that was released there.
void closeObject(void* object, ZB_STATUS, uint16_t) { delete static_cast<PBAPObject*>(object); }
ZB_STATUS readObject(void* object, uint16_t max, ZB_PBAP_READ_DONE_CB done, uint16_t) {
    auto* o = static_cast<PBAPObject*>(object);
    // Each read returns what is left, up to max: a text of 1000 bytes read with max 400 comes as
    // 400, 400 and 200. `at` never passes the text's size, so the subtraction cannot wrap. An
    // empty text gives 0 bytes and the end of file on the first read.
    const size_t n = std::min<size_t>(max, o->text.size() - o->at);
    // Points into the object's own text without a copy, so the text must not change once the
    // object has been handed to the stack.
    const auto* bytes = reinterpret_cast<const uint8_t*>(o->text.data() + o->at);
    // Moved before the end test below, so that the chunk which finishes the text already carries
    // ZB_STATUS_END_OF_FILE.
    o->at += n;
    done(object, bytes, uint16_t(n), o->at == o->text.size() ? ZB_STATUS_END_OF_FILE : ZB_OK);
    return ZB_OK;
}
// Filled by position: the order here must follow the fields of ZB_PBAP_OBJECT_OPS.
const ZB_PBAP_OBJECT_OPS kOps = {openListing, openPhoneBook, openEntry, closeObject, readObject};

} // namespace

PBAPProfile::PBAPProfile()
    : Profile(kProfileKindPbapServer), queue_(tessel::dispatch::Queue::create("com.corvex.bluetooth.pbap")) {}

PBAPProfile* PBAPProfile::instance() {
    // Created on first use and not deleted, so the pointer stays valid for stack callbacks and for
    // work still on the queue.
    static PBAPProfile* profile = new PBAPProfile();
    return profile;
}

int32_t PBAPProfile::registerWithStack() {
    static const ZB_SDPDB_ATTRIBUTE kServiceName[] = {
        {0x0100, ZB_DataElement_Text(ZB_DATAELEM_TEXT, "Phonebook")}};
    uint32_t record = 0;
    uint8_t channel = 0;
    // The local phone book only.
    const ZB_STATUS status = ZB_PBAPServer_Register(ZB_OBEXSRV_AUTH_NONE, connectInd, disconnectInd, sizeInd, &kOps,
                                                    kServiceName, 1, &record, &channel, 1);
    if (status != ZB_OK) kLog.error("Could not register PBAP : %{bluetooth:ZB_STATUS}u", unsigned(status));
    else kLog.notice("PBAP server registered on channel %u", unsigned(channel));
    return int32_t(status);
}

int32_t PBAPProfile::deregisterFromStack() {
    (void)ZB_PBAPServer_Deregister();
    return 0;
}

int32_t PBAPProfile::disconnectDevice(Device* device) {
    // Uses the handle that connectionIndication stored for the device. A result of 0 means the
    // stack took the request; the end of the connection is recorded in disconnectionIndication.
    const ZB_STATUS status = ZB_PBAPServer_Disconnect(uint16_t(getDeviceHandle(device)));
    if (status != ZB_OK) {
        kLog.error("Failed to disconnect from device %{private}s - result was %{bluetooth:ZB_STATUS}u",
                   DescribeDevice(device), unsigned(status));
        return 1;
    }
    return 0;
}

void PBAPProfile::connectionIndication(const uint8_t* address, bool authRequested, uint16_t handle) {
    BdAddr bd{};
    if (address != nullptr) std::memcpy(bd.data(), address, bd.size());
    Device* device = DeviceManager::instance()->getDevice(bd, true);
    kLog.notice("Received incoming phone-book connection attempt from device %{private}s", DescribeDevice(device));
    // A client that asks for the phone book can transfer it: the user may
    // now be offered the choice.
    if (device != nullptr && !device->supportsPhonebookSync()) device->setSupportsPhonebookSync();
    // The null test comes first so that the later checks have a device to ask about. A refusal by
    // any one of them denies the connection.
    const bool accept = device != nullptr && canAcceptIncoming(device) && PhonebookSyncAllowed(device);
    if (!accept) kLog.notice("Denying phone-book connection attempt: synchronisation is off for the device");
    ZB_STATUS status = ZB_OK;
    // A challenge is answered only for a client that is to be accepted. A denied one takes the
    // other branch even if it asked for authentication, so no answer made from the password is
    // sent to it.
    if (accept && authRequested) {
        // The client challenged us: the answer carries our digest, and the
        // stack accepts the connection with it.
        kLog.notice("Answering the phone-book client's authentication challenge");
        std::string password = obexPassword(bd.data());
        status = ZB_PBAPServer_AuthenticationRsp(handle, nullptr, 0, password.c_str());
        std::fill(password.begin(), password.end(), '\0');
    } else {
        status = ZB_PBAPServer_AcceptConnection(handle, 0, accept);
    }
    if (status != ZB_OK) {
        kLog.error("Failed to %{public}s connection attempt - result was %{bluetooth:ZB_STATUS}u",
                   !accept ? "deny" : authRequested ? "authenticate" : "accept", unsigned(status));
        return;
    }
    // A verified client of a server that challenges is indicated again
    // without authentication; only an accepted connection starts here.
    if (!accept || ZB_PBAPServer_GetState() != ZB_PBAP_CONNECTED) return;
    // This link is what getDeviceForHandle() goes by. Without it, later size and open requests on
    // the handle would run with a null device and be answered as not found.
    setDeviceHandle(device, handle);
    connectionStarted(device, true);
    connectionCompleted(device, 0);
}

void PBAPProfile::disconnectionIndication(uint16_t handle) {
    // A refused connection was never given a device handle here, so a handle without a device is
    // passed over.
    if (Device* device = getDeviceForHandle(handle)) disconnectionCompleted(device, false, 0);
}

void PBAPProfile::sizeIndication(uint16_t handle, uint32_t repository, uint32_t book) {
    post([handle, repository, book](PBAPProfile* profile, Device* device) {
        // Stays 0 when the book is refused, since size() writes its result only on success. The
        // count is taken before the stack lock, as in openLater.
        uint16_t n = 0;
        const bool served = repository == ZB_PBAP_REPOSITORY_LOCAL && profile->size(device, book, &n);
        StackLockGuard stack;
        (void)ZB_PBAPServer_GetSizeResponse(handle, n, served ? ZB_OK : ZB_OBEX_NOT_FOUND);
    }, handle);
}

void PBAPProfile::post(std::function<void(PBAPProfile*, Device*)> work, uint16_t handle) {
    // The device of the connection is read now, under the stack lock.
    Device* device = getDeviceForHandle(handle);
    // Returns before the work runs, so the work must own what it captures and must take the stack
    // lock itself before it answers.
    queue_->async([this, device, work = std::move(work)] { work(this, device); });
}

// False means the book is not served, which the client sees as not found; a served but empty book
// gives true and 0. The count is clamped to 16 bits, so -1 becomes 0 and 70000 becomes 65535.
// *size is left alone on false.
bool PBAPProfile::size(Device* device, uint32_t book, uint16_t* size) {
    if (device == nullptr) return false;
    int32_t n = 0;
    if (book == ZB_PBAP_PB) {
        // Uses the same sync group and favourites flag as window() and the unsearched listing, so
        // that the count matches what they return.
        n = ContactsSource::instance()->countContacts(syncGroup(device), device->isPhonebookSyncFavoritesEnabled());
    } else if (callKind(book) != 0 && recentsServed(device)) {
        n = ContactsSource::instance()->countRecentCalls(callKind(book));
    } else {
        return false;
    }
    *size = uint16_t(std::clamp<int32_t>(n, 0, 0xFFFF));
    return true;
}

std::unique_ptr<PBAPObject> PBAPProfile::listing(Device* device, uint32_t book, uint8_t order, uint8_t searchAttribute,
                                                 const std::string& searchValue, uint16_t maxListCount,
                                                 uint16_t offset) {
    if (device == nullptr) return nullptr;
    ContactsSource* source = ContactsSource::instance();
    // listingLine needs just the handle and the names, so the other properties are not asked for.
    const uint32_t mask = kVCardPropertyN | kVCardPropertyFN | kVCardPropertyUid;
    std::string cards;
    if (book == ZB_PBAP_PB) {
        std::unique_ptr<ContactsList> list;
        // A search attribute of 1 looks for a number, any other value for a name. Without search
        // text the device's own sync group is listed.
        if (!searchValue.empty())
            list = searchAttribute == 1
                       ? source->searchByNumber(searchValue, contactsOrder(order), offset, maxListCount)
                       : source->searchByName(searchValue, contactsOrder(order), offset, maxListCount);
        else
            list = source->listContacts(syncGroup(device), device->isPhonebookSyncFavoritesEnabled(),
                                        contactsOrder(order), offset, maxListCount, false);
        // No list still gives an empty listing, so the client does not get a not-found error for a
        // search without hits.
        if (!list) return listingObject("");
        // An entry that yields no record is left out and the listing goes on.
        for (uint32_t i = 0; i < list->count(); ++i)
            if (auto record = list->entryAt(i, mask, false)) cards += listingLine(record->handle, *record);
        return listingObject(cards);
    }
    uint16_t total = 0;
    // Separates a book that is not served, which ends in null, from an empty window, which ends in
    // an empty listing further down.
    if (!size(device, book, &total)) return nullptr;
    // A call's handle is its position in the list, from 1.
    auto list = window(device, book, contactsOrder(order), offset, maxListCount, false);
    // window() returns null for an offset past the end, hence the test of list. With offset 10 the
    // first card gets handle 11, written "B.vcf"; entry() takes the 1 off again.
    for (uint32_t i = 0; list && i < list->count(); ++i)
        if (auto record = list->entryAt(i, mask, false)) cards += listingLine(offset + i + 1, *record);
    return listingObject(cards);
}

std::unique_ptr<VCardEntryList> PBAPProfile::window(Device* device, uint32_t book, int32_t order, uint32_t offset,
                                                    uint32_t count, bool withNumbers) {
    if (device == nullptr) return nullptr;
    ContactsSource* source = ContactsSource::instance();
    if (book == ZB_PBAP_PB)
        return source->listContacts(syncGroup(device), device->isPhonebookSyncFavoritesEnabled(), order, offset,
                                    count, withNumbers);
    uint16_t total = 0;
    // The offset test also keeps the unsigned subtraction below from wrapping. With 50 calls,
    // offset 45 and count 20 the window is cut to 5 entries; offset 60 gives null.
    if (!size(device, book, &total) || offset >= total) return nullptr;
    return source->listRecentCalls(callKind(book), offset, std::min<uint32_t>(total - offset, count));
}

std::unique_ptr<PBAPObject> PBAPProfile::phoneBook(Device* device, uint32_t book, uint32_t mask, uint8_t format,
                                                   uint16_t maxListCount, uint16_t offset) {
    uint16_t total = 0;
    // Once the book is known to be served, an object is returned even if the window is empty, and
    // its empty text ends at the first read.
    if (!size(device, book, &total)) return nullptr;
    auto list = window(device, book, kContactsOrderLegacyIdentifier, offset, maxListCount, true);
    auto o = std::make_unique<PBAPObject>();
    // The same mask selects what is read and what is written, with a filter of 0 widened to every
    // property in both places. The cards are joined into one text in list order.
    for (uint32_t i = 0; list && i < list->count(); ++i)
        if (auto record = list->entryAt(i, propertyMask(mask), false))
            o->text += record->toText(format, propertyMask(mask));
    return o;
}

std::unique_ptr<PBAPObject> PBAPProfile::entry(Device* device, uint32_t book, uint32_t index, uint32_t mask,
                                               uint8_t format) {
    if (device == nullptr) return nullptr;
    std::unique_ptr<VCardRecord> record;
    if (book == ZB_PBAP_PB) {
        // In the main phone book the index is the contact's handle, the one listing() wrote into
        // the card, and not a position.
        if (auto single = ContactsSource::instance()->entryForHandle(index, propertyMask(mask)))
            record = single->entryAt(0, propertyMask(mask), false);
    } else {
        uint16_t total = 0;
        // Call handles count from 1. Refusing 0 keeps index - 1 from wrapping, and the upper bound
        // is inclusive: of 5 calls, index 5 reads position 4.
        if (!size(device, book, &total) || index == 0 || index > total) return nullptr;
        // Reads a window of a single call. It may still come back empty if the history changed
        // after size() counted it, so the count is tested before the entry is fetched.
        if (auto list = ContactsSource::instance()->listRecentCalls(callKind(book), index - 1, 1))
            record = list->count() > 0 ? list->entryAt(0, propertyMask(mask), false) : nullptr;
    }
    if (!record) return nullptr;
    auto o = std::make_unique<PBAPObject>();
    o->text = record->toText(format, propertyMask(mask));
    return o;
}

PhonebookServerService::PhonebookServerService() : Service("PhonebookService", kPhonebookServiceMask) {
    // Creating the service also creates the profile if nothing has asked for it yet.
    registerProfile(PBAPProfile::instance());
}

PhonebookServerService* PhonebookServerService::instance() {
    static PhonebookServerService* service = new PhonebookServerService();
    return service;
}

} // namespace kelp
