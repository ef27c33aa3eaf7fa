#include "wifi/daemon/wifi_security.h"

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/credstore/credstore.h"
#include "platform/lockvault/lockvault.h"
#include "platform/notify/notify.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/driverapi/corvex80211.h"

using tessel::prim::Array;
using tessel::prim::Data;
using tessel::prim::Date;
using tessel::prim::Dictionary;
using tessel::prim::Ref;
using tessel::prim::String;
namespace credstore = tessel::credstore;

namespace {

constexpr double kUnixToReferenceDate = 978307200; // 1970-01-01 to 2001-01-01, in seconds

// Status numbers the log lines carry for the store's answers.
int statusCode(credstore::Status s) {
    switch (s) {
    case credstore::Status::Ok: return 0;
    case credstore::Status::NotFound: return -25300;
    case credstore::Status::Duplicate: return -25299;
    case credstore::Status::InvalidArgument: return -50;
    case credstore::Status::StoreError: return -25291;
    }
    return -1;
}

template <class... A>
void logError(const char* format, const A&... args) {
    WiFiLoggingPrintWithSystemLog(kWiFiLogError, format, args...);
}

credstore::Query itemQuery(const String* ssid, bool systemStore, const char* service = kWiFiSecurityService) {
    return credstore::Query{systemStore ? credstore::Store::System : credstore::Store::Default, service, ssid->value(),
                            std::nullopt}; // synchronizable or not
}

credstore::Query allItemsQuery(const char* service) {
    return credstore::Query{credstore::Store::System, service, std::nullopt, std::nullopt};
}

bool validUTF8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (!len || i + len > s.size()) return false;
        for (size_t j = 1; j < len; ++j)
            if ((static_cast<unsigned char>(s[i + j]) >> 6) != 2) return false;
        i += len;
    }
    return true;
}

void announcePasswordChange() { (void)tessel::notify::post(kWiFiPasswordChangedNotification); }

// Passphrases kept under the earlier service move to "Quayside", once per
// process and only while the store may be read; an item already under
// "Quayside" for the same SSID wins. Moving is not a change of passphrase,
// so nothing is announced.
std::atomic<bool> gLegacyCarriedOver{false};

void carryOverLegacyPasswords() {
    if (gLegacyCarriedOver.load() || !WiFiSecurityIsCredstoreReadable()) return;
    credstore::Status status = credstore::Status::Ok;
    auto legacy = credstore::copyAllItems(allItemsQuery(kWiFiSecurityLegacyService), &status);
    if (status != credstore::Status::Ok && status != credstore::Status::NotFound) return; // try again later
    bool complete = true;
    for (const auto& old : legacy) {
        auto ssid = String::make(old.account);
        auto item = credstore::copyItem(itemQuery(ssid.get(), true, kWiFiSecurityLegacyService), true);
        if (!item || !item->secret) continue;
        auto add = credstore::addItem(itemQuery(ssid.get(), true), *item->secret, credstore::kAccessibleAfterFirstUnlock);
        if (add != credstore::Status::Ok && add != credstore::Status::Duplicate) {
            complete = false;
            continue;
        }
        (void)credstore::deleteItem(itemQuery(ssid.get(), true, kWiFiSecurityLegacyService));
        WiFiLoggingPrint(kWiFiLogNotice, "%s: moved the password of %@ to the Wi-Fi service\n",
                         "__WiFiSecurityCarryOverLegacyPasswords", ssid.get());
    }
    if (complete) gLegacyCarriedOver.store(true);
}

String* copyPassword(const String* ssid, bool systemStore) {
    if (!ssid) return nullptr;
    if (!WiFiSecurityIsCredstoreReadable()) {
        WiFiLoggingPrint(kWiFiLogNotice, "Cannot copy password for %@. Device wasn't unlocked yet\n", ssid);
        return nullptr;
    }
    carryOverLegacyPasswords();
    credstore::Status status = credstore::Status::Ok;
    auto item = credstore::copyItem(itemQuery(ssid, systemStore), true, &status);
    if (item && item->secret) return validUTF8(*item->secret) ? String::make(*item->secret).detach() : nullptr;
    logError("%s:[%@] Error result %d \n\n", "__WiFiSecurityCopyPassword", ssid, statusCode(status));
    return nullptr;
}

bool setPassword(const String* ssid, const String* password, bool systemStore) {
    const char* fn = "__WiFiSecuritySetPassword";
    if (!ssid) {
        logError("%s: null account\n", fn);
        return false;
    }
    if (!password) {
        logError("%s: null password\n", fn);
        return false;
    }
    const std::string& bytes = password->value();
    auto current = Ref<String>::adopt(copyPassword(ssid, systemStore));
    if (current && current->value() == bytes) return true;
    const credstore::Query query = itemQuery(ssid, systemStore);
    const credstore::Status status =
        current ? credstore::updateItem(query, credstore::ItemChange{bytes, std::nullopt})
                : credstore::addItem(query, bytes, credstore::kAccessibleAfterFirstUnlock);
    if (status != credstore::Status::Ok) {
        logError("%s:[%@] Error result %d \n\n", fn, ssid, statusCode(status));
        return false;
    }
    announcePasswordChange();
    return true;
}

bool removePassword(const String* ssid, bool systemStore) {
    const char* fn = "__WiFiSecurityRemovePassword";
    if (!ssid) {
        logError("%s: null account\n", fn);
        return false;
    }
    // A passphrase not carried over yet goes too.
    if (systemStore) (void)credstore::deleteItem(itemQuery(ssid, true, kWiFiSecurityLegacyService));
    const credstore::Status status = credstore::deleteItem(itemQuery(ssid, systemStore));
    if (status != credstore::Status::Ok) {
        logError("%s:[%@] Error result %d \n\n", fn, ssid, statusCode(status));
        return false;
    }
    announcePasswordChange();
    return true;
}

// The system-store item of the SSID with its attributes, for the two
// attribute queries; nothing (logged) when it cannot be read.
std::optional<credstore::Item> copyAttributes(const char* fn, const String* ssid, const char* errorFormat) {
    if (!ssid) {
        logError("%s: null account\n", fn);
        return std::nullopt;
    }
    if (!WiFiSecurityIsCredstoreReadable()) {
        logError("%s: Cannot get credstore attributes for %@. Device wasn't unlocked yet\n", fn, ssid);
        return std::nullopt;
    }
    carryOverLegacyPasswords();
    credstore::Status status = credstore::Status::Ok;
    auto item = credstore::copyItem(itemQuery(ssid, true), false, &status);
    if (!item) logError(errorFormat, fn, ssid, statusCode(status));
    return item;
}

Date* dateOf(double unixSeconds) { return Date::make(unixSeconds - kUnixToReferenceDate).detach(); }

} // namespace

void WiFiSecurityResetCarryOverForTesting() { gLegacyCarriedOver.store(false); }

bool WiFiSecurityIsCredstoreReadable() {
    // Asked afresh every time: the answer changes at the first unlock.
    return !(tessel::lockvault::getLockState() == tessel::lockvault::kLockStateLocked &&
             !tessel::lockvault::isUnlockedSinceBoot());
}

String* WiFiSecurityCopyPassword(const String* ssid) { return copyPassword(ssid, true); }
String* WiFiSecurityCopyPasswordFromDefaultStore(const String* ssid) { return copyPassword(ssid, false); }
bool WiFiSecuritySetPassword(const String* ssid, const String* password) { return setPassword(ssid, password, true); }
bool WiFiSecuritySetPasswordInDefaultStore(const String* ssid, const String* password) {
    return setPassword(ssid, password, false);
}

bool WiFiSecurityRemovePassword(const String* ssid) {
    if (ssid) logError("%s: Removing password for %@\n", "WiFiSecurityRemovePassword", ssid);
    return removePassword(ssid, true);
}
bool WiFiSecurityRemovePasswordFromDefaultStore(const String* ssid) { return removePassword(ssid, false); }

Date* WiFiSecurityCopyPasswordModificationDate(const String* ssid) {
    auto item = copyAttributes("WiFiSecurityCopyPasswordModificationDate", ssid, "%s:[%@] Error result %d\n");
    return item && item->modificationDate > 0 ? dateOf(item->modificationDate) : nullptr;
}

bool WiFiSecurityIsPasswordSyncing(const String* ssid) {
    auto item = copyAttributes("WiFiSecurityIsPasswordSyncing", ssid, "%s:[%@] Error result %d \n\n");
    return item && item->synchronizable;
}

bool WiFiSecuritySetPasswordSyncable(const String* ssid, bool syncable) {
    const char* fn = "WiFiSecuritySetPasswordSyncable";
    if (!ssid) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null account\n", fn);
        return false;
    }
    // The passphrase only shows that the item exists.
    if (!Ref<String>::adopt(copyPassword(ssid, true))) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null existingPassword\n", fn);
        return false;
    }
    const credstore::Status status =
        credstore::updateItem(itemQuery(ssid, true), credstore::ItemChange{std::nullopt, syncable});
    if (status != credstore::Status::Ok) {
        logError("%s:[%@]%d Error result %d \n\n", fn, ssid, syncable ? 1 : 0, statusCode(status));
        return false;
    }
    return true;
}

Array* WiFiSecurityCopyAttributesForAllQuaysideEntries() {
    const char* fn = "WiFiSecurityCopyAttributesForAllQuaysideEntries";
    if (!WiFiSecurityIsCredstoreReadable()) {
        logError("%s: Cannot get all quayside credstore attributes. Device wasn't unlocked yet\n", fn);
        return nullptr;
    }
    carryOverLegacyPasswords();
    credstore::Status status = credstore::Status::Ok;
    auto items = credstore::copyAllItems(allItemsQuery(kWiFiSecurityService), &status);
    if (status == credstore::Status::StoreError) logError("%s Error result %d\n", fn, statusCode(status));
    if (items.empty()) return nullptr;
    auto out = Array::make();
    out->reserve(items.size());
    for (const auto& item : items) {
        auto attributes = tessel::prim::dict({{kSecAttrAccount, item.account},
                                              {kSecAttrService, item.service},
                                              {kSecAttrSynchronizable, item.synchronizable},
                                              {kSecAttrAccessible, item.accessible}});
        attributes->set(kSecAttrModificationDate, Ref<Date>::adopt(dateOf(item.modificationDate)));
        attributes->set(kSecAttrCreationDate, Ref<Date>::adopt(dateOf(item.creationDate)));
        out->append(attributes);
    }
    return out.detach();
}

String* WiFiSecurityCopyPreSharedKey(const String* password, const Data* ssid) {
    if (!password || !ssid) return nullptr;
    uint8_t key[32] = {};
    bool hashed = false;
    if (_derivePresharedKey(password->value().c_str(), key, &hashed, ssid->bytes().data(), ssid->size()) != 0)
        return nullptr;
    std::string hex;
    hex.reserve(64);
    for (uint8_t b : key) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    return String::make(std::move(hex)).detach();
}
