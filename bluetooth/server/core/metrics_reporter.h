// MetricsReporter: turns events of the daemon into records of the Bluetooth
// metrics schema (qrm::metrics) and submits them to the platform's metrics
// service. Some metrics are pushed when something happens; others are
// answered when the metrics service asks (queriable metrics). Process-wide
// singleton, created on first use; it holds no lock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bluetooth/server/core/accessory_metrics.h"
#include "bluetooth/server/core/metric_events.h"
#include "bluetooth/server/core/pairing_hooks.h"
#include "bluetooth/server/core/power_manager.h"
#include "bluetooth/server/core/service_hooks.h"
#include "bluetooth/server/core/device_hooks.h"

namespace google::protobuf {
class Message;
}
namespace qrm {
class MetricContainer;
class QRMServerConnection;
}

namespace kelp {

// Bluetooth's metrics component; every identifier is 0xB0000 plus the
// metric's number.
inline constexpr uint32_t kMetricsComponentBluetooth = 11;
inline constexpr uint32_t MetricId(uint32_t number) { return (kMetricsComponentBluetooth << 16) | number; }

// Metric identifiers the reporter registers as queriable.
inline constexpr uint32_t kMetricPowerState = 0xB0001;
inline constexpr uint32_t kMetricPairedDevices = 0xB0002;
inline constexpr uint32_t kMetricBrindleState = 0xB0025;
inline constexpr uint32_t kMetricBrindlePhyStats = 0xB0049;
inline constexpr uint32_t kMetricControllerStatistics = 0xB0041;
inline constexpr uint32_t kMetricEncryptionKeySize = 0xB0050;

// Error-event kinds (submitErrorEvent).
enum MetricsErrorKind : uint32_t {
    kMetricsErrorHardwareError = 0,
    kMetricsErrorUartCoreDump = 1,
    kMetricsErrorVendorEvent = 2,
    kMetricsErrorCompletionTimeout = 4,
    kMetricsErrorCommandStall = 5,
    kMetricsErrorNoSleep = 6,
    kMetricsErrorDeviceErrorReport = 7,
    kMetricsErrorFatalDriverError = 8,
    kMetricsErrorDriverError = 9,
    kMetricsErrorResetWhilePowered = 10,
    kMetricsErrorBootFailure = 11,
};

// Raw bytes of an address (all six, most significant first) and of its OUI.
std::string MetricsAddressBytes(const BdAddr& address);
std::string MetricsOuiBytes(const BdAddr& address);
// An LE typed address (bytes 0 to 5 least significant first, byte 6 the
// type) as most-significant-first address bytes.
BdAddr MetricsLeAddress(uint64_t typedAddress);

// The lower-cased name when it is one of the known car kits and headsets,
// else the empty string.
std::string CarDeviceNameFilter(const std::string& name);

// The reporter's interface, in slot order.
class MetricsReporterInterface {
public:
    virtual ~MetricsReporterInterface() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void submitEvent(const MetricsEvent& event) = 0;
    virtual void submitAccessoryEvent(const AccessoryMetricsRecord& record) = 0;
    virtual void submitHardwareFailure(const char* text1, int32_t result, const char* text2) = 0;
    virtual void submitA2dpLinkInfo(const A2dpLinkStatsRecord& record) = 0;
    virtual void submitHfpLinkInfo(const HfpLinkStatsRecord& record) = 0;
    virtual void submitErrorEvent(uint32_t kind, uint32_t code, const std::string& text) = 0;
    virtual void submitDriverEvent(uint32_t statisticType, uint64_t value) = 0;
    virtual void submitDriverCounter(uint64_t value) = 0;
    virtual void submitWeavePairingStep(uint32_t step) = 0;
    virtual void submitWeavePairingCount(uint32_t step, uint64_t value) = 0;
    virtual void submitControllerEvent(std::pair<uint32_t, uint32_t> event) = 0;
};

// The pipes' link metrics (pipes/, above the core), which the metrics
// service may ask for at any time once the reporter runs; kelpd installs
// them at start. Unset, such a query submits nothing.
struct PipeMetricsHooks {
    void (*linkState)() = nullptr;
    void (*phyStats)() = nullptr;
};
void SetPipeMetricsHooks(const PipeMetricsHooks& hooks);

class MetricsReporter : public MetricsReporterInterface,
                        public PowerEventListener,
                        public PairingListener,
                        public ServiceManagerListener {
public:
    static MetricsReporter* instance();

    MetricsReporter();
    ~MetricsReporter() override;

    void start() override;
    void stop() override;
    bool isStarted() const;

    void submitEvent(const MetricsEvent& event) override;
    void submitAccessoryEvent(const AccessoryMetricsRecord& record) override;
    void submitHardwareFailure(const char* text1, int32_t result, const char* text2) override;
    void submitA2dpLinkInfo(const A2dpLinkStatsRecord& record) override;
    void submitHfpLinkInfo(const HfpLinkStatsRecord& record) override;
    void submitErrorEvent(uint32_t kind, uint32_t code, const std::string& text) override;
    void submitDriverEvent(uint32_t statisticType, uint64_t value) override;
    void submitDriverCounter(uint64_t value) override;
    void submitWeavePairingStep(uint32_t step) override;
    void submitWeavePairingCount(uint32_t step, uint64_t value) override;
    // Vendor-event callbacks report here; nothing is submitted.
    void submitControllerEvent(std::pair<uint32_t, uint32_t> event) override;
    // Tests watch what reaches the operation above (null: nobody).
    using ControllerEventObserver = std::function<void(std::pair<uint32_t, uint32_t> event)>;
    void setControllerEventObserverForTesting(ControllerEventObserver observer);

    // PowerEventListener: event 1 (power state changed) submits the power state.
    void powerEvent(uint32_t event, int32_t value) override;
    void powerStateChanged();

    // PairingListener.
    void pairingCompleted(Device* device, uint32_t status) override;
    void deviceUnpaired(Device* device, uint32_t reason) override;

    // ServiceManagerListener.
    void serviceEvent(Device* device, uint32_t services, uint32_t event, uint32_t result) override;

    // Queriable metrics, as the metrics service's callbacks run them.
    void submitPowerState();
    void submitPairedDevices();
    void submitEncryptionKeySize();
    void requestControllerStatistics();

    // Sets the timestamp when unset and hands the message to the container.
    static void storeMetric(qrm::MetricContainer* container, std::unique_ptr<google::protobuf::Message> message);

    // What the reporter reads of devices, peers and managers. Defaults read
    // the daemon's managers; tests replace them.
    struct DeviceInfo {
        BdAddr address{};
        std::string name;
        uint16_t vendorIdSource = 0, vendorId = 0, productId = 0, version = 0;
        bool accessory = false;
        bool hasCachedClassOfDevice = false;
        uint32_t cachedClassOfDevice = 0;
        uint32_t classOfDevice = 0;
        uint8_t encryptionKeySize = 0;
    };
    struct PeerInfo {
        // Bytes 0 to 5 the address least significant first, byte 6 the type.
        uint64_t typedAddress = 0;
        std::string name;
        std::string cloudIdentifier;
    };
    struct Sources {
        std::function<DeviceInfo(Device*)> device;
        std::function<PeerInfo(const LePeerId&)> peer;
        std::function<std::vector<Device*>()> pairedDevices;
        std::function<int32_t()> powerState;
        std::function<uint32_t()> random;
        std::function<bool()> supportsDiversity;
        // The controller's firmware description; false when none is held.
        std::function<bool(std::string*)> firmwareDescription;
        // The controller's chipset id; false without a controller.
        std::function<bool(uint32_t*)> chipsetId;
        std::function<void()> requestStatistics;
    };
    static Sources defaultSources();
    void setSourcesForTesting(Sources sources);
    const Sources& sources() const { return sources_; }

private:
    // The submission path: nothing while stopped or without a container.
    void submit(uint32_t identifier, std::unique_ptr<google::protobuf::Message> message);

    void submitServiceEvent(uint32_t identifier, Device* device, uint32_t services, uint32_t result,
                            bool withResult);
    void submitAudioEvent(uint32_t identifier, Device* device, uint32_t result);

    // The device-derived values of Part-wide use.
    DeviceInfo deviceInfo(Device* device) const;
    PeerInfo peerInfo(const LePeerId& peer) const;

    // A submission racing stop() keeps the connection alive while it uses
    // it; the mutex only guards the pointer.
    mutable std::mutex connectionMutex_;
    std::shared_ptr<qrm::QRMServerConnection> connection_;
    Sources sources_;
    std::mutex observerMutex_;
    ControllerEventObserver controllerEventObserver_;
};

} // namespace kelp
