/*
 * Encodes the gateway's state as descriptor bytes and decodes a unit's bytes into optional
 * members. Writer appends to the caller's vector, so the order of calls is the order of elements.
 * For reading, ParseHFPFastConnectDescriptor checks each element against the end of the bytes and
 * readElement checks its length against its id. A misfit length costs at most that element, while
 * one that runs past the end stops the walk and keeps what was read before it.
 */
#include "bluetooth/server/audio/handsfree/handsfree_fast_connect_descriptor.h"

#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Handsfree");

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by
    // 24 would not fit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The length given to element() is not checked against the values that follow, so each chain has
// to add up to it or a reader loses its place.
class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
    Writer& element(uint8_t id, uint8_t length) {
        out_.push_back(id);
        out_.push_back(length);
        return *this;
    }
    Writer& u8(uint8_t v) {
        out_.push_back(v);
        return *this;
    }
    // Low byte first: the version 104 goes out as 0x68 0x00.
    Writer& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
    Writer& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
    Writer& indicators(const HFPFcIndicators& values) {
        out_.insert(out_.end(), values.begin(), values.end());
        return *this;
    }

private:
    std::vector<uint8_t>& out_;
};

// Adds one per element, not per byte; skipped equals length when the whole element is dropped.
void dump(HFPFastConnectRemote* out, uint8_t id, size_t skipped, size_t length) {
    kLog.notice("parseHFPDescriptor Key:%d Dumped %d of %d bytes ", int(id), int(skipped), int(length));
    ++out->dumped;
}

// One element within its stated length: what it sets, and the log of
// what is skipped.
void readElement(uint8_t id, const uint8_t* v, size_t length, HFPFastConnectRemote* out) {
    // The least length of elements read in part, the exact one of the others.
    auto atLeast = [&](size_t want) {
        // With want 7, an element of 5 bytes is dropped whole, while one of 9 is read and its last
        // 2 bytes are logged as skipped.
        if (length < want) {
            dump(out, id, length, length);
            return false;
        }
        if (length > want) dump(out, id, length - want, length);
        return true;
    };
    auto exactly = [&](size_t want) {
        if (length == want) return true;
        dump(out, id, length, length);
        return false;
    };
    switch (id) {
    case kHFPFcKeyL2cap:
        // The length check has to come first, since ReadChannelRecord is given no length.
        if (atLeast(fastconnect::kChannelRecordLength)) out->signalling = fastconnect::ReadChannelRecord(v);
        return;
    // Only the length is checked; the version itself is not kept.
    case kHFPFcKeyVersion: (void)exactly(2); return;
    case kHFPFcKeyFeatures:
        if (exactly(4)) out->features = le32(v);
        return;
    // Any length fits, zero included: an empty list still counts as present and is passed on by
    // parseHFPDescriptor.
    case kHFPFcKeyCodecs: out->codecs = std::vector<uint8_t>(v, v + length); return;
    case kHFPFcKeyEventReporting:
        if (exactly(1)) out->eventReporting = v[0] == 1;
        return;
    case kHFPFcKeySpeakerGain:
        // Byte 15 becomes 16, which fastConnectHFPSetupComplete turns into volume 1.0.
        if (exactly(1)) out->speakerGain = uint8_t(v[0] + 1);
        return;
    case kHFPFcKeyMicrophoneGain:
        if (exactly(1)) out->microphoneGain = v[0];
        return;
    case kHFPFcKeyIndicatorActivation:
        if (atLeast(kHFPFcIndicatorCount)) {
            HFPFcIndicators activation{};
            for (size_t i = 0; i < kHFPFcIndicatorCount; ++i) activation[i] = v[i];
            out->indicatorActivation = activation;
        }
        return;
    case kHFPFcKeyEcnrDisabled:
        // Presence is what counts: the byte's value is not read.
        if (exactly(1)) out->ecnrDisabled = true;
        return;
    case kHFPFcKeyRfcomm:
        // Byte 3 is the one written as zero when composing, so the frame size starts at byte 4.
        if (atLeast(6)) out->rfcomm = HFPFastConnectRfcomm{v[0], v[1], v[2], le16(v + 4)};
        return;
    case kHFPFcKeyVendorAccessory:
        // The gateway's own 2-byte form is not the unit's answer.
        if (atLeast(8)) out->vendorExtension = true;
        return;
    default:
        kLog.notice("parseHFPDescriptor Key not recognized %d", int(id));
        ++out->unknown;
        return;
    }
}

} // namespace

void ComposeHFPFastConnectDescriptor(std::vector<uint8_t>& out, const HFPFastConnectLocal& local) {
    Writer w(out);
    w.element(kHFPFcKeyVersion, 2).u16(kHFPFcDescriptorVersion);
    w.element(kHFPFcKeyFeatures, 4).u32(local.features);
    w.element(kHFPFcKeyIndicatorRanges, kHFPFcIndicatorCount).indicators(local.ranges);
    w.element(kHFPFcKeyIndicatorValues, kHFPFcIndicatorCount).indicators(local.values);
    w.element(kHFPFcKeyHoldOptions, 2).u16(local.holdOptions);
    w.element(kHFPFcKeyVendorAccessory, 2)
        .u16(local.voiceTriggerRead ? kHFPFcVendorWithVoiceTrigger : kHFPFcVendorWithoutVoiceTrigger);
    if (local.signalling) fastconnect::AppendChannelRecord(out, kHFPFcKeyL2cap, *local.signalling);
    w.element(kHFPFcKeyRfcomm, 6)
        .u8(kHFPFcServerChannel)
        .u8(kHFPFcCreditFlowControl)
        .u8(kHFPFcInitialCredits)
        .u8(0)
        .u16(local.maxFrameSize);
}

HFPFastConnectRemote ParseHFPFastConnectDescriptor(const uint8_t* bytes, size_t length) {
    HFPFastConnectRemote out;
    // 32768 becomes -32768 and the loop never starts. A length above 0xFFFF could wrap to a small
    // positive count, such as 65546 to 10, so the next line rules it out.
    int32_t remaining = int16_t(uint16_t(length));
    if (length > 0xFFFF) remaining = -1;
    // Grows by exactly what remaining loses and never passes length, so the unsigned subtractions
    // below cannot wrap.
    size_t at = 0;
    while (remaining > 0) {
        // The remaining count never passes the bytes there are (it is the
        // length itself, or nothing at all), so the header and value checks
        // below are against the descriptor's end.
        if (length - at < 2) break;
        const uint8_t key = bytes[at];
        // Bytes 0x90 0x04 0x00 mean id 16 with a 16-bit length of 4, the same as 0x10 0x04 in the
        // short form.
        const bool wide = (key & 0x80) != 0;
        const size_t header = wide ? 3 : 2;
        if (length - at < header) break;
        const size_t size = wide ? le16(bytes + at + 1) : bytes[at + 1];
        if (length - at - header < size) {
            kLog.error("parseHFPDescriptor Key:%d of %d bytes runs past the descriptor", int(key & 0x7F), int(size));
            break;
        }
        readElement(uint8_t(key & 0x7F), bytes + at + header, size, &out);
        // Steps by the stated length whether or not the element was used, so a skipped one does
        // not shift those behind it.
        at += header + size;
        remaining -= int32_t(header + size);
    }
    return out;
}

} // namespace kelp
