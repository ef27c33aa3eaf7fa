#include "bluetooth/server/core/metrics_reporter.h"

#include <atomic>
#include <random>
#include <set>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/singletons.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/server/core/controller_hooks.h"
#include "bluetooth/stack/vsc/vsc.h"
#include "bluetooth_metrics.pb.h"
#include "platform/log/log.h"
#include "platform/metrics/metrics.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Metrics");

namespace pb = qrm::metrics;

// Chipsets of the second controller family answer the statistics query.
constexpr uint32_t kStatisticsChipsetFirst = 2000;
constexpr uint32_t kStatisticsChipsetLast = 3999;

} // namespace

KELP_SINGLETON(MetricsReporter)

std::string MetricsAddressBytes(const BdAddr& address) {
    return std::string(reinterpret_cast<const char*>(address.data()), address.size());
}

std::string MetricsOuiBytes(const BdAddr& address) {
    return std::string(reinterpret_cast<const char*>(address.data()), 3);
}

BdAddr MetricsLeAddress(uint64_t typedAddress) {
    BdAddr address{};
    for (size_t i = 0; i < address.size(); ++i) {
        address[address.size() - 1 - i] = static_cast<uint8_t>(typedAddress >> (8 * i));
    }
    return address;
}

std::string CarDeviceNameFilter(const std::string& name) {
    static const std::set<std::string> kNames = {
        "accent", "audi", "azera", "blue&me", "bmw", "buick", "cadillac", "car m_media", "car multimedia",
        "chevrolet", "elantra", "ferrari", "genesis", "gmc", "handsfreelink", "hands free system",
        "jaguar", "kia motors", "lexus", "mazda", "mb bluetooth", "my-car", "my altima", "my armada",
        "my car", "my maxima", "my murano", "my pathfinder", "my rogue", "my sentra", "my titan",
        "my versa", "my quest", "pcm", "range rover", "santa fe", "sonata", "subaru", "sync", "tesla",
        "toyota", "tucson", "uconnect", "veloster", "vw", "aukey ep-b4", "bluebuds x", "dr-bt50",
        "freedom sprint", "hesh 2 wireless", "jabra rox wireless", "jaybird bluebud x",
        "jbl micro wireless", "koss bt540i", "lg hbs760", "marsee one x", "mdr-1rbt", "motorola s9-hd",
        "parrot zik 3", "pdx-b11 yamaha", "plt_m70", "presence", "s11-flex hd", "sb2 wireless",
        "sync by 50"};
    std::string lower(name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return kNames.count(lower) != 0 ? lower : std::string();
}

MetricsReporter::MetricsReporter() : sources_(defaultSources()) {}

// A reporter that goes while started must not stay on the managers' lists.
MetricsReporter::~MetricsReporter() { stop(); }

MetricsReporter::Sources MetricsReporter::defaultSources() {
    Sources s;
    s.device = [](Device* device) {
        DeviceInfo info;
        if (device == nullptr) return info;
        info.address = CoreDevices::address(device);
        info.name = CoreDevices::name(device);
        const DeviceIdNumbers id = CoreDevices::deviceId(device);
        info.vendorIdSource = id.vendorIdSource;
        info.vendorId = id.vendorId;
        info.productId = id.productId;
        info.version = id.version;
        info.accessory = CoreDevices::isMakerAccessory(device);
        info.hasCachedClassOfDevice = CoreDevices::cachedClassOfDevice(device, &info.cachedClassOfDevice);
        info.classOfDevice = CoreDevices::classOfDevice(device);
        info.encryptionKeySize = CoreDevices::encryptionKeySize(device);
        return info;
    };
    s.peer = [](const LePeerId& peer) {
        PeerInfo info;
        info.typedAddress = CoreLe::peerAddress(peer);
        info.name = CoreLe::peerName(peer);
        info.cloudIdentifier = CoreLe::peerCloudIdentifier(peer);
        return info;
    };
    s.pairedDevices = [] {
        std::vector<Device*> devices;
        CorePairing::pairedDevices(devices);
        return devices;
    };
    s.powerState = [] { return static_cast<int32_t>(PowerManager::instance()->getPowerState()); };
    s.random = [] {
        thread_local std::mt19937 engine{std::random_device{}()};
        return static_cast<uint32_t>(engine());
    };
    s.supportsDiversity = [] { return PlatformCapabilities::instance()->supportsDiversity(); };
    s.firmwareDescription = [](std::string* out) {
        return CoreControllers::firmwareVersion(*out) == 0;
    };
    s.chipsetId = [](uint32_t* out) {
        CoreController* controller = CoreControllers::instance();
        if (controller == nullptr) return false;
        *out = controller->chipsetId;
        return true;
    };
    s.requestStatistics = [] {
        if (CoreController* controller = CoreControllers::instance()) {
            controller->readFirmwareMemoryStatistics();
        }
    };
    return s;
}

void MetricsReporter::setSourcesForTesting(Sources sources) { sources_ = std::move(sources); }

MetricsReporter::DeviceInfo MetricsReporter::deviceInfo(Device* device) const {
    return sources_.device ? sources_.device(device) : DeviceInfo{};
}

MetricsReporter::PeerInfo MetricsReporter::peerInfo(const LePeerId& peer) const {
    return sources_.peer ? sources_.peer(peer) : PeerInfo{};
}

bool MetricsReporter::isStarted() const {
    std::lock_guard<std::mutex> guard(connectionMutex_);
    return connection_ != nullptr;
}

namespace {
// Installed on the main queue at start, read on the metrics service's.
std::atomic<void (*)()> gPipeLinkState{nullptr};
std::atomic<void (*)()> gPipePhyStats{nullptr};

void callPipeMetric(const std::atomic<void (*)()>& hook) {
    if (void (*submit)() = hook.load()) submit();
}
} // namespace

void SetPipeMetricsHooks(const PipeMetricsHooks& hooks) {
    gPipeLinkState.store(hooks.linkState);
    gPipePhyStats.store(hooks.phyStats);
}

void MetricsReporter::start() {
    std::shared_ptr<qrm::QRMServerConnection> connection;
    {
        std::lock_guard<std::mutex> guard(connectionMutex_);
        if (connection_) return;
        connection_ = std::make_shared<qrm::QRMServerConnection>(kMetricsComponentBluetooth);
        connection = connection_;
    }
    connection->RegisterQueriableMetricCallbackForIdentifier(kMetricPowerState,
                                                             [this](uint32_t) { submitPowerState(); });
    connection->RegisterQueriableMetricCallbackForIdentifier(kMetricPairedDevices,
                                                             [this](uint32_t) { submitPairedDevices(); });
    connection->RegisterQueriableMetricCallbackForIdentifier(
        kMetricBrindleState, [](uint32_t) { callPipeMetric(gPipeLinkState); });
    connection->RegisterQueriableMetricCallbackForIdentifier(
        kMetricBrindlePhyStats, [](uint32_t) { callPipeMetric(gPipePhyStats); });
    connection->RegisterQueriableMetricCallbackForIdentifier(kMetricControllerStatistics,
                                                             [this](uint32_t) { requestControllerStatistics(); });
    connection->RegisterQueriableMetricCallbackForIdentifier(kMetricEncryptionKeySize,
                                                             [this](uint32_t) { submitEncryptionKeySize(); });

    PowerManager::instance()->addListener(this);
    CorePairing::addListener(this);
    CoreServices::addListener(this);
}

void MetricsReporter::stop() {
    if (!isStarted()) return;
    CoreServices::removeListener(this);
    CorePairing::removeListener(this);
    PowerManager::instance()->removeListener(this);
    std::shared_ptr<qrm::QRMServerConnection> connection;
    {
        std::lock_guard<std::mutex> guard(connectionMutex_);
        connection.swap(connection_);
    }
    // The connection (and its queriable callbacks) goes with the last user.
}

void MetricsReporter::storeMetric(qrm::MetricContainer* container,
                                  std::unique_ptr<google::protobuf::Message> message) {
    const google::protobuf::FieldDescriptor* field = message->GetDescriptor()->FindFieldByNumber(1);
    if (field != nullptr && field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_UINT64) {
        const google::protobuf::Reflection* reflection = message->GetReflection();
        if (!reflection->HasField(*message, field)) {
            reflection->SetUInt64(message.get(), field, qrm::getQRMTimestamp());
        }
    }
    container->setMetric(std::move(message));
}

void MetricsReporter::submit(uint32_t identifier, std::unique_ptr<google::protobuf::Message> message) {
    std::shared_ptr<qrm::QRMServerConnection> connection;
    {
        std::lock_guard<std::mutex> guard(connectionMutex_);
        connection = connection_;
    }
    if (!connection) return;
    std::unique_ptr<qrm::MetricContainer> container =
        qrm::MetricFactory::getSharedMetricFactory()->newMetricContainerWithIdentifier(identifier);
    if (!container) return;
    storeMetric(container.get(), std::move(message));
    connection->SubmitMetric(std::move(container));
}

// ---- Queriable metrics ------------------------------------------------------------

void MetricsReporter::submitPowerState() {
    auto m = std::make_unique<pb::BluetoothPowerState>();
    m->set_powered_on(sources_.powerState && sources_.powerState() == 1);
    submit(kMetricPowerState, std::move(m));
}

void MetricsReporter::submitPairedDevices() {
    auto m = std::make_unique<pb::BluetoothPairedDevices>();
    std::vector<Device*> devices = sources_.pairedDevices ? sources_.pairedDevices() : std::vector<Device*>{};
    for (Device* device : devices) {
        DeviceInfo info = deviceInfo(device);
        m->add_oui(MetricsOuiBytes(info.address));
        m->add_accessory(info.accessory);
        m->add_accessory_product_id(info.accessory ? info.productId : 0);
        m->add_class_of_device(info.classOfDevice);
        m->add_address(MetricsAddressBytes(info.address));
        m->add_name(info.name);
    }
    submit(kMetricPairedDevices, std::move(m));
}

void MetricsReporter::submitEncryptionKeySize() {
    std::vector<Device*> devices = sources_.pairedDevices ? sources_.pairedDevices() : std::vector<Device*>{};
    if (devices.empty()) return;
    uint32_t random = sources_.random ? sources_.random() : 0;
    DeviceInfo info = deviceInfo(devices[random % devices.size()]);
    if (info.encryptionKeySize == 0) return;
    auto m = std::make_unique<pb::BluetoothEncryptionKeySize>();
    m->set_vendor_id_source(info.vendorIdSource);
    m->set_vendor_id(info.vendorId);
    m->set_product_id(info.productId);
    m->set_key_size(info.encryptionKeySize);
    submit(kMetricEncryptionKeySize, std::move(m));
}

void MetricsReporter::requestControllerStatistics() {
    uint32_t chipset = 0;
    if (!sources_.chipsetId || !sources_.chipsetId(&chipset)) return;
    if (chipset < kStatisticsChipsetFirst || chipset > kStatisticsChipsetLast) return;
    if (sources_.requestStatistics) sources_.requestStatistics();
}

// ---- Listener operations --------------------------------------------------------------

void MetricsReporter::powerEvent(uint32_t event, int32_t /*value*/) {
    if (event == 1) powerStateChanged();
}

void MetricsReporter::powerStateChanged() { submitPowerState(); }

void MetricsReporter::pairingCompleted(Device* device, uint32_t status) {
    DeviceInfo info = deviceInfo(device);
    auto m = std::make_unique<pb::BluetoothPairing>();
    m->set_oui(MetricsOuiBytes(info.address));
    m->set_status(status);
    if (info.hasCachedClassOfDevice) m->set_class_of_device(info.cachedClassOfDevice);
    m->set_accessory(info.accessory);
    m->set_car_kit_name(CarDeviceNameFilter(info.name));
    m->set_product_id(info.productId);
    m->set_vendor_id(info.vendorId);
    m->set_vendor_id_source(info.vendorIdSource);
    m->set_version(info.version);
    m->set_address(MetricsAddressBytes(info.address));
    m->set_name(info.name);
    submit(MetricId(0x03), std::move(m));
}

void MetricsReporter::deviceUnpaired(Device* device, uint32_t reason) {
    DeviceInfo info = deviceInfo(device);
    auto m = std::make_unique<pb::BluetoothUnpairing>();
    m->set_oui(MetricsOuiBytes(info.address));
    m->set_reason(reason);
    m->set_accessory(info.accessory);
    m->set_accessory_product_id(info.accessory ? info.productId : 0);
    m->set_address(MetricsAddressBytes(info.address));
    m->set_name(info.name);
    submit(MetricId(0x04), std::move(m));
}

namespace {

template <typename M>
std::unique_ptr<M> attemptMessage(const MetricsReporter::DeviceInfo& info, uint32_t services) {
    auto m = std::make_unique<M>();
    m->set_oui(MetricsOuiBytes(info.address));
    m->set_service_mask(services);
    m->set_accessory(info.accessory);
    m->set_product_id(info.productId);
    m->set_vendor_id(info.vendorId);
    m->set_vendor_id_source(info.vendorIdSource);
    m->set_version(info.version);
    m->set_car_kit_name(CarDeviceNameFilter(info.name));
    m->set_address(MetricsAddressBytes(info.address));
    m->set_name(info.name);
    return m;
}

template <typename M>
std::unique_ptr<M> resultMessage(const MetricsReporter::DeviceInfo& info, uint32_t services, uint32_t result) {
    auto m = std::make_unique<M>();
    m->set_oui(MetricsOuiBytes(info.address));
    m->set_service_mask(services);
    m->set_result(result);
    m->set_accessory(info.accessory);
    m->set_product_id(info.productId);
    m->set_version(info.version);
    m->set_vendor_id(info.vendorId);
    m->set_vendor_id_source(info.vendorIdSource);
    m->set_car_kit_name(CarDeviceNameFilter(info.name));
    m->set_address(MetricsAddressBytes(info.address));
    m->set_name(info.name);
    return m;
}

template <typename M>
std::unique_ptr<M> audioMessage(const MetricsReporter::DeviceInfo& info, uint32_t result) {
    auto m = std::make_unique<M>();
    m->set_oui(MetricsOuiBytes(info.address));
    m->set_result(result);
    m->set_accessory(info.accessory);
    m->set_accessory_product_id(info.accessory ? info.productId : 0);
    m->set_address(MetricsAddressBytes(info.address));
    m->set_name(info.name);
    return m;
}

} // namespace

void MetricsReporter::serviceEvent(Device* device, uint32_t services, uint32_t event, uint32_t result) {
    switch (event) {
    case kServiceEventConnectionAttempt:
        submit(MetricId(0x0F), attemptMessage<pb::BluetoothServiceConnectionAttempt>(deviceInfo(device), services));
        break;
    case kServiceEventDisconnectionAttempt:
        submit(MetricId(0x11),
               attemptMessage<pb::BluetoothServiceDisconnectionAttempt>(deviceInfo(device), services));
        break;
    case kServiceEventConnectionResult:
        submit(MetricId(0x10),
               resultMessage<pb::BluetoothServiceConnectionResult>(deviceInfo(device), services, result));
        break;
    case kServiceEventDisconnectionResult:
        submit(MetricId(0x12),
               resultMessage<pb::BluetoothServiceDisconnectionResult>(deviceInfo(device), services, result));
        break;
    case kServiceEventScoAudioStart:
        submit(MetricId(0x07), audioMessage<pb::BluetoothSCOAudioStart>(deviceInfo(device), result));
        break;
    case kServiceEventScoAudioStop:
        submit(MetricId(0x08), audioMessage<pb::BluetoothSCOAudioStop>(deviceInfo(device), result));
        break;
    case kServiceEventA2dpAudioStart:
        submit(MetricId(0x09), audioMessage<pb::BluetoothA2DPAudioStart>(deviceInfo(device), result));
        break;
    case kServiceEventA2dpAudioStop:
        submit(MetricId(0x0A), audioMessage<pb::BluetoothA2DPAudioStop>(deviceInfo(device), result));
        break;
    default:
        break;
    }
}

// ---- Metrics other components request -------------------------------------------------

void MetricsReporter::submitHardwareFailure(const char* text1, int32_t result, const char* text2) {
    auto m = std::make_unique<pb::BluetoothHwFailure>();
    if (text1 != nullptr) m->set_description(text1);
    m->set_result(result);
    if (text2 != nullptr) m->set_script(text2);
    submit(MetricId(0x20), std::move(m));
}

void MetricsReporter::submitErrorEvent(uint32_t kind, uint32_t code, const std::string& text) {
    auto m = std::make_unique<pb::BluetoothFWError>();
    m->set_kind(kind);
    m->set_code(code);
    std::string firmware;
    if (sources_.firmwareDescription && sources_.firmwareDescription(&firmware)) m->set_firmware(firmware);
    m->set_text(text);
    submit(MetricId(0x30), std::move(m));
}

void MetricsReporter::submitDriverEvent(uint32_t statisticType, uint64_t value) {
    // The schema's enumeration cannot hold another value; such a report is
    // dropped rather than sent with a made-up type.
    if (statisticType > static_cast<uint32_t>(pb::CorvexBluetoothStatisticType_MAX) ||
        !pb::CorvexBluetoothStatisticType_IsValid(static_cast<int>(statisticType))) {
        kLog.info("Driver statistic type %u has no metric", statisticType);
        return;
    }
    auto m = std::make_unique<pb::BluetoothResetMechanism>();
    m->set_statistic_type(static_cast<pb::CorvexBluetoothStatisticType>(statisticType));
    m->set_value(value);
    submit(MetricId(0x47), std::move(m));
}

void MetricsReporter::submitDriverCounter(uint64_t value) {
    auto m = std::make_unique<pb::BluetoothDeviceQuiesceMetric>();
    m->set_value(value);
    submit(MetricId(0x48), std::move(m));
}

void MetricsReporter::submitWeavePairingStep(uint32_t step) {
    auto m = std::make_unique<pb::BluetoothWeavePairing>();
    m->set_step(step);
    submit(MetricId(0x37), std::move(m));
}

void MetricsReporter::submitWeavePairingCount(uint32_t step, uint64_t value) {
    auto m = std::make_unique<pb::BluetoothWeavePairing>();
    m->set_step(step);
    m->set_value(value);
    submit(MetricId(0x37), std::move(m));
}

void MetricsReporter::submitControllerEvent(std::pair<uint32_t, uint32_t> event) {
    ControllerEventObserver observer;
    {
        std::lock_guard<std::mutex> guard(observerMutex_);
        observer = controllerEventObserver_;
    }
    if (observer) observer(event);
}

void MetricsReporter::setControllerEventObserverForTesting(ControllerEventObserver observer) {
    std::lock_guard<std::mutex> guard(observerMutex_);
    controllerEventObserver_ = std::move(observer);
}

} // namespace kelp
