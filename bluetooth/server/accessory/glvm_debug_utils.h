// The accessory control profile's registry of client callbacks for custom
// messages: each entry names a client's accessory manager handle, its
// callback, the types it takes (a mask) and a value handed back. Entries of
// vanished sessions go at the next delivery.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace kelp {

class Device;

class GLVMDebugUtils {
public:
    struct Registration {
        uint64_t managerHandle;
        uint64_t callback;
        uint32_t mask;
        uint64_t value;
    };

    // A second registration of the same handle and callback changes nothing.
    void registerCallback(uint64_t managerHandle, uint32_t mask, uint64_t callback, uint64_t value);
    void unregisterCallback(uint64_t managerHandle, uint64_t callback);
    // Hands a copy of the data to every client whose mask holds every bit
    // of the type, on the callback manager's queue.
    void dispatch(Device* device, uint32_t type, const uint8_t* data, size_t length);

    std::vector<Registration> registrations() const;
    void resetForTesting();

private:
    mutable std::recursive_mutex lock_;
    std::vector<Registration> entries_;
};

} // namespace kelp
