// The controller as the LE managers see it: the listener of its reports and
// the vendor commands of the observer's filters. The controller object
// (controller/, above this area) fans its reports out to the listeners and
// installs the commands as it is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "bluetooth/server/core/byte_buffer.h"
#include "bluetooth/server/core/uuid_value.h"

namespace kelp {

struct LeScanFilter;

// Implemented by managers that want the controller's reports; an operation
// a listener does not care about has an empty body.
class ControllerEventListener {
public:
    virtual ~ControllerEventListener() = default;
    virtual void lostDevicesReported(const ByteBuffer& first, const ByteBuffer& second) = 0;
    virtual void vendorReport4(uint16_t a, uint16_t b, uint16_t c, uint16_t d) = 0;
    virtual void linkQualityReport(const uint8_t* record) = 0;
    virtual void vendorReport2(uint16_t handle, uint8_t value) = 0;
    virtual void vendorReport3(uint16_t value, uint8_t first, uint8_t second) = 0;
    virtual void vendorReportData(uint8_t a, uint8_t b, uint8_t c, const uint8_t* data, size_t length) = 0;
};

// The controller as the observer and its scan agents program it: the
// vendor commands of its scan filters (each answers 0 on success), its
// chipset id and the listeners of its reports (the observer's is
// LeObserver::controllerListener).
class LeObserverController {
public:
    virtual ~LeObserverController() = default;
    virtual int32_t addMatchingAddress(uint64_t address) = 0;
    virtual int32_t clearMatchingAddresses() = 0;
    virtual int32_t selectScanFilterFeatures(bool on) = 0;
    virtual int32_t addServiceUuidFilter(const UuidValue& uuid) = 0;
    virtual int32_t clearServiceUuidFilters() = 0;
    virtual int32_t addZoneMonitorEntry(const uint8_t* zone, size_t length, uint8_t value) = 0;
    virtual int32_t resetZoneMonitor() = 0;
    virtual int32_t setZoneMonitoring(bool on) = 0;
    virtual int32_t resetAdvMatchingRules() = 0;
    virtual int32_t addAdvMatchingRule(const LeScanFilter& rule, bool matchAll) = 0;
    // Bit `type` set: reports matching a rule of that type pass the
    // controller's duplicate filter.
    virtual int32_t setDuplicateFilterBypass(uint32_t mask) = 0;
    virtual int32_t enableExtendedDuplicateFilter(bool on) = 0;
    virtual std::optional<uint32_t> chipsetId() = 0;
    virtual void addListener(ControllerEventListener* listener) = 0;
    virtual void removeListener(ControllerEventListener* listener) = 0;
};

// Installed by the controller area when it makes its controller object.
// While none is installed the observer has no controller: every command
// answers 1, there is no chipset id and no report comes
// (LeObserver::Environment::controller).
void SetLeObserverController(LeObserverController* controller);

} // namespace kelp
