/*
 * Turns the audio commands of one earpiece into frames ready for delivery. A codec sent in whole
 * frames is copied through in one call, while a fragmented one collects in data_ over several
 * calls, with the frame id, fragment count and assembled length carried between them. Bytes are
 * ready only when receive returns true with a non-zero length.
 */
#include "bluetooth/server/audio/lea/lea_receive_buffer.h"

#include <cstring>

#include "bluetooth/server/audio/lea/lea_log.h"

namespace kelp {

LEAReceiveBuffer::LEAReceiveBuffer(const LEACodecDescriptor& codec)
    : data_(new uint8_t[size_t(codec.frameSize) + 2]()), capacity_(size_t(codec.frameSize) + 2) {}

bool LEAReceiveBuffer::receive(const LEACodecDescriptor& codec, const uint8_t* bytes, size_t n, size_t* length) {
    *length = 0;
    if (bytes == nullptr && n != 0) {
        kLEALog.error("Invalid incoming audio buffer");
        return false;
    }
    // A buffer made for another codec's frames is never written past.
    if (n == 0 || n > codec.frameSize || size_t(codec.frameSize) + 2 > capacity_) {
        kLEALog.error("Invalid audio playload of size %lu received", static_cast<unsigned long>(n));
        // Returning true with length 0 sets a refused payload apart from a fragment that still
        // waits for more, which returns false.
        data_[0] = 0;
        data_[1] = 0;
        return true;
    }
    const size_t prefix = codec.variable && codec.codecId != 15 ? 2 : 0;
    size_t payload;
    if (!codec.fragmented) {
        std::memcpy(data_.get() + prefix, bytes, n);
        payload = n;
    } else {
        // The top six bits are the frame id, the low two the fragment count less one: 0x0A is
        // frame 2 in three fragments.
        const uint8_t header = bytes[0];
        const uint8_t frameId = header >> 2;
        const uint8_t countLessOne = header & 3;
        // The count test also catches a new frame that reuses the id: after three of three
        // fragments fragments_ is 3, and 2 < 3 starts over.
        if (frameId != expectedFrameId_ || countLessOne < fragments_) {
            if (!frameComplete_)
                kLEALog.error("Only received %u packets for frameId %u", unsigned(fragments_),
                              unsigned(expectedFrameId_));
            frameComplete_ = false;
            expectedFrameId_ = 0;
            fragments_ = 0;
            assembled_ = 0;
        }
        // Fragments that together run past a frame (and so past the buffer)
        // are dropped, and the next fragment starts afresh.
        if (assembled_ + (n - 1) > codec.frameSize) {
            kLEALog.error("Only received %u packets for frameId %u", unsigned(fragments_), unsigned(expectedFrameId_));
            frameComplete_ = false;
            fragments_ = 0;
            assembled_ = 0;
            return false;
        }
        std::memcpy(data_.get() + prefix + assembled_, bytes + 1, n - 1);
        expectedFrameId_ = frameId;
        const uint8_t before = fragments_;
        ++fragments_;
        assembled_ += n - 1;
        if (before < countLessOne) return false;
        frameComplete_ = true;
        payload = assembled_;
    }
    if (prefix != 0) {
        data_[0] = 0;
        data_[1] = uint8_t(payload);
    }
    *length = prefix + payload;
    return true;
}

} // namespace kelp
