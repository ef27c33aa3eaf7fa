// The PIN-code defaults database: a read-only SQLite file of known remote
// classic devices that ships with the system, giving a default PIN code and
// interoperability quirks. A device is matched by the manufacturer prefix of
// its address with its name, and by its Device ID; what matches becomes the
// device's one `DeviceDatabaseEntry`. The file is opened by a lookup and
// closed 10 s after the last one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "bluetooth/server/pairing/pin_code.h"
#include "platform/dispatch/dispatch.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kelp {

class Device;

// Known, then its value.
struct TriState {
    bool known = false;
    bool value = false;
    bool isTrue() const { return known && value; }
    bool isFalse() const { return known && !value; }
};

struct DeviceDatabaseEntry {
    bool hasPincode = false;
    PinCode pincode;
    TriState quirk1;                  // with quirk2: a failed pairing cancels every pending one
    bool hasDefaultName = false;
    std::string defaultName;
    TriState quirk0;
    TriState quirk2;
    bool hasSecondName = false;       // never filled by a lookup
    std::string secondName;
    bool quirk3 = false;
    bool quirk4 = false;              // pause after the SDP query
    bool quirk5 = false;              // noisy car kit: audio link dropped early on hang-up
    int32_t extraDelayBeep = 0;       // extra delay of the hands-free audio link
    bool quirk11 = true;
    bool quirk6 = false;              // car-kit call acceptance workaround
    bool quirk7 = false;              // read by the pairing manager
    bool quirk8 = false;              // answering incoming calls needs a workaround
    int32_t customBitpool = 0;        // SBC bitpool override when non-zero
    int32_t nrLevel = 0;              // hands-free noise-reduction level
    bool quirk9 = false;              // hands-free and phone-book character set
    bool quirk10 = false;             // RSSI threshold while hands-free is connected
    int32_t eqSettingID = 0;          // hands-free audio tuning
    bool quirk12 = false;             // message access only with a Device ID
    bool quirk13 = false;             // remote control skips its capability check
    bool quirk14 = false;             // A2DP stream start; remote-control browsing broken
    bool quirk15 = false;             // message-access handle requests
    bool quirk16 = false;             // network-sharing car-kit workaround
    bool quirk18 = false;             // no audio link (SCO)
    bool quirk19 = false;             // message-access listing
    bool quirk20 = false;             // role switch disabled
    bool quirk21 = false;             // link supervision timeout extended to 10000 ms
    bool quirk22 = false;             // car-stereo type override
    bool quirk23 = false;             // on the 48 kHz deny list
    bool quirk24 = false;             // on the 48 kHz allow list

    // Bits 0 to 24 of the booleanProperties column (17 is not used).
    void setBooleanProperties(uint32_t bits);
};

// What a lookup matches a device by.
struct DeviceDatabaseKey {
    uint8_t address[6] = {};
    std::string name;
    // The device as its log lines name it; empty: its address.
    std::string description;
    bool hasDeviceId = false;
    uint32_t vendorIdSource = 0, vendorId = 0, productId = 0, version = 0;
};

class DeviceDatabaseBase {
public:
    virtual int32_t lookup(Device* device) = 0;
    virtual ~DeviceDatabaseBase() = default;
};

class DeviceDatabase : public DeviceDatabaseBase {
public:
    static constexpr const char* kPathVariable = "path_to_defaults";
    static constexpr const char* kDefaultPath = "/Library/Application Support/Kelpserv/pincode_defaults.db";

    static DeviceDatabase* instance();

    // How the database reads a device and stores its entry; the device
    // model, above this module, installs it.
    struct DeviceBinding {
        std::function<DeviceDatabaseKey(Device*)> key;
        std::function<void(Device*, const DeviceDatabaseEntry&)> replaceEntries;
    };
    void setDeviceBinding(DeviceBinding binding);

    // Fills the device's entry when a profile matches (else it keeps what
    // it had); 0, or 1 when the database cannot be opened.
    int32_t lookup(Device* device) override;
    // The lookup itself: `found` tells whether a profile matched.
    int32_t lookupEntry(const DeviceDatabaseKey& key, DeviceDatabaseEntry* entry, bool* found);

    // The file in use: "path_to_defaults" when set, else the default under
    // the root. Read again whenever the database is opened.
    std::string path();
    bool isOpen();
    // How long after the last lookup the database closes (10 s).
    void setCloseDelay(std::chrono::milliseconds delay);

private:
    DeviceDatabase();
    ~DeviceDatabase() override;
    bool runLookup(const std::string& sql, const std::function<bool(sqlite3_stmt*)>& bind,
                   DeviceDatabaseEntry* entry, int64_t* rowId);
    void armCloseTimer();
    void close();

    std::recursive_mutex lock_;
    DeviceBinding binding_;
    std::string path_;
    sqlite3* database_ = nullptr;
    tessel::dispatch::SourcePtr closeTimer_;
    std::chrono::milliseconds closeDelay_{10000};
};

} // namespace kelp
