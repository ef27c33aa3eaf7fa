#include "bluetooth/server/pairing/device_database.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/paths.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.DeviceDatabase");

constexpr const char* kSelect =
    "SELECT devices.id, devices.booleanProperties, devices.default_name, devices.pincode, devices.eqSettingID, "
    "devices.nrLevel, devices.customBitpool, devices.extraDelayBeep";
constexpr const char* kByOui =
    " FROM devices, manufacturers, matching_rules_oui, oui_assignments WHERE ((oui_assignments.oui = ?1) AND "
    "(matching_rules_oui.manufacturer_id = oui_assignments.manufacturer_id)) AND (matching_rules_oui.name = ?2) AND "
    "(matching_rules_oui.manufacturer_id = manufacturers.id) AND (matching_rules_oui.device_id = devices.id)";
constexpr const char* kByDeviceId =
    " FROM devices, matching_rules_did WHERE ((matching_rules_did.vid IS NULL) OR (matching_rules_did.vid = ?1)) AND "
    "((matching_rules_did.pid IS NULL) OR (matching_rules_did.pid = ?2)) AND ((matching_rules_did.version IS NULL) "
    "OR (matching_rules_did.version = ?3)) AND (matching_rules_did.device_id = devices.id)";

std::string addressText(const uint8_t a[6]) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
}

// A column as text, or nothing for NULL.
const char* columnText(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return nullptr;
    return reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
}

int32_t decimal(const char* text) { return int32_t(std::strtol(text, nullptr, 10)); }

// The columns a row has, each given to the field of its name.
void applyRow(sqlite3_stmt* statement, DeviceDatabaseEntry* entry) {
    if (const char* v = columnText(statement, 1)) entry->setBooleanProperties(uint32_t(std::strtoul(v, nullptr, 10)));
    if (const char* v = columnText(statement, 2)) {
        entry->hasDefaultName = true;
        entry->defaultName = v;
    }
    if (const char* v = columnText(statement, 3)) {
        entry->hasPincode = true;
        entry->pincode.assign(v);
    }
    if (const char* v = columnText(statement, 4)) entry->eqSettingID = decimal(v);
    if (const char* v = columnText(statement, 5)) entry->nrLevel = decimal(v);
    // Any value turns the override on at the one bitpool the A2DP code knows.
    if (columnText(statement, 6)) entry->customBitpool = 36;
    if (const char* v = columnText(statement, 7)) entry->extraDelayBeep = decimal(v);
}

} // namespace

void DeviceDatabaseEntry::setBooleanProperties(uint32_t bits) {
    auto bit = [bits](int n) { return ((bits >> n) & 1) != 0; };
    quirk0 = {true, bit(0)};
    quirk1 = {true, bit(1)};
    quirk2 = {true, bit(2)};
    quirk3 = bit(3);
    quirk4 = bit(4);
    quirk5 = bit(5);
    quirk6 = bit(6);
    quirk7 = bit(7);
    quirk8 = bit(8);
    quirk9 = bit(9);
    quirk10 = bit(10);
    quirk11 = bit(11);
    quirk12 = bit(12);
    quirk13 = bit(13);
    quirk14 = bit(14);
    quirk15 = bit(15);
    quirk16 = bit(16);
    quirk18 = bit(18);
    quirk19 = bit(19);
    quirk20 = bit(20);
    quirk21 = bit(21);
    quirk22 = bit(22);
    quirk23 = bit(23);
    quirk24 = bit(24);
}

DeviceDatabase* DeviceDatabase::instance() {
    static DeviceDatabase* database = new DeviceDatabase();
    return database;
}

DeviceDatabase::DeviceDatabase() = default;

DeviceDatabase::~DeviceDatabase() { close(); }

void DeviceDatabase::setDeviceBinding(DeviceBinding binding) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    binding_ = std::move(binding);
}

std::string DeviceDatabase::path() {
    if (const char* overridden = std::getenv(kPathVariable); overridden && *overridden) return overridden;
    return tessel::paths::resolve(std::string(kDefaultPath).substr(1)).string();
}

bool DeviceDatabase::isOpen() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return database_ != nullptr;
}

void DeviceDatabase::setCloseDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    closeDelay_ = delay;
}

int32_t DeviceDatabase::lookup(Device* device) {
    DeviceBinding binding;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        binding = binding_;
    }
    if (device == nullptr || !binding.key || !binding.replaceEntries) return 0;
    const DeviceDatabaseKey key = binding.key(device);
    DeviceDatabaseEntry entry;
    bool found = false;
    const int32_t status = lookupEntry(key, &entry, &found);
    // The device takes its lock of its own; it is called outside ours.
    if (found) binding.replaceEntries(device, entry);
    return status;
}

bool DeviceDatabase::runLookup(const std::string& sql, const std::function<bool(sqlite3_stmt*)>& bind,
                               DeviceDatabaseEntry* entry, int64_t* rowId) {
    *rowId = 0;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        kLog.error("Failed to compile SQL statement with error \"%{public}s\"", sqlite3_errmsg(database_));
        sqlite3_finalize(statement);
        return false;
    }
    if (!bind(statement)) {
        kLog.error("Failed to bind values with error \"%{public}s\"", sqlite3_errmsg(database_));
        sqlite3_finalize(statement);
        return false;
    }
    for (;;) {
        const int result = sqlite3_step(statement);
        if (result == SQLITE_ROW) {
            const int64_t id = sqlite3_column_int64(statement, 0);
            if (*rowId == 0) {
                *rowId = id;
                applyRow(statement, entry);
            } else {
                kLog.error("Device database returned more than one row (%d and %d) - db is corrupt", int(*rowId),
                           int(id));
            }
            continue;
        }
        if (result != SQLITE_DONE)
            kLog.error("Failed to retrieve device info as there was an error executing lookup: \"%{public}s\"",
                       sqlite3_errmsg(database_));
        break;
    }
    sqlite3_finalize(statement);
    return *rowId != 0;
}

int32_t DeviceDatabase::lookupEntry(const DeviceDatabaseKey& key, DeviceDatabaseEntry* entry, bool* found) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    DeviceDatabaseEntry result;
    if (found) *found = false;
    if (database_ == nullptr) {
        path_ = path();
        if (sqlite3_open_v2(path_.c_str(), &database_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            kLog.error("Failed to open device database with error \"%{public}s\"",
                       database_ ? sqlite3_errmsg(database_) : "out of memory");
            close();
            return 1;
        }
        kLog.debug("Opened device database at location %s", path_.c_str());
    }
    const std::string device = addressText(key.address);
    const std::string named = key.description.empty() ? device : key.description;
    bool matched = false;
    int64_t rowId = 0;
    if (!key.name.empty()) {
        // The manufacturer's three bytes with their colons.
        const std::string prefix = device.substr(0, 8);
        kLog.notice("Looking up by OUI %s and Name %{private}s", prefix.c_str(), key.name.c_str());
        const bool byOui = runLookup(
            std::string(kSelect) + kByOui,
            [&](sqlite3_stmt* s) {
                return sqlite3_bind_text(s, 1, prefix.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
                       sqlite3_bind_text(s, 2, key.name.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK;
            },
            &result, &rowId);
        if (byOui) kLog.notice("Found a OUI profile for %{private}s at row %d", named.c_str(), int(rowId));
        matched = matched || byOui;
    }
    if (key.hasDeviceId) {
        kLog.notice("Looking up by vidSrc 0x%x vid 0x%x pid 0x%x version 0x%x", key.vendorIdSource, key.vendorId,
                    key.productId, key.version);
        const bool byDeviceId = runLookup(
            std::string(kSelect) + kByDeviceId,
            [&](sqlite3_stmt* s) {
                return sqlite3_bind_int64(s, 1, key.vendorId) == SQLITE_OK &&
                       sqlite3_bind_int64(s, 2, key.productId) == SQLITE_OK &&
                       sqlite3_bind_int64(s, 3, key.version) == SQLITE_OK;
            },
            &result, &rowId);
        if (byDeviceId) kLog.notice("Found a DID profile for %{private}s at row %d", named.c_str(), int(rowId));
        matched = matched || byDeviceId;
    }
    if (matched) {
        if (entry) *entry = result;
        if (found) *found = true;
    }
    armCloseTimer();
    return 0;
}

void DeviceDatabase::armCloseTimer() {
    if (!closeTimer_) {
        closeTimer_ = tessel::dispatch::Source::createTimer(tessel::dispatch::Queue::global());
        std::weak_ptr<tessel::dispatch::Source> timer = closeTimer_;
        closeTimer_->setEventHandler([this, timer] {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            // A lookup that re-armed a newer timer keeps the database open.
            if (closeTimer_ != timer.lock()) return;
            close();
        });
        closeTimer_->setTimer(tessel::dispatch::timeFromNow(closeDelay_), tessel::dispatch::Duration::zero(),
                             std::chrono::seconds(1));
        closeTimer_->activate();
        return;
    }
    closeTimer_->setTimer(tessel::dispatch::timeFromNow(closeDelay_), tessel::dispatch::Duration::zero(),
                             std::chrono::seconds(1));
}

void DeviceDatabase::close() {
    if (database_) {
        sqlite3_close(database_);
        database_ = nullptr;
        kLog.debug("Closed device database");
    }
    if (closeTimer_) {
        closeTimer_->cancel();
        closeTimer_ = nullptr;
    }
}

} // namespace kelp
