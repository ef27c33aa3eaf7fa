/*
 * Builds the local source endpoints, registers them with AVDTP and publishes the A2DP source
 * record, then answers lookups by codec or SEID. The order is buildLocalEndpoints,
 * registerLocalEndpoints, deregisterLocalEndpoints, freeLocalEndpoints. The stack points into the
 * capability arrays, which in turn point at the table's codec blocks, so neither may move or go
 * while registered.
 */
#include "bluetooth/server/audio/a2dp/a2dp_endpoint_table.h"

#include <cstring>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/stack/profiles/records/records.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Audio");

constexpr uint16_t kServiceNameAttribute = 0x0100;
constexpr uint16_t kSourceFeatures = 1;

// The source record's one language-based attribute; the SDP database keeps
// a pointer to it while the record is registered.
const ZB_SDPDB_ATTRIBUTE kSourceTexts[] = {
    {kServiceNameAttribute, ZB_DataElement_Text(ZB_DATAELEM_TEXT, "Audio Source")},
};

} // namespace

// The two debug switches are read only on an internal build; the platform's AAC-ELD switch applies
// to every build.
A2DPEndpointFacts A2DPEndpointFacts::current() {
    A2DPEndpointFacts facts;
    auto* settings = DebugSettings::instance();
    facts.internalBuild = settings->isInternalBuild();
    if (facts.internalBuild) {
        settings->getBool("A2DP", "DisableAAC", &facts.disableAAC);
        settings->getBool("A2DP", "DisableAACELD", &facts.disableAACELD);
    }
    facts.platformAacEldDisabled = PlatformCapabilities::instance()->disablesAacEld();
    return facts;
}

A2DPEndpointTable::~A2DPEndpointTable() { freeLocalEndpoints(); }

// Both endpoints of a codec share one block, so changing it alters what both offer. The block is
// pointed at, not copied, and must outlive them.
void A2DPEndpointTable::addEndpoint(uint8_t codecType, uint8_t* block, uint8_t length) {
    Endpoint e;
    e.caps[0] = {ZB_AVDTP_CAT_MEDIA_TRANSPORT, 0, 0, 0, nullptr};
    e.caps[1] = {ZB_AVDTP_CAT_MEDIA_CODEC, 0 /* audio */, codecType, length, block};
    e.caps[2] = {ZB_AVDTP_CAT_DELAY_REPORTING, 0, 0, 0, nullptr};
    e.record.endpointType = 0; // source
    e.record.delayReportingSupported = 1;
    endpoints_.push_back(e);
}

void A2DPEndpointTable::buildLocalEndpoints(const A2DPEndpointFacts& facts) {
    freeLocalEndpoints();
    // Fresh copies on each build, made before the endpoints that point at them.
    sbc_ = kSBCInfo;
    aac_ = kAACInfo;
    aacEld_ = kAACELDInfo;
    flag_ = 0;
    // Two endpoints per codec let two sinks stream at once. The vector is
    // sized first: the stack keeps pointers into the capability arrays.
    endpoints_.reserve(6);
    // Three codecs at two each fill the six reserved places exactly; a further codec needs a
    // larger reserve, or growth would move the arrays.
    for (int i = 0; i < 2; ++i) addEndpoint(kA2DPCodecTypeSBC, sbc_.data(), uint8_t(sbc_.size()));
    if (!(facts.internalBuild && facts.disableAAC))
        for (int i = 0; i < 2; ++i) addEndpoint(kA2DPCodecTypeAAC, aac_.data(), uint8_t(aac_.size()));
    if (!(facts.internalBuild && facts.disableAACELD) && !facts.platformAacEldDisabled)
        for (int i = 0; i < 2; ++i) addEndpoint(kA2DPCodecTypeVendor, aacEld_.data(), uint8_t(aacEld_.size()));
    count_ = countCopy_ = uint32_t(endpoints_.size());
    kLog.notice("Local A2DP stream endpoints:");
    for (const Endpoint& e : endpoints_) kLog.notice("  codec type %u", unsigned(e.caps[1].second));
}

// Gives each endpoint its SEID, then publishes the record last, so that a sink finding the source
// by SDP meets endpoints already in place. The first failure stops the run with 1; 0 is success.
int A2DPEndpointTable::registerLocalEndpoints() {
    for (Endpoint& e : endpoints_) {
        const ZB_STATUS status = AVDTP_RegisterMultipoint(0, 0, e.caps, kCapabilityCount, 1, &e.seid);
        if (status != ZB_OK) {
            kLog.error("Failed to register local stream endpoint with result %{bluetooth:ZB_STATUS}u", status);
            return 1;
        }
    }
    const ZB_STATUS status = ZB_A2DP_RegisterSource(kSourceFeatures, kSourceTexts, 1);
    if (status != ZB_OK) {
        kLog.error("Failed to register as an A2DP source with result %{bluetooth:ZB_STATUS}u", status);
        return 1;
    }
    sourceRecordRegistered_ = true;
    return 0;
}

// Runs in the opposite order, withdrawing the record before the endpoints. A failure to withdraw
// it is only logged, whereas an endpoint failure stops with 1 and leaves that endpoint's SEID set.
int A2DPEndpointTable::deregisterLocalEndpoints() {
    const ZB_STATUS removed = ZB_A2DP_DeregisterSource();
    if (removed != ZB_OK)
        kLog.error("Failed to deregister as an A2DP source with result %{bluetooth:ZB_STATUS}u", removed);
    sourceRecordRegistered_ = false;
    for (Endpoint& e : endpoints_) {
        const ZB_STATUS status = AVDTP_DeregisterEndpoint(e.seid);
        if (status != ZB_OK) {
            kLog.error("Failed to deregister local stream endpoint with result %{bluetooth:ZB_STATUS}u", status);
            return 1;
        }
        e.seid = 0;
    }
    return 0;
}

// Destroys the arrays the stack was given, so deregistration has to come first.
void A2DPEndpointTable::freeLocalEndpoints() {
    endpoints_.clear();
    count_ = countCopy_ = 0;
}

// Rebuilds the record at each lookup, because the SEID is known only after registration. The
// pointer leads into the table and lasts until the endpoints are freed or rebuilt.
const A2DPEndpointRecord* A2DPEndpointTable::refreshed(Endpoint& e) {
    e.record.seid = e.seid;
    e.record.capabilities.clear();
    for (const ZB_AVDTP_CAP& cap : e.caps) {
        AVDTPServiceCapability c = AVDTPServiceCapability::fromStack(cap);
        e.record.capabilities.push_back(std::move(c));
    }
    return &e.record;
}

// Searches from the back, so of a codec's two endpoints the later one is returned. Stored types
// fit in a byte: 0x80FF matches nothing, and the vendor type must be passed instead.
const A2DPEndpointRecord* A2DPEndpointTable::findByCodec(uint32_t codecType) {
    for (auto it = endpoints_.rbegin(); it != endpoints_.rend(); ++it)
        if (it->caps[1].second == codecType) return refreshed(*it);
    return nullptr;
}

const A2DPEndpointRecord* A2DPEndpointTable::findBySEID(uint32_t seid) {
    kLog.notice("Getting local stream config for local seid %d", int(seid));
    for (auto it = endpoints_.rbegin(); it != endpoints_.rend(); ++it)
        if (it->seid == seid) return refreshed(*it);
    return nullptr;
}

// Returns the table's own block, not a copy; its contents are set by buildLocalEndpoints. An
// unknown codec gives null.
const uint8_t* A2DPEndpointTable::codecBlock(uint8_t codecType) const {
    switch (codecType) {
        case kA2DPCodecTypeSBC: return sbc_.data();
        case kA2DPCodecTypeAAC: return aac_.data();
        case kA2DPCodecTypeVendor: return aacEld_.data();
        default: return nullptr;
    }
}

} // namespace kelp
