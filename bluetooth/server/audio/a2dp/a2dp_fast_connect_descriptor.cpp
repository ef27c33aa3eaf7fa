/*
 * Turns the A2DP state of a link into one byte string and back. Composing is a single pass that
 * appends to the caller's vector. Parsing first splits the bytes into items, then sorts each by
 * key into one result struct. Order matters to the reader: the endpoints entry fixes the AVDTP
 * version seen so far, and a delay report counts only after an endpoints entry that succeeded.
 * Parsing has no overall failure result, so a caller has to look at the optionals, `hasEndpoints`
 * and `endpointsStatus`.
 */
#include "bluetooth/server/audio/a2dp/a2dp_fast_connect_descriptor.h"

#include <algorithm>

#include "bluetooth/server/core/fast_connect_messages.h"
#include "bluetooth/stack/profiles/avdtp/avdtp.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Audio");

// Makes no length check, so the caller must have seen two bytes; 67 00 (hex) reads as 103.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The bytes are split by hand so that the wire order does not depend on the host's: 102 goes out
// as 66 00 (hex).
void appendU16(std::vector<uint8_t>& out, uint8_t key, uint16_t value) {
    const uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
    fastconnect::AppendItem(out, key, bytes, sizeof bytes);
}

// The stack's capability parser must find at least one capability.
bool capabilitiesParse(const uint8_t* bytes, size_t length) {
    // The cast loses nothing: the length passed in comes from a single byte, so it is at most 255.
    ZB_AVDTP_READER reader = ZB_AVDTP_Reader(bytes, uint16_t(length));
    ZB_AVDTP_CAP* caps = nullptr;
    uint8_t count = 0;
    const uint8_t error = ZB_AVDTP_ParseCaps(&reader, &caps, &count);
    // Freed before the result is judged, so a list handed out along with an error is released too.
    if (caps) ZB_AVDTP_FreeCaps(caps, count);
    return error == 0 && count > 0;
}

// parseA2DPEndpoints over one key 17 value.
void parseEndpoints(const uint8_t* value, size_t length, A2DPFastConnectDescriptor* out) {
    // Set before any check, so that a broken entry also counts as the descriptor's one endpoints
    // entry and a later one is skipped.
    out->hasEndpoints = true;
    size_t at = 0;
    const size_t count = length > 0 ? value[at++] : 0;
    if (count == 0) {
        kLog.error("parseA2DPEndpoints - No endpoints in descriptor");
        out->endpointsStatus = kA2DPFcEndpointsFailed;
        return;
    }
    // `at` is 1 here and the value is not empty, so the subtraction cannot wrap. Three endpoints
    // need six bytes: a value of six bytes has five left after the count and fails.
    if (length - at < 2 * count) {
        kLog.error("parseA2DPEndpoints - Endpoint Info of %d endpoints cut short", int(count));
        out->endpointsStatus = kA2DPFcEndpointsFailed;
        return;
    }
    for (size_t i = 0; i < count; ++i, at += 2) {
        A2DPFastConnectEndpoint e;
        // The bytes 0A 08 (hex) give SEID 2, in use, media type 0 and TSEP 1, a sink.
        e.seid = uint8_t(value[at] >> 2);
        e.inUse = (value[at] & 0x02) != 0;
        e.mediaType = uint8_t(value[at + 1] & 0xF0);
        e.tsep = uint8_t((value[at + 1] >> 3) & 1);
        out->endpoints.push_back(std::move(e));
    }
    // The capability blocks follow the whole list, in the same order, each behind a length byte.
    // Running out of bytes here leaves the status at 0: the endpoints stay listed, those not
    // reached with empty capabilities.
    for (A2DPFastConnectEndpoint& e : out->endpoints) {
        if (at >= length) {
            kLog.error("parseA2DPEndpoints Endpoint Caps Parse ERROR");
            return;
        }
        const size_t size = value[at++];
        if (length - at < size) {
            // The last endpoint's bytes run past the entry: nothing of it is taken.
            kLog.error("parseA2DPEndpoints Endpoint Caps Parse ERROR");
            at = length;
            return;
        }
        if (e.inUse) {
            kLog.notice("parseA2DPEndpoints skipping Endpoint since in use");
        } else if (capabilitiesParse(value + at, size)) {
            e.capabilities.assign(value + at, value + at + size);
        } else {
            kLog.error("parseA2DPEndpoints Endpoint Caps Parse ERROR");
        }
        // Blocks that were not taken are stepped over as well; otherwise the next length would be
        // read from inside this one.
        at += size;
    }
    if (at < length) {
        out->endpointsSurplus = length - at;
        kLog.error("parseA2DPEndpoints Error Endpoint Info contains extra %d bytes", int(length - at));
    }
}

// ReadChannelRecord gets a bare pointer, so this length check is what keeps it within the item.
std::optional<A2DPFastConnectChannel> channelRecord(const fastconnect::Item& item) {
    if (item.length < kA2DPFcChannelRecord) {
        kLog.error(item.key == kA2DPFcKeySignalling ? "parseA2DPDescriptor Error FC_COMMON_L2CAP_CONFIG size wrong %d"
                                                    : "parseA2DPDescriptor Error FC_A2DP_L2CAP_MEDIA size wrong %d",
                   int(item.length));
        return std::nullopt;
    }
    // Bytes beyond the seven are another version's and skipped.
    return fastconnect::ReadChannelRecord(item.value);
}

} // namespace

void ComposeA2DPFastConnectDescriptor(std::vector<uint8_t>& out, const uint8_t* endpoints, size_t endpointsLength,
                                      const std::optional<A2DPFastConnectChannel>& signalling,
                                      const std::optional<A2DPFastConnectChannel>& media) {
    appendU16(out, kA2DPFcKeyVersion, kA2DPFcDescriptorVersion);
    // Goes before the endpoints entry, because the reader takes the version it knows at the moment
    // it meets key 17.
    appendU16(out, kA2DPFcKeyAvdtpVersion, kA2DPFcAvdtpVersion);
    // AppendItem switches to the 16-bit length (key 0x91) from 256 bytes on.
    fastconnect::AppendItem(out, kA2DPFcKeyEndpoints, endpoints, std::min(endpointsLength, kA2DPFcEndpointsMax));
    if (signalling) fastconnect::AppendChannelRecord(out, kA2DPFcKeySignalling, *signalling);
    if (media) fastconnect::AppendChannelRecord(out, kA2DPFcKeyMedia, *media);
}

A2DPFastConnectDescriptor ParseA2DPFastConnectDescriptor(const uint8_t* bytes, size_t length) {
    A2DPFastConnectDescriptor d;
    std::vector<fastconnect::Item> items;
    if (!fastconnect::SplitItems(bytes, length, &items))
        kLog.error("parseA2DPDescriptor entry runs past the descriptor's %d bytes", int(length));
    // Kept apart from the result and copied there at key 17, so a key 16 that comes later does not
    // change the version reported.
    uint16_t avdtpVersion = kA2DPFcAvdtpVersion;
    for (const fastconnect::Item& item : items) {
        switch (item.key) {
        case kA2DPFcKeySignalling:
            // A record that is too short leaves an earlier good one in place; a later good one
            // replaces it.
            if (auto c = channelRecord(item)) d.signalling = c;
            break;
        case kA2DPFcKeyMedia:
            if (auto c = channelRecord(item)) d.media = c;
            break;
        case kA2DPFcKeyVersion:
            // Just the size is checked. The value is not compared, so a peer with another
            // descriptor version is read the same way.
            if (item.length != 2)
                kLog.error("parseA2DPDescriptor Error FC_COMMON_VERSION size wrong %d", int(item.length));
            break;
        case kA2DPFcKeyAvdtpVersion:
            if (item.length != 2) {
                kLog.error("parseA2DPDescriptor Error FC_A2DP_AVDTP_VERSION size wrong %d", int(item.length));
                break;
            }
            avdtpVersion = le16(item.value);
            break;
        case kA2DPFcKeyEndpoints:
            if (d.hasEndpoints) {
                kLog.error("parseA2DPDescriptor second endpoints entry skipped");
                break;
            }
            d.avdtpVersion = avdtpVersion;
            parseEndpoints(item.value, item.length, &d);
            break;
        // With several usable entries the last one counts. The bytes 96 00 (hex) make 150, which
        // is 15 ms.
        case kA2DPFcKeyDelayReport:
            // Only the stated length is consumed, whatever it is; two bytes
            // make the delay. Before a usable key 17 it has no effect.
            if (item.length >= 2 && d.hasEndpoints && d.endpointsStatus == 0) d.delayReport = le16(item.value);
            break;
        default: kLog.error("parseA2DPDescriptor Key not recognized %d", int(item.key)); break;
        }
    }
    return d;
}

} // namespace kelp
