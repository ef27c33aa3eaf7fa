/*
 * Stores Bluetooth pairing keys in the system credential store, where an item is found by group
 * and account and its secret is a binary property list of named values. Classic, LE and global
 * keys have their own names and entry points, but they read through _BTCSGetDataCopy, write
 * through _BTCSSetData and erase through _BTCSDeleteItem. Changing one Classic or LE key means
 * reading the item's dictionary, altering it and writing it back whole. Status 0 alone does not
 * prove that a dictionary came back, so callers test both.
 */
#include "bluetooth/server/le/credstore_keys.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "platform/credstore/credstore.h"
#include "platform/lockvault/lockvault.h"
#include "platform/log/log.h"
#include "platform/primlib/plist.h"

namespace kelp {
namespace {

namespace cs = tessel::credstore;
namespace prim = tessel::prim;

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.KeyStore");

// A global item holds its one value under this field; which key it is shows in the account name.
constexpr const char* kGlobalKeyField = "KEY";
// The long-term key fields of both directions carry the same names, so each set sits in a nested
// dictionary of its own.
constexpr const char* kRemoteEncryption = "Remote Encryption";
constexpr const char* kLocalEncryption = "Local Encryption";

// Clearing alone only drops the length and would leave the key bytes in the buffer, so they are
// overwritten first. This covers one buffer; every other copy needs its own wipe.
void wipe(std::string& bytes) {
    std::fill(bytes.begin(), bytes.end(), '\0');
    bytes.clear();
}

void wipe(std::vector<uint8_t>& bytes) {
    std::fill(bytes.begin(), bytes.end(), uint8_t(0));
    bytes.clear();
}

const char* serviceOr(const char* service) { return service ? service : kBTCSClassicGroup; }

// The access group is left unset; callers that must touch one group's item only fill it in on the
// result.
cs::Query itemQuery(const char* service, const std::string& account, std::optional<bool> synchronizable) {
    return cs::Query{cs::Store::System, serviceOr(service), account, synchronizable};
}

// What the store refuses as an account, so that no query can be made of it.
bool validAccount(const std::string& account) {
    return !account.empty() && account.find('\0') == std::string::npos;
}

// On a null result, *found tells the cases apart for the error log: 0 for bytes that are no
// property list, otherwise the type of the top-level value that was not a dictionary. It is
// written without a test, so it must not be null.
prim::Ref<prim::Dictionary> decodeDictionary(std::string_view bytes, prim::TypeID* found) {
    auto value = prim::readPlist(bytes);
    if (!value.ok() || !*value) {
        *found = 0;
        return nullptr;
    }
    *found = (*value)->typeID();
    return prim::cast<prim::Dictionary>(*value);
}

// The serialized vector is zeroed after the copy, which leaves *out as the one buffer the caller
// has to wipe. On failure *out is untouched.
bool encode(const prim::Dictionary& dict, std::string* out) {
    auto bytes = prim::writePlist(dict, prim::PlistFormat::Binary);
    if (!bytes.ok()) return false;
    out->assign(bytes->begin(), bytes->end());
    std::fill(bytes->begin(), bytes->end(), uint8_t(0));
    return true;
}

// Guards the function object behind deviceLookup(), for both replacing and copying it.
std::mutex gLookupLock;
std::function<Device*(const uint8_t*)>& deviceLookup() {
    // Allocated once and never destroyed, so that it can still be used while other statics are
    // torn down at exit.
    static auto* lookup = new std::function<Device*(const uint8_t*)>();
    return *lookup;
}

// The synchronizable group opens with the first unlock since boot.
bool groupReadable(const char* group) {
    // The lock state is asked only for that group; every other name passes at once.
    return std::strcmp(group, kBTCSSyncGroup) != 0 || tessel::lockvault::isUnlockedSinceBoot();
}

} // namespace

int32_t BTCSInitialize() { return 0; }
int32_t BTCSTerminate() { return 0; }

// ---- Items ------------------------------------------------------------------------------

prim::Ref<prim::Dictionary> _BTCSGetDataCopy(int32_t* status, const std::string& account, const char* service,
                                             bool synchronizable) {
    // A null result with a nonzero status means that no item could be read, and null with status 0
    // means that an item was there but its bytes were not a dictionary. A null status pointer is
    // redirected to a local, so the assignments below need no test.
    int32_t ignored = 0;
    if (status == nullptr) status = &ignored;
    const char* group = serviceOr(service);
    const char* who = account.c_str();
    if (!validAccount(account)) {
        kLog.error("Failed to create a query.");
        *status = kBTCSQueryFailed;
        return nullptr;
    }
    cs::Status found = cs::Status::Ok;
    auto item = cs::copyItem(itemQuery(group, account, synchronizable), true, &found);
    // An item without its secret is as useless as none. Where the store itself said Ok, StoreError
    // takes its place, so that the caller is not told of success with nothing in hand.
    if (!item || !item->secret) {
        *status = cs::statusNumber(found == cs::Status::Ok ? cs::Status::StoreError : found);
        // A device without an item is an ordinary answer and stays out of the log.
        if (found != cs::Status::NotFound)
            kLog.notice("Failed to query credstore for device %{private}s with result %d", who, int(*status));
        return nullptr;
    }
    std::string data = std::move(*item->secret);
    kLog.debug("_BTCSGetDataCopy found credstore item for device %{private}s with result %d with accessgroup=%s", who,
               0, item->accessGroup.c_str());

    // An item another access group holds is moved into ours before it is used.
    if (!item->accessGroup.empty() && strcasecmp(item->accessGroup.c_str(), kBTCSAccessGroup) != 0) {
        // Names the group the item was found in and leaves synchronizable open, so that the update
        // and the deletion below address the foreign copy and not ours.
        cs::Query foreign = itemQuery(group, account, std::nullopt);
        foreign.accessGroup = item->accessGroup;
        const cs::Status moved = cs::updateItem(
            foreign, cs::ItemChange{std::nullopt, std::nullopt, std::nullopt, std::string(kBTCSAccessGroup)});
        const int32_t movedCode = cs::statusNumber(moved);
        kLog.debug("updating credstore access group for device %{private}s with result %d", who, int(movedCode));
        if (moved != cs::Status::Ok)
            kLog.debug("failed to update credstore access group for device %{private}s with result %d", who,
                       int(movedCode));
        // Any other failure does not fail the read: the secret fetched above is used as it is, and
        // the next read that finds the item in the foreign group tries the move again.
        if (moved == cs::Status::Duplicate) {
            // Ours exists already: the foreign copy goes, and ours is read.
            // Only the foreign group's item is deleted, never ours with it.
            const cs::Status deleted = cs::deleteItem(foreign);
            if (deleted != cs::Status::Ok)
                kLog.debug("failed to delete duplicate credstore item for device %{private}s with result %d", who,
                           int(cs::statusNumber(deleted)));
            // From here on our copy counts, even if its keys differ, so the foreign bytes are
            // dropped before ours are fetched.
            wipe(data);
            // With the access group fixed, this query cannot return the foreign item again, even
            // when its deletion failed.
            cs::Query ours = itemQuery(group, account, synchronizable);
            ours.accessGroup = kBTCSAccessGroup;
            cs::Status again = cs::Status::Ok;
            auto right = cs::copyItem(ours, true, &again);
            if (!right || !right->secret) {
                *status = cs::statusNumber(again == cs::Status::Ok ? cs::Status::StoreError : again);
                if (again != cs::Status::NotFound)
                    kLog.notice("Failed to query credstore with access group com.corvex.bluetooth for device "
                                "%{private}s with result %d",
                                who, int(*status));
                return nullptr;
            }
            data = std::move(*right->secret);
        }
    }

    prim::TypeID type = 0;
    auto dict = decodeDictionary(data, &type);
    // Wiped before the result is tested, so that the serialized keys go on both outcomes.
    wipe(data);
    *status = 0;
    // The status stays 0 on this path. BTCSDeleteData and copyLEKey rely on that to tell a damaged
    // item from a missing one.
    if (!dict) {
        kLog.error("datrStructure for device %{private}s) invalid %ld (expected %ld)", who, long(type),
                   long(prim::Dictionary::staticTypeID()));
        return nullptr;
    }
    return dict;
}

// Looks for the item without its secret, then updates the one found or adds a new one. An empty
// dictionary is never written: an existing item stays as it was and the result is 0, while without
// one the lookup's status is returned. Callers that want an item gone must therefore use
// _BTCSDeleteItem. A null label is left out of an update and becomes an empty label on a new item.
int32_t _BTCSSetData(const std::string& account, const char* label, const prim::Dictionary& dictionary,
                     const char* service, bool synchronizable) {
    const char* group = serviceOr(service);
    const char* who = account.c_str();
    if (!validAccount(account)) {
        kLog.error("Failed to create a query.");
        return kBTCSQueryFailed;
    }
    std::string secret;
    // Encoding comes before any store call, so a failure here leaves the stored item as it was.
    if (!encode(dictionary, &secret)) return kBTCSNoMemory;
    const cs::Query lookup = itemQuery(group, account, synchronizable);
    cs::Status found = cs::Status::Ok;
    auto item = cs::copyItem(lookup, false, &found);
    if (item) {
        kLog.debug("_BTCSSetData found credstore item for device %{private}s with result %d, updating", who, 0);
        if (dictionary.empty()) {
            wipe(secret);
            kLog.debug("will not update an empty dict.");
            return 0;
        }
        // The update is confined to our access group. The Classic and LE setters read the item
        // first, and that read tries to move a foreign item here.
        cs::Query ours = lookup;
        ours.accessGroup = kBTCSAccessGroup;
        cs::ItemChange change{secret, std::nullopt};
        if (label) change.label = std::string(label);
        const cs::Status updated = cs::updateItem(ours, change);
        wipe(secret);
        // The change holds its own copy of the secret, so wiping the local string alone would
        // leave the keys in memory.
        wipe(*change.secret);
        kLog.notice("updating credstore data for device %{private}s", who);
        if (updated != cs::Status::Ok) {
            // Reported to the caller: a write that did not happen is no success.
            const int32_t code = cs::statusNumber(updated);
            kLog.error("failed to update credstore data for device %{private}s with result %d. File a bugdesk to "
                       "Bluetooth (new bugs) | Tessel",
                       who, int(code));
            return code;
        }
        return 0;
    }
    const int32_t lookupCode = cs::statusNumber(found == cs::Status::Ok ? cs::Status::StoreError : found);
    // After any failure but NotFound an item may still be in the way, so it is deleted before the
    // add. The deletion's result is dropped because the add's status is what the caller gets.
    if (found != cs::Status::NotFound) {
        kLog.error("Failed to query credstore for device %{private}s with result %d. We expect the data to be there.",
                   who, int(lookupCode));
        (void)cs::deleteItem(lookup);
    }
    if (dictionary.empty()) {
        wipe(secret);
        kLog.debug("will not add an empty dict.");
        return lookupCode;
    }
    cs::ItemAttributes attributes{label ? label : "", kBTCSAccessGroup};
    if (synchronizable) attributes.syncViewHint = kBTCSSyncViewHint;
    // A synchronizable item is meant to reach other devices, so it takes the class without the
    // this-device-only restriction; local items keep that restriction.
    const cs::Status added =
        cs::addItem(lookup, secret,
                    synchronizable ? cs::kAccessibleAlways : cs::kAccessibleAlwaysThisDeviceOnly, attributes);
    wipe(secret);
    const int32_t code = cs::statusNumber(added);
    if (added != cs::Status::Ok)
        kLog.error("Failed to add attributes to credstore for device %{private}s with result %d. File a bugdesk to "
                   "Bluetooth (new bugs) | Tessel",
                   who, int(code));
    return code;
}

// The store's status is passed on as a number and none is turned into success, so a caller that
// does not mind a missing item has to accept that status itself. A null service means the classic
// group.
int32_t _BTCSDeleteItem(const std::string& account, const char* service, bool synchronizable) {
    if (!validAccount(account)) return kBTCSQueryFailed;
    const cs::Status deleted = cs::deleteItem(itemQuery(service, account, synchronizable));
    const int32_t code = cs::statusNumber(deleted);
    if (deleted != cs::Status::Ok)
        kLog.notice("Failed to remove item from credstore for device %{private}s with result %d sync=%d",
                    account.c_str(), int(code), synchronizable ? 1 : 0);
    return code;
}

// ---- Classic device items ----------------------------------------------------------------

const char* BTCSClassicKeyName(uint32_t kind) {
    // These names are the fields inside stored items, so changing one would hide every value
    // already stored under it. A kind is a single bit; a combination of bits, like any unknown
    // value, gives null.
    switch (kind) {
    case kBTCSPincode: return "Pincode";
    case kBTCSLinkKey: return "LinkKey";
    case kBTCSLinkKeyType: return "LinkKeyType";
    case kBTCSLocalAddress: return "LocalAddress";
    case kBTCSWeaveAccIrk: return "WeaveAccIRK";
    case kBTCSWeaveAccEncKey: return "WeaveAccEncKey";
    case kBTCSWeaveAccKey: return "WeaveAccKey";
    case kBTCSWeaveAccHint: return "WeaveAccHint";
    // Lookups in existing items depend on exactly this spelling.
    case kBTCSWeaveAccRatchet: return "WeaveAccRachet";
    default: return nullptr;
    }
}

std::string BTCSAccountOf(const uint8_t address[6]) {
    // Six pairs of digits and five colons make 17 characters, and the terminator is the 18th.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1], address[2], address[3],
                  address[4], address[5]);
    return text;
}

int32_t BTCSSetData(uint32_t kind, const std::string& account, const std::string& text) {
    return BTCSSetDataValues(account, {{kind, text}});
}

// Merges the values into the device's item and writes it once. Every kind is checked before the
// store is touched, so one bad kind leaves all the values unwritten. Fields that are not named
// keep what they hold, and when a kind is given twice the last text wins.
int32_t BTCSSetDataValues(const std::string& account, const std::vector<BTCSValue>& values) {
    for (const BTCSValue& v : values)
        if (BTCSClassicKeyName(v.kind) == nullptr) return kBTCSInvalidKind;
    int32_t status = 0;
    auto dict = _BTCSGetDataCopy(&status, account, kBTCSClassicGroup, false);
    kLog.notice("BTCSSetData calling _BTCSGetDataCopy, returned %d", int(status));
    // Stops before a fresh dictionary could be written over the item. Any other failed read goes
    // on with an empty dictionary, so only the values passed in end up in it.
    if (status == kBTCSUpgradePending) return status;
    bool changed = !dict;
    if (!dict) dict = prim::Dictionary::make();
    for (const BTCSValue& v : values) {
        const char* name = BTCSClassicKeyName(v.kind);
        auto held = dict->getString(name);
        // Setting a Pincode of 1234 over a stored 1234 leaves changed false, and the store is not
        // written at all.
        if (!held || *held != v.text) {
            dict->set(name, prim::String::make(std::string(v.text)));
            changed = true;
        }
        if (held) wipe(*held);
    }
    // Writing what the item holds already would cost a durable commit for nothing.
    if (!changed) return 0;
    status = _BTCSSetData(account, nullptr, *dict, kBTCSClassicGroup, false);
    kLog.notice("BTCSSetData calling _BTCSSetData, returned %d", int(status));
    return status;
}

namespace {
// Gives an empty result. Either pointer may be null, and the terminator is written only when the
// buffer has room for it.
void clearOutput(char* buffer, uint32_t* length) {
    if (buffer && length && *length > 0) buffer[0] = '\0';
    if (length) *length = 0;
}

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. The bytes C3
// A9 form one character: C3 is counted, while A9 & C0 is 80 and is not.
uint32_t characterCount(const std::string& text) {
    uint32_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}
} // namespace

// On entry *length is the buffer's size in bytes; on return it is the text's length in characters,
// without the terminator. A text that does not fit still returns the read's status and its full
// count, with an empty string in the buffer. A null length counts as no capacity.
int32_t BTCSGetData(uint32_t kind, const std::string& account, char* buffer, uint32_t* length) {
    const char* name = BTCSClassicKeyName(kind);
    if (name == nullptr) return kBTCSInvalidKind;
    int32_t status = 0;
    auto dict = _BTCSGetDataCopy(&status, account, kBTCSClassicGroup, false);
    kLog.notice("BTCSGetData calling _BTCSGetDataCopy, returned %d", int(status));
    if (status == kBTCSUpgradePending) return status;
    if (!dict) {
        clearOutput(buffer, length);
        return kBTCSNoDeviceItem;
    }
    auto text = dict->getString(name);
    if (!text) {
        clearOutput(buffer, length);
        return kBTCSNoValue;
    }
    const uint32_t capacity = length ? *length : 0;
    // Strictly less, to leave a byte for the terminator: a text of 4 bytes needs a capacity of 5.
    if (buffer && text->size() < capacity) {
        std::memcpy(buffer, text->data(), text->size());
        buffer[text->size()] = '\0';
    } else if (buffer && capacity > 0) {
        buffer[0] = '\0'; // no room for it and its terminator: nothing half-copied
    }
    if (length) *length = characterCount(*text);
    wipe(*text);
    return status;
}

// Removes the kinds whose bits are set in the mask, then stores what is left, or deletes the item
// when nothing is. With only a link key and a local address stored, a mask of kBTCSLinkKey leaves
// the address alone, which is then dropped too, and the item goes.
int32_t BTCSDeleteData(const std::string& account, uint32_t mask) {
    kLog.notice("Deleting credstore data (mask=%02x) for %{private}s)", unsigned(mask), account.c_str());
    int32_t status = 0;
    auto dict = _BTCSGetDataCopy(&status, account, kBTCSClassicGroup, false);
    kLog.notice("BTCSDeleteData calling _BTCSGetDataCopy, returned %d", int(status));
    if (status == kBTCSUpgradePending) return status;
    if (!dict) {
        if (status == 0) kLog.error("_BTCSGetDataCopy returned %d and _data is NULL", int(status));
        return kBTCSNoDeviceItem;
    }
    // Each shift moves on to the next kind's bit. The local address is passed over, so its bit in
    // the mask has no effect.
    for (uint32_t kind = kBTCSPincode; kind <= kBTCSWeaveAccRatchet; kind <<= 1)
        if (kind != kBTCSLocalAddress && (mask & kind) != 0) dict->remove(BTCSClassicKeyName(kind));
    // The local address belongs to the link key; alone it means nothing.
    if (dict->size() == 1 && dict->contains(BTCSClassicKeyName(kBTCSLocalAddress)))
        dict->remove(BTCSClassicKeyName(kBTCSLocalAddress));
    // The empty case needs the deletion because _BTCSSetData would leave the old item, with its
    // removed keys, in place.
    if (!dict->empty()) return _BTCSSetData(account, nullptr, *dict, kBTCSClassicGroup, false);
    return _BTCSDeleteItem(account, kBTCSClassicGroup, false);
}

namespace {
// The accounts of every classic item (each once, whatever group holds it);
// accounts longer than 31 characters are skipped.
std::vector<std::string> classicAccounts(bool silentWhenNone) {
    cs::Status status = cs::Status::Ok;
    // With neither account nor synchronizable set, the query names the group only. A failure is
    // logged, and whatever list came back is still walked.
    auto items = cs::copyAllItems(cs::Query{cs::Store::System, kBTCSClassicGroup, std::nullopt, std::nullopt}, &status);
    if (status != cs::Status::Ok && !(silentWhenNone && status == cs::Status::NotFound))
        kLog.error("Failed to query credstore with result %d", int(cs::statusNumber(status)));
    std::vector<std::string> accounts;
    std::set<std::string> seen;
    // The set only weeds out repeats; the vector keeps the order in which the store listed the
    // items.
    for (const cs::Item& item : items)
        if (item.account.size() <= 31 && seen.insert(item.account).second) accounts.push_back(item.account);
    return accounts;
}
} // namespace

void BTCSDeleteDataForAllDevices(uint32_t mask) {
    // The accounts are gathered before the first deletion, so the walk does not depend on a
    // changing store. One device's failure does not stop the rest.
    for (const std::string& account : classicAccounts(false)) (void)BTCSDeleteData(account, mask);
}

// Reads exactly six pairs of hex digits in either case. The colons are optional, so
// 00:1B:DC:00:00:6B and 001BDC00006B give the same bytes. The address is written only on success.
bool BTCSAddressFromString(const std::string& text, uint8_t address[6]) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    uint8_t out[6];
    size_t count = 0, at = 0;
    while (at < text.size()) {
        const char c = text[at];
        // Separators may repeat between pairs or trail the last one, but a colon before the first
        // pair falls through to the digit test and fails.
        if (c == ' ' || c == '\t' || (c == ':' && count > 0)) {
            ++at;
            continue;
        }
        // A seventh pair is refused before it could be written past out, and a lone last digit
        // before the read of its partner.
        if (count == 6 || at + 1 >= text.size()) return false;
        const int high = digit(c), low = digit(text[at + 1]);
        if (high < 0 || low < 0) return false;
        // For the text 1B, high is 1 and low is 11, which gives 0x1B.
        out[count++] = uint8_t(high << 4 | low);
        at += 2;
    }
    if (count != 6) return false;
    std::memcpy(address, out, 6);
    return true;
}

std::vector<std::array<uint8_t, 6>> BTCSCopyDeviceAddresses() {
    std::vector<std::array<uint8_t, 6>> addresses;
    // An empty store is a normal answer here, so the listing is told not to log it. Accounts that
    // do not parse as addresses are left out.
    for (const std::string& account : classicAccounts(true)) {
        std::array<uint8_t, 6> address{};
        if (BTCSAddressFromString(account, address.data())) addresses.push_back(address);
    }
    return addresses;
}

// Replaces the function that turns an address into a Device. An empty one makes BTCSCopyDevices
// add nothing.
void BTCSSetDeviceLookup(std::function<Device*(const uint8_t* address)> lookup) {
    std::lock_guard<std::mutex> guard(gLookupLock);
    deviceLookup() = std::move(lookup);
}

void BTCSCopyDevices(std::vector<Device*>& devices) {
    // The lookup is copied under the lock and called outside it, so that one which sets a new
    // lookup cannot deadlock. A replaced lookup may therefore still be running, and what it
    // captured has to live that long.
    std::function<Device*(const uint8_t*)> lookup;
    {
        std::lock_guard<std::mutex> guard(gLookupLock);
        lookup = deviceLookup();
    }
    if (!lookup) return;
    // Devices are appended to what the caller's vector already holds, and addresses the lookup
    // does not know are skipped.
    for (const auto& address : BTCSCopyDeviceAddresses())
        if (Device* device = lookup(address.data())) devices.push_back(device);
}

// Decodes an item's bytes without asking the store. The map is cleared only once the bytes have
// proved to be a dictionary, so a failure leaves the caller's values alone; kinds the item lacks
// get no entry.
bool BTCSParseClassicItem(const uint8_t* bytes, size_t length, std::map<uint32_t, std::string>* values) {
    if (bytes == nullptr || values == nullptr) return false;
    prim::TypeID type = 0;
    auto dict = decodeDictionary(std::string_view(reinterpret_cast<const char*>(bytes), length), &type);
    if (!dict) return false;
    values->clear();
    for (uint32_t kind = kBTCSPincode; kind <= kBTCSWeaveAccRatchet; kind <<= 1)
        if (auto text = dict->getString(BTCSClassicKeyName(kind))) (*values)[kind] = std::move(*text);
    return true;
}

// ---- LE device items ----------------------------------------------------------------------

namespace {
// Where a key sits in an LE item: the nested dictionary's name, or null for the top level, and the
// field in it.
struct LeKeyName {
    const char* container;
    const char* key;
};
// A key's position here is the index callers pass, so entries must not be reordered or removed.
// Index 3 is the Encrypted Diversifier inside Remote Encryption, and index 8 is the field of the
// same name inside Local Encryption.
const LeKeyName kLeKeyNames[] = {
    {kRemoteEncryption, "Long-term Key"},         // 0
    {kRemoteEncryption, "Long-term Key Length"},  // 1
    {kRemoteEncryption, "Long-term Key Type"},    // 2
    {kRemoteEncryption, "Encrypted Diversifier"}, // 3
    {kRemoteEncryption, "Random Number"},         // 4
    {kLocalEncryption, "Long-term Key"},          // 5
    {kLocalEncryption, "Long-term Key Length"},   // 6
    {kLocalEncryption, "Long-term Key Type"},     // 7
    {kLocalEncryption, "Encrypted Diversifier"},  // 8
    {kLocalEncryption, "Random Number"},          // 9
    {nullptr, "Remote IRK"},                      // 10
    {nullptr, nullptr},                           // 11: kept in memory only
    {nullptr, "Remote CSRK"},                     // 12
    {nullptr, "Local CSRK"},                      // 13
    {nullptr, "Local Sign Counter"},              // 14
    {nullptr, "Remote Sign Counter"},             // 15
    {nullptr, "Derive LKLTK"},                    // 16
};

// Index 11 gives null just as one out of range does, so callers treat it as having no place in an
// item.
const LeKeyName* leKeyName(int32_t index) {
    if (index < 0 || size_t(index) >= std::size(kLeKeyNames) || kLeKeyNames[index].key == nullptr) return nullptr;
    return &kLeKeyNames[index];
}

// The keys of a decoded item; false for an item whose known keys are not
// where and what they should be.
bool keysOfItem(const prim::Dictionary& dict, std::map<int32_t, std::vector<uint8_t>>* keys) {
    // Keys are gathered in a local map, and *keys is replaced only when the whole item is sound.
    // With null keys the function is a check alone, and nothing is copied.
    std::map<int32_t, std::vector<uint8_t>> out;
    bool sound = true;
    for (int32_t index = 0; sound && index < int32_t(std::size(kLeKeyNames)); ++index) {
        const LeKeyName* name = leKeyName(index);
        if (name == nullptr) continue;
        prim::Ref<prim::Value> value;
        if (name->container) {
            auto container = dict.get(name->container);
            if (!container) continue;
            auto nested = prim::cast<prim::Dictionary>(container);
            // A missing container merely means that its keys are absent, but one of another type
            // condemns the whole item.
            if (!nested) {
                sound = false;
                break;
            }
            value = nested->get(name->key);
        } else {
            value = dict.get(name->key);
        }
        if (!value) continue;
        auto data = prim::cast<prim::Data>(value);
        if (!data) sound = false;
        else if (keys) out[index] = data->vector();
    }
    // When the item is rejected, the keys gathered before the fault was met are wiped rather than
    // handed out.
    if (sound && keys) *keys = std::move(out);
    else
        for (auto& entry : out) wipe(entry.second);
    return sound;
}

// One key of one group's item; `damaged` set when the item did not decode.
int32_t copyLEKey(uint64_t address, int32_t index, std::vector<uint8_t>* out, const char* group, bool synchronizable,
                  bool* damaged) {
    // Emptied first, so that no early return leaves an older key in it. Status 0 does not promise
    // a key: an index without a place in the item, a damaged item and an absent field all return 0
    // with out empty.
    out->clear();
    const LeKeyName* name = leKeyName(index);
    if (name == nullptr) return 0;
    // Tested before the store is asked, so that a locked device gets a status of its own and is
    // not mistaken for one without a key.
    if (!groupReadable(group)) return kBTCSInteractionNotAllowed;
    const std::string account = LeAddressToString(address);
    int32_t status = 0;
    auto dict = _BTCSGetDataCopy(&status, account, group, synchronizable);
    kLog.notice("_BTCSCopyLEData calling _BTCSGetDataCopy, returned %d", int(status));
    if (status == kBTCSUpgradePending) return status;
    // Damage shows in two ways, as a null dictionary with status 0 or as known fields of the wrong
    // type. The flag is only ever set here, never cleared, which lets BTCSCopyLEData pass the same
    // one to both of its reads.
    if (!dict || !keysOfItem(*dict, nullptr)) {
        if (status == 0) {
            kLog.error("Damaged \"%{public}s\" item of %{private}s, skipping it", group, account.c_str());
            if (damaged) *damaged = true;
        }
        return status;
    }
    prim::Ref<prim::Dictionary> place = dict;
    // When the container is absent, place becomes null and the next line leaves out empty.
    if (name->container) place = dict->getDict(name->container);
    // A stored value of zero length counts as no key.
    if (auto data = place ? place->getData(name->key) : nullptr; data && data->size() > 0) *out = data->vector();
    return status;
}
} // namespace

const char* BTCSCopyLEKeyName(int32_t index) {
    const LeKeyName* name = leKeyName(index);
    return name ? name->key : nullptr;
}

// Both copies are wiped here, so a caller that lets the result go out of scope leaves no key bytes
// in freed memory.
BTCSLeData::~BTCSLeData() {
    wipe(local);
    wipe(synced);
}

// Puts one key into the device's item and writes the item back, labelled with the device's UUID,
// from which _BTCSCopyLEAddresses later learns whose address it is. A length of 0 removes the key
// instead. The other keys of a sound item are kept.
int32_t BTCSSetLEData(uint64_t address, const LeDeviceUuid& uuid, int32_t index, const uint8_t* bytes,
                      size_t length, bool synchronizable) {
    const LeKeyName* name = leKeyName(index);
    if (name == nullptr) return kBTCSInvalidKind;
    if (bytes == nullptr && length > 0) return kBTCSNoMemory;
    // Only the remote IRK is synchronized. Any other key asked for as
    // synchronizable is kept where it can be read back, in the device's
    // local item: a synchronizable item of the local group would be read
    // neither as the local nor as the synced copy.
    synchronizable = synchronizable && index == kBTCSRemoteIrkType;
    const char* group = synchronizable ? kBTCSSyncGroup : kBTCSLocalGroup;
    if (!groupReadable(group)) return kBTCSInteractionNotAllowed;
    const std::string account = LeAddressToString(address);
    int32_t status = 0;
    auto dict = _BTCSGetDataCopy(&status, account, group, synchronizable);
    kLog.notice("BTCSSetLEData calling _BTCSGetDataCopy, returned %d", int(status));
    if (status == kBTCSUpgradePending) return status;
    if (dict && !keysOfItem(*dict, nullptr)) {
        kLog.error("Replacing the damaged \"%{public}s\" item of %{private}s", group, account.c_str());
        // Starting afresh gives up the other keys of the damaged item. If it were kept, copyLEKey
        // would go on rejecting the item, and the new key with it.
        dict = nullptr;
    }
    if (!dict) dict = prim::Dictionary::make();
    // For a top-level key this is the removal itself; for a nested one it clears an entry of the
    // same name outside the container.
    if (length == 0) dict->remove(name->key);
    if (name->container == nullptr) {
        if (length > 0) dict->set(name->key, prim::Data::make(bytes, length));
    } else {
        auto nested = dict->getDict(name->container);
        if (length > 0) {
            // The new container is attached before it is filled. Both references point to the same
            // dictionary, so the value set below shows up in dict.
            if (!nested) {
                nested = prim::Dictionary::make();
                dict->set(name->container, nested);
            }
            nested->set(name->key, prim::Data::make(bytes, length));
        } else if (nested) {
            nested->remove(name->key);
        }
    }
    // _BTCSSetData does not write an empty dictionary, so the old item has to be deleted outright.
    // Removing a key from a device without an item ends here too, and returns the deletion's
    // status.
    if (dict->empty()) return _BTCSDeleteItem(account, group, synchronizable);
    return _BTCSSetData(account, LeDeviceUuidString(uuid).c_str(), *dict, group, synchronizable);
}

int32_t _BTCSCopyLEData(uint64_t address, int32_t index, std::vector<uint8_t>* out, const char* group,
                        bool synchronizable) {
    // copyLEKey uses both pointers without a test, so null is turned away here.
    if (out == nullptr || group == nullptr) return kBTCSInvalidKind;
    return copyLEKey(address, index, out, group, synchronizable, nullptr);
}

// Reads the key from the local and the synced item and reports each with its own status, leaving
// the choice between them to the caller. Before the first unlock, for example, a stored index gets
// kBTCSInteractionNotAllowed as syncedStatus while the local copy is still read.
BTCSLeData BTCSCopyLEData(uint64_t address, int32_t index) {
    BTCSLeData data;
    data.localStatus = copyLEKey(address, index, &data.local, kBTCSLocalGroup, false, &data.damaged);
    data.syncedStatus = copyLEKey(address, index, &data.synced, kBTCSSyncGroup, true, &data.damaged);
    kLog.notice("BTCSCopyLEData is calling _BTCSCopyLEData, returned %d", int(data.syncedStatus));
    if (data.localStatus != 0) wipe(data.local);
    if (data.syncedStatus != 0) wipe(data.synced);
    return data;
}

// Both deletions run whatever the first one gives. The result is the synced item's status; a local
// failure shows only in the log.
int32_t BTCSDeleteLEData(uint64_t address) {
    const std::string account = LeAddressToString(address);
    const int32_t local = _BTCSDeleteItem(account, kBTCSLocalGroup, false);
    if (local != 0) kLog.notice("Could not erase LE Data from local credstore with result %d", int(local));
    const int32_t synced = _BTCSDeleteItem(account, kBTCSSyncGroup, true);
    if (synced != 0) kLog.notice("Could not erase LE Data from synced credstore with result %d", int(synced));
    return synced;
}

// Maps each address in the group to its device's UUID. No value means that the group could not be
// listed now, which callers must keep apart from an empty map.
std::optional<std::map<uint64_t, LeDeviceUuid>> _BTCSCopyLEAddresses(const char* group, bool synchronizable) {
    if (group == nullptr) {
        kLog.error("Failed to create query dictionary for LE addresses");
        return std::nullopt;
    }
    if (!groupReadable(group)) {
        kLog.notice("Not listing \"%{public}s\" before the first unlock", group);
        return std::nullopt;
    }
    cs::Status status = cs::Status::Ok;
    auto items = cs::copyAllItems(cs::Query{cs::Store::System, group, std::nullopt, synchronizable}, &status);
    std::map<uint64_t, LeDeviceUuid> addresses;
    if (status != cs::Status::Ok && status != cs::Status::NotFound) {
        kLog.notice("Failed to query credstore with result %d", int(cs::statusNumber(status)));
        // A store that cannot be used now is no empty store: the callers
        // would forget every pairing over it.
        if (status == cs::Status::StoreError) return std::nullopt;
        return addresses;
    }
    for (const cs::Item& item : items) {
        const uint64_t address = LeAddressFromText(item.account);
        // Zero stands for no address here, so it never becomes a key of the map.
        if (address == 0) {
            kLog.error("Address is zero! Skipping");
            continue;
        }
        // The label carries the UUID that BTCSSetLEData wrote; without a valid one the address
        // cannot be tied to a device.
        auto uuid = prim::UUID::parse(item.label);
        if (!uuid) {
            kLog.error("Unable to build UUID from string %{private}s", item.label.c_str());
            continue;
        }
        addresses[address] = uuid->bytes();
    }
    return addresses;
}

std::optional<std::map<uint64_t, LeDeviceUuid>> BTCSCopyLocalLEAddresses() {
    return _BTCSCopyLEAddresses(kBTCSLocalGroup, false);
}

std::optional<std::map<uint64_t, LeDeviceUuid>> BTCSCopySyncedLEAddresses() {
    return _BTCSCopyLEAddresses(kBTCSSyncGroup, true);
}

std::optional<std::map<LeDeviceUuid, uint64_t>> BTCSCopyLEAddresses(bool synchronizable) {
    auto listing = synchronizable ? BTCSCopySyncedLEAddresses() : BTCSCopyLocalLEAddresses();
    if (!listing) return std::nullopt;
    std::map<LeDeviceUuid, uint64_t> byDevice;
    // When a device has several addresses the highest one stays, because the listing is walked in
    // ascending order: of 5 and 9 for one UUID, 9 is kept.
    for (const auto& [address, uuid] : *listing) byDevice[uuid] = address;
    return byDevice;
}

// Applies the same check as the stored items get, so one known key of the wrong type rejects all
// of them. On failure *keys is left as it was.
bool BTCSParseLEItem(const uint8_t* bytes, size_t length, std::map<int32_t, std::vector<uint8_t>>* keys) {
    if (bytes == nullptr || keys == nullptr) return false;
    prim::TypeID type = 0;
    auto dict = decodeDictionary(std::string_view(reinterpret_cast<const char*>(bytes), length), &type);
    return dict && keysOfItem(*dict, keys);
}

// ---- Global keys --------------------------------------------------------------------------

const char* BTCSGlobalKeyName(int32_t kind) {
    // Each name is the account of an item in the global group, so changing one would cut off the
    // key already stored under it.
    switch (kind) {
    case kBTCSEncryptionRoot: return "Encryption Root";
    case kBTCSIdentityRoot: return "Identity Root";
    case kBTCSCloudMasterKeyRoot: return "Cloud Master Key Root";
    case kBTCSCloudPrivateKeyRoot: return "Cloud Private Key Root";
    case kBTCSCloudPublicKeyRoot: return "Cloud Public Key Root";
    case kBTCSCloudNonceRoot: return "Cloud Nonce Root";
    case kBTCSCloudFcIrk: return "Cloud FC IRK";
    case kBTCSCloudFcAddress: return "Cloud FC Address";
    default: return nullptr;
    }
}

// Copies at most capacity bytes but reports the full size, so a *length above the capacity means a
// shortened copy: a 32-byte value read into 16 bytes gives the first 16 and a length of 32. A null
// buffer asks for the size alone.
int32_t BTCSGetGlobalData(int32_t kind, uint8_t* buffer, size_t capacity, size_t* length) {
    const char* name = BTCSGlobalKeyName(kind);
    if (name == nullptr) return kBTCSInvalidKind;
    int32_t status = 0;
    auto dict = _BTCSGetDataCopy(&status, name, kBTCSGlobalGroup, false);
    if (status != 0) kLog.error("_BTCSGetDataCopy returned %d", int(status));
    if (status == kBTCSUpgradePending) return status;
    auto data = dict ? dict->getData(kGlobalKeyField) : nullptr;
    // A missing item, an undecodable one and one without the field all end here, with buffer and
    // length untouched; a nonzero read status shows only in the log.
    if (!data) return kBTCSNotFound;
    if (length) *length = data->size();
    if (buffer) std::memcpy(buffer, data->begin(), std::min(capacity, data->size()));
    return 0;
}

// Builds the dictionary afresh without reading the old one, since a global item has a single field
// and nothing else to keep. A length of 0 stores an empty value and does not delete the item;
// BTCSDeleteGlobalData does that.
int32_t BTCSSetGlobalData(int32_t kind, const uint8_t* bytes, size_t length) {
    const char* name = BTCSGlobalKeyName(kind);
    if (name == nullptr) return kBTCSInvalidKind;
    if (bytes == nullptr && length > 0) return kBTCSNoMemory;
    auto dict = prim::Dictionary::make();
    dict->set(kGlobalKeyField, prim::Data::make(bytes, length));
    return _BTCSSetData(name, nullptr, *dict, kBTCSGlobalGroup, false);
}

int32_t BTCSDeleteGlobalData(int32_t kind) {
    const char* name = BTCSGlobalKeyName(kind);
    if (name == nullptr) return kBTCSInvalidKind;
    return _BTCSDeleteItem(name, kBTCSGlobalGroup, false);
}

} // namespace kelp
