// The LE audio send threads: once per codec period they take a frame from
// the device's output ring, split a stereo frame into its channels, pack
// the samples to the codec's width and put one packet (a whole frame, or
// one fragment of it) on the air to every streaming earpiece. A thread
// ends itself on the first cycle after it stopped being the audio
// context's current one, and deletes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "bluetooth/server/audio/devices/periodic_audio_send_thread.h"
#include "bluetooth/server/audio/lea/lea_codec.h"

namespace kelp {

class LEAAudioDevice;
class LEAProfile;
struct LEASession;

// Packs `length` samples of `width` bits (4: low nibble of each byte, 6:
// upper six bits) in place into `packedSize` bytes; answers the new length
// (the input length for width 8).
size_t LEAPackSamples(uint8_t* buffer, size_t length, uint8_t width, uint8_t packedSize);

class LEASendThread : public PeriodicAudioSendThread {
public:
    enum Step : uint32_t { kRead = 0, kSplit = 1, kPack = 2, kSend = 3, kFrameDone = 4 };

    // One period's work under the profile lock (the run loop's keepRunning);
    // public for tests, which drive it without starting the thread.
    bool cycle();

    uint8_t sequenceNumber() const { return sequence_; }
    uint8_t frameId() const { return frameId_; }
    uint32_t step() const { return step_; }

protected:
    LEASendThread(LEAProfile* profile, size_t frameBufferSize);

    uint64_t intervalMicros() override { return LEACodecIntervalMicros(*codec_); }
    bool keepRunning() override { return cycle(); }

    // True when a whole frame is in.
    virtual bool readFrame() = 0;
    virtual void splitChannels() = 0;
    virtual void packSamples() = 0;
    // True when this was the frame's last packet.
    virtual bool send() = 0;

    // Puts one packet on the air to every streaming session (or drops it
    // when the audio queue is full); `payloadFor` gives each its bytes.
    template <class PayloadFor>
    void transmit(PayloadFor&& payloadFor);
    // The next fragment of the frame into the fragment buffer; its length
    // with the header, and whether it is the last.
    size_t nextFragment(const uint8_t* frame, bool* last);

    LEAProfile* profile_;
    size_t maxPacketSize_;
    LEAAudioDevice* device_;
    const LEACodecDescriptor* codec_;
    uint8_t sequence_ = 0;
    uint8_t frameId_ = 0;
    std::unique_ptr<uint8_t[]> frame_;
    size_t frameCapacity_;
    size_t frameLength_ = 0;
    size_t bytesSent_ = 0;
    uint32_t step_ = kRead;
    std::unique_ptr<uint8_t[]> fragment_;
};

class LEAMonoSendThread : public LEASendThread {
public:
    explicit LEAMonoSendThread(LEAProfile* profile);

protected:
    bool readFrame() override;
    void splitChannels() override {}
    void packSamples() override;
    bool send() override;
};

class LEAStereoSendThread : public LEASendThread {
public:
    explicit LEAStereoSendThread(LEAProfile* profile);

protected:
    bool readFrame() override;
    void splitChannels() override;
    void packSamples() override;
    bool send() override;

private:
    std::unique_ptr<uint8_t[]> left_;
    std::unique_ptr<uint8_t[]> right_;
    size_t leftLength_ = 0;
    size_t rightLength_ = 0;
};

} // namespace kelp
