// Shared memory that travels in Hopwire messages: an anonymous memory file
// (memfd) sent as an Fd value, which the receiver maps. The file is sealed
// against shrinking and growing before it is sent, and the receiver maps
// only a sealed file, so its size cannot change under a reader's feet (a
// shrunk file would fault on access).
//
//   auto shm = hopwire::createSharedMemory(4096, "output");   // Fd value or null
//   msg->set("region", shm);
//   ... on the other side:
//   auto mapping = hopwire::mapSharedMemory(msg->get("region")); // empty when refused
//   mapping->data(), mapping->size();                           // unmapped with the object
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/hopwire/values.h"

namespace tessel::hopwire {

// Largest region created or mapped.
inline constexpr size_t kMaxSharedMemory = 64u << 20;

// A sealed memory file of `size` bytes (1 to kMaxSharedMemory), zero-filled;
// null when it cannot be made.
Ref<Fd> createSharedMemory(size_t size, const char* name);

// A read-write shared mapping of a whole region; unmapped when destroyed.
class SharedMapping {
public:
    SharedMapping(void* address, size_t size) : address_(address), size_(size) {}
    ~SharedMapping();
    SharedMapping(const SharedMapping&) = delete;
    SharedMapping& operator=(const SharedMapping&) = delete;

    uint8_t* data() const { return static_cast<uint8_t*>(address_); }
    size_t size() const { return size_; }

private:
    void* address_;
    size_t size_;
};

// Maps the region that `value` (an Fd value from a message) names. Null,
// with `why` (when given) saying so, for another type of value, a file that
// is not a sealed memory file, an empty one or one over kMaxSharedMemory.
std::unique_ptr<SharedMapping> mapSharedMemory(const Ref<Object>& value, std::string* why = nullptr);

} // namespace tessel::hopwire
