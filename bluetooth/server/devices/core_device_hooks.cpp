// The device model's side of the core's device hooks.
#include "bluetooth/server/core/device_hooks.h"
#include "bluetooth/server/devices/devices.h"

namespace kelp {

// Fills the hook table with captureless lambdas and hands it to SetCoreDeviceHooks. The lambdas
// ask for the singletons when they run, so installing the hooks touches neither DeviceManager,
// DManager nor BBFC.
void InstallCoreDeviceHooks() {
    CoreDeviceHooks hooks;
    hooks.device = [](const BdAddr& address) { return DeviceManager::instance()->getDevice(address, true); };
    hooks.handleForSession = [](uint64_t session, Device* device) {
        return DeviceManager::instance()->getHandleForDevice(session, device);
    };
    hooks.writeTraceNotes = [] { DeviceManager::instance()->writeTraceNotes(); };
    hooks.registerDiscoveryListeners = [] { DManager::instance()->registerListeners(); };
    hooks.unregisterDiscoveryListeners = [] { DManager::instance()->unregisterListeners(); };
    hooks.isDiscovering = [] { return DManager::instance()->isDiscovering(); };
    hooks.setFastConnectTimeLogging = [](bool on) { BBFC::instance()->setTimeLogging(on); };
    hooks.address = [](const Device* d) { return d->getAddress(); };
    hooks.name = [](const Device* d) { return d->getName(); };
    hooks.isPaired = [](const Device* d) { return d->isPaired(); };
    // Gives the stored class value and answers false while there is none; classOfDevice below
    // answers a device type instead, so the two results must not be mixed.
    hooks.cachedClassOfDevice = [](const Device* d, uint32_t* classOfDevice) {
        return d->getCachedClassOfDevice(classOfDevice);
    };
    // Takes a non-const Device because getClassOfDevice may store a class and a type while
    // answering, for a generic device it recognises as headphones.
    hooks.classOfDevice = [](Device* d) { return d->getClassOfDevice(); };
    // getDeviceId writes none of its outputs when the device has no ID, and its answer is dropped
    // here; id then keeps the values it was constructed with.
    hooks.deviceId = [](const Device* d) {
        DeviceIdNumbers id;
        d->getDeviceId(&id.vendorIdSource, &id.vendorId, &id.productId, &id.version);
        return id;
    };
    hooks.hasCorvexDeviceId = [](const Device* d) { return d->hasCorvexDeviceId(); };
    hooks.isMakerAccessory = [](const Device* d) { return d->isFeatureSupported(kDeviceFeatureMakerAccessory); };
    hooks.supportedFeatures = [](const Device* d, uint32_t* bits) { return d->getSupportedFeatures(bits); };
    hooks.setSupportedFeatures = [](Device* d, uint32_t bits) { d->setSupportedFeatures(bits); };
    hooks.serviceDatabaseState = [](const Device* d, uint32_t* state) { return d->getServiceDatabaseState(state); };
    hooks.encryptionKeySize = [](const Device* d) { return d->getEncryptionKeySize(); };
    SetCoreDeviceHooks(std::move(hooks));
}

} // namespace kelp
