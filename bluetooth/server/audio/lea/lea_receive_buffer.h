// Audio from an earpiece on its way into the device's input ring: a frame
// of a fragmented codec is put together from its fragments, and a variable
// codec's payload gets the two-byte prefix the plug-in reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "bluetooth/server/audio/lea/lea_codec.h"

namespace kelp {

class LEAReceiveBuffer {
public:
    // Holds frame size + 2 bytes of `codec`.
    explicit LEAReceiveBuffer(const LEACodecDescriptor& codec);

    // One audio command's bytes. True when bytes are to be delivered to the
    // input ring: `*length` bytes at data() (0 for a refused payload).
    bool receive(const LEACodecDescriptor& codec, const uint8_t* bytes, size_t n, size_t* length);

    const uint8_t* data() const { return data_.get(); }
    size_t capacity() const { return capacity_; }
    size_t assembledLength() const { return assembled_; }
    uint8_t expectedFrameId() const { return expectedFrameId_; }
    uint8_t fragmentsReceived() const { return fragments_; }
    bool frameComplete() const { return frameComplete_; }

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t capacity_;
    size_t assembled_ = 0;
    uint8_t expectedFrameId_ = 0;
    uint8_t fragments_ = 0;
    bool frameComplete_ = true;
};

} // namespace kelp
